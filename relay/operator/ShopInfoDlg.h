// The shop information: downloads the shop's terminal id and name from the approval server (8071
// through a server-only job window the dialog owns) and, on "확인", stores them in the settings
// record and the settings store for the standalone payment and its result display.
#pragma once

#include "platform/Dialog.h"
#include "relay/core/CommonFn.h"

#include <QString>

#include <memory>
#include <string>

class CJobWnd;
class CMFCButtonEx;
class QLabel;
class QLineEdit;
class QWidget;
struct OperatorDialogArgs;

class CShopInfoDlg : public CDialog
{
public:
    static constexpr int kTemplateId = 113;

    // Control ids (also the controls' object names).
    static constexpr int IDC_BUSINESS_NO = 1025;
    static constexpr int IDC_TERMINAL_ID = 1026;
    static constexpr int IDC_DOWNLOAD = 1027;
    static constexpr int IDC_STATUS = 1008;
    static constexpr int IDC_OK = 1053;

    static constexpr int kBufferSize = 2048;
    static constexpr int kEditLimit = 10;
    // Both numbers need at least this many characters before a download.
    static constexpr int kMinNumberLen = 6;

    // The shop-information request (8071), 67 bytes.
    static constexpr int kReqMsgType = 0;     // 4
    static constexpr int kReqTid = 4;         // 10
    static constexpr int kReqMsgNo = 14;      // 12
    static constexpr int kReqTransTime = 26;  // 12, YYMMDDhhmmss
    static constexpr int kReqEquipKbn = 38;   // 1
    static constexpr int kReqSerialChk = 39;  // 1
    static constexpr int kReqBusinessNo = 40; // 10
    static constexpr int kReqFiller = 50;     // 16
    static constexpr int kReqCr = 66;
    static constexpr int kReqLen = 67;

    // The answer's fields the dialog keeps.
    static constexpr int kAnsTid = 4;        // 10
    static constexpr int kAnsShopName = 146; // 30
    static constexpr int kAnsMinLen = 176;   // an answer that ends before the shop name is complete

    explicit CShopInfoDlg(QWidget* parent = nullptr);
    ~CShopInfoDlg() override;

    // The control of an id, nullptr for an unknown id.
    QWidget* Control(int id) const;
    template <class T> T* ControlAs(int id) const { return qobject_cast<T*>(Control(id)); }

    QString StatusText() const;
    bool IsDownloaded() const { return m_bDownloaded != 0; }
    bool IsIdle() const { return m_bIdle != 0; }
    // The request the last download sent (kReqLen bytes).
    const char* RequestForTest() const { return m_szReqMsg; }

    void InitLayout();
    // "확인" in the look of the downloaded flag.
    void UpdateOkLook();
    void OnBnClickedDownload();
    void OnBnClickedOk();
    // Either number changed: an earlier download no longer counts.
    void OnEnChangeNumber();
    LRESULT OnDlgClassAuthRes(WPARAM wParam, LPARAM lParam);

protected:
    BOOL OnInitDialog() override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    void CreateControls();
    void SetStatus(const QString& text);
    void SetStatus(const char* cp949, int length);
    // The edit's text as CP949 bytes.
    static std::string EditBytes(const QLineEdit* edit);
    void MakeRequest(const std::string& businessNo, const std::string& terminalId);

    QLineEdit* m_editBusinessNo = nullptr;
    QLineEdit* m_editTerminalId = nullptr;
    CMFCButtonEx* m_btnOk = nullptr;
    CMFCButtonEx* m_btnDownload = nullptr;
    QLabel* m_status = nullptr;
    std::unique_ptr<CJobWnd> m_pJob;
    char m_szReqMsg[kBufferSize];
    char m_szResMsg[kBufferSize];
    char m_szErrMsg[kErrMsgBufferSize];
    int m_nResLen = 0;
    int m_bDownloaded = 0;
    int m_bIdle = 1;
};

// The seam's runner (OperatorDialog::ShopInfo): the modal result.
int RunShopInfoDialog(QWidget* parent, OperatorDialogArgs& args);
