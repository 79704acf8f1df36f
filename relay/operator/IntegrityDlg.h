// The operator's integrity check of the certified readers, with the stored history: lists the
// history ring, and on its button asks each configured certified reader for its self-check, one row
// and one history record per reader.
#pragma once

#include "platform/Dialog.h"

#include <QString>

class CMFCButtonEx;
class QTableWidget;
struct OperatorDialogArgs;

class CIntegrityDlg : public CDialog
{
    Q_OBJECT

public:
    static constexpr int IDC_INTEGRITY = 1002;
    static constexpr int IDC_LIST = 1024;
    static constexpr int kBufferSize = 4096;
    // List columns.
    static constexpr int kColTime = 0;
    static constexpr int kColModel = 1;
    static constexpr int kColResult = 2;

    explicit CIntegrityDlg(QWidget* parent = nullptr);
    ~CIntegrityDlg() override;

    // Appends one 41-byte integrity record to the history ring; uses nothing of the dialog (the
    // start-up chain records its checks through it without a dialog).
    static void SetIntegrityHistory(const char* record);

    int RowCount() const;
    QString RowText(int row, int column) const;
    CMFCButtonEx* IntegrityButton() const { return m_pButton; }
    QTableWidget* List() const { return m_pList; }
    bool IsCheckRunning() const { return m_bRunning != 0; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    void InitLayout();
    void LoadIntegrityHistory();
    void OnBnClickedIntegrity();
    LRESULT OnDlgJobIntegrity(WPARAM w, LPARAM l);
    // One row and one history record for the slot; answered: the work answer buffer holds the
    // reader's integrity answer, else the stand-in with "E" and the attempt's time.
    void AddIntegrityResult(bool answered, int slot);

    // The time stamp given to the reader, the reader's answer.
    char m_szMsrReq[kBufferSize];
    char m_szMsrRes[kBufferSize];
    int m_bRunning = 0;
    CMFCButtonEx* m_pButton = nullptr;
    QTableWidget* m_pList = nullptr;
};

// The seam's runner (OperatorDialog::Integrity): the modal result (IDCANCEL).
int RunIntegrityDialog(QWidget* parent, OperatorDialogArgs& args);
