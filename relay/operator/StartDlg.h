// The POS opening: registers terminal ids with the approval server (an opening transaction run by a
// server-only job the dialog owns) and keeps the registered-POS table, which changes only through
// "확인".
#pragma once

#include "platform/Dialog.h"
#include "relay/core/JobWnd.h"

#include <QWidget>

#include <memory>
#include <string>

class CMFCButtonEx;
class QLabel;
class QLineEdit;
class QTableWidget;
struct OperatorDialogArgs;

class CStartDlg : public CDialog
{
public:
    static constexpr int kTemplateId = 118;

    // Control ids (also the controls' object names).
    static constexpr int IDC_BUSINESS_NO = 1025;
    static constexpr int IDC_TERMINAL_ID = 1026;
    static constexpr int IDC_START = 1092;
    static constexpr int IDC_POS_LIST = 1090;
    static constexpr int IDC_DELETE = 1091;
    static constexpr int IDC_NOTICE = 1008;
    static constexpr int IDC_OK = 1053;
    static constexpr int IDC_CANCEL = 1030;

    // List columns.
    static constexpr int kColCheck = 0;
    static constexpr int kColTerminalId = 1;
    static constexpr int kColUniqueNo = 2;
    static constexpr int kColDeviceNo = 3;
    static constexpr int kColOption = 4;

    // Both edits take at most this many CP949 bytes.
    static constexpr int kEditLimit = 10;
    static constexpr int kMaxRows = 25;

    explicit CStartDlg(QWidget* parent = nullptr);
    ~CStartDlg() override;

    // The control of an id, nullptr for an unknown id.
    QWidget* Control(int id) const;
    template <class T> T* ControlAs(int id) const { return qobject_cast<T*>(Control(id)); }

    // 1 while an opening transaction runs.
    int IsBusy() const { return m_nBusy; }
    // The opening request as last built (kJobAnswerSize bytes).
    const char* RequestBuffer() const { return m_szReqMsg; }

    void InitLayout();
    void LoadPosList();

    // ---- handlers ----
    void OnBnClickedStart();
    void OnBnClickedDelete();
    void OnBnClickedOk();
    void OnBnClickedBtnCancel();
    LRESULT OnDlgClassAuthRes(WPARAM wParam, LPARAM lParam);

protected:
    BOOL OnInitDialog() override;
    bool PreTranslateKey(const QKeyEvent& key) override;
    // The close box: as "취소" without its log line; ignored while an opening runs.
    void OnCancel() override;

private:
    void CreateControls();
    // Builds the 611-byte opening request into the request buffer.
    void MakeStartRequest(const std::string& businessNo, const std::string& terminalId);
    // A row's cell as CP949, blank-padded and cut to the field's width.
    std::string CellField(int row, int column, int width) const;
    void SetCell(int row, int column, const QString& text);
    // A row with an unticked check box in column 0; its number.
    int AppendRow(const QString& tid, const QString& uniqueNo, const QString& deviceNo, const QString& option);

    QTableWidget* m_listPos = nullptr;
    CMFCButtonEx* m_btnStart = nullptr;
    CMFCButtonEx* m_btnDelete = nullptr;
    CMFCButtonEx* m_btnOk = nullptr;
    CMFCButtonEx* m_btnCancel = nullptr;
    QLineEdit* m_editBusinessNo = nullptr;
    QLineEdit* m_editTerminalId = nullptr;
    QLabel* m_staticNotice = nullptr;

    int m_nBusy = 0;
    char m_szReqMsg[kJobAnswerSize];
    char m_szResMsg[kJobAnswerSize];
    // Created on the first request and reused for every later one.
    std::unique_ptr<CJobWnd> m_pAuthEtcCls;
};

// The seam's runner (OperatorDialog::Start): the modal result.
int RunStartDialog(QWidget* parent, OperatorDialogArgs& args);
