// The operator's key exchange: renews the keys of every certified IC reader configured in a device
// slot (8060, the reader's mutual authentication, 8061, the reader's IPEK apply), one row and one
// result per reader. Opened from the tray and for the POS function "KC", which it answers itself.
#pragma once

#include "platform/Dialog.h"
#include "relay/core/CommonFn.h"

#include <QString>

class CMFCButtonEx;
class CReader1TrDlg;
class CSerialProc;
class QTableWidget;
struct OperatorDialogArgs;

class CKeyChangeDlg : public CDialog
{
public:
    // Posted by the button: the exchange of every listed reader.
    static constexpr UINT WM_DLG_JOB_KEYCHANGE = WM_USER + 1;
    // Closes the dialog after an exchange with auto close.
    static constexpr UINT kTimerAutoClose = 1034;
    static constexpr int kAutoCloseMs = 2000;
    static constexpr int kBufferSize = 4096;
    // List columns.
    static constexpr int kColModel = 0;
    static constexpr int kColPort = 1;
    static constexpr int kColResult = 2;
    static constexpr int kColDeviceKind = 3;

    explicit CKeyChangeDlg(QWidget* parent = nullptr);
    ~CKeyChangeDlg() override;

    // Set by the caller before the run.
    char* m_pReqMsg = nullptr; // first character into 8060 ("R")
    int m_nReqLen = 0;
    // Receives the outcome (70 bytes) after each exchange: "0000" + "완료" when every listed reader
    // finished, else the record of the first failure; 8208 when the program ended first.
    char* m_pResMsg = nullptr;
    int m_nAutoClose = 0; // 1: start at once and close 2 s after the last reader

    int RowCount() const;
    QString RowText(int row, int column) const;
    CMFCButtonEx* KeyButton() const { return m_pButton; }
    bool IsExchangeRunning() const { return m_bRunning != 0; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;
    bool PreTranslateKey(const QKeyEvent& key) override;
    void OnProgramEnd() override;
    void OnTimer(UINT id) override;

private:
    enum class RunState { None, Running, Finished };

    void OnKeyChangeClicked();
    LRESULT OnDlgJobKeychange(WPARAM w, LPARAM l);
    // Steps 1 to 9 of one row; true when the reader applied its new IPEK.
    bool ExchangeRow(int row, CReader1TrDlg& reader);
    // One approval exchange of the server request; 1 with an answer in the server answer buffer,
    // else 0 with the link's record there.
    int FepExchange();
    // One hidden reader run on `serial`; IDOK leaves the answer in the reader answer buffer.
    bool RunReader(CReader1TrDlg& reader, CSerialProc& serial, int kind, int inputLen, int s1, int s2, int s3);
    void LoadRows();
    void SetRowResult(int row, bool ok);
    // Keeps the first failure of the exchange.
    void RecordFailure(const char* record);
    void PublishOutcome();
    void SetButtonLook(bool running);
    void WipeWork();

    QTableWidget* m_pList = nullptr;
    CMFCButtonEx* m_pButton = nullptr;

    char m_szFepReq[kBufferSize];
    int m_nFepReqLen = 0;
    char m_szFepRes[kBufferSize];
    int m_nFepResLen = 0;
    char m_szMsrReq[kBufferSize];
    int m_nMsrReqLen = 0;
    char m_szMsrRes[kBufferSize];
    int m_nMsrResLen = 0;
    char m_szKeyRecord[4166];
    char m_szErrMsg[kErrMsgBufferSize];
    char m_szOutcome[kErrMsgBufferSize];
    int m_bRunning = 0;
    bool m_bFailed = false;
    RunState m_runState = RunState::None;
};

// The seam's runner: request, requestLen, answer and autoClose from args; the modal result.
int RunKeyChangeDialog(QWidget* parent, OperatorDialogArgs& args);
