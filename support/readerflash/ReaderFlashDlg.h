// The firmware starter: brings the outside firmware writer QX_FlashCore up to date from the update
// server and starts it. CQX_ReaderFlashApp checks the instance, the writer and the command line;
// CQX_ReaderFlashDlg waits for the connection and runs the update engine on a worker thread.
#pragma once

#include "platform/Dialog.h"
#include "platform/NamedMutex.h"
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateReporter.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;

inline constexpr const char* kReaderFlashMutex = "QX_ReaderFlash_Exe_Pexon191217";
inline constexpr const char* kFlashCoreMutex = "QX_FlashCore_Exe_Pexon191217";

// Shows a standard message box (the program's refusals and its end message).
void ShowFlashBox(const QString& text);

class CQX_ReaderFlashDlg : public CDialog, private IUpdateReporter
{
    Q_OBJECT
public:
    static constexpr UINT WM_RUN_END = 0x401;   // wParam 1 success, 2 failure
    static constexpr UINT WM_RUN_START = 0x402; // the connection is there
    static constexpr UINT kMsgRefresh = 0x403;  // the worker changed what the controls show
    static constexpr UINT kMsgBox = 0x404;      // lParam: const QString*, shown modally
    static constexpr UINT kMsgCloseNow = 0x405; // a close that waited for the replacement
    static constexpr UINT kConnectTimer = 1;
    static constexpr int kConnectPolls = 60;

    CQX_ReaderFlashDlg(bool byMain, bool mainRelease, QWidget* parent = nullptr);
    ~CQX_ReaderFlashDlg() override;

    void SetPortToken(const std::string& port) { m_port = port; }
    void SetBaudToken(const std::string& baud) { m_baud = baud; }

    // What a run left behind, for the program's end and for tests.
    const QString& ErrorText() const { return m_errorText; }
    const std::string& Folder() const { return m_folder; }
    // The writer's command-line text: "VELA|ALONE;version;port;baud;".
    std::string FlashCoreCommandText() const;

    QProgressBar* ProgressControl() const { return m_progress; }
    QLabel* MessageControl() const { return m_message; }
    QLabel* CountControl() const { return m_count; }
    QLabel* BytesControl() const { return m_bytes; }

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT id) override;
    void OnClose() override;
    void OnRunEnd() override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    LRESULT OnRunStart(WPARAM, LPARAM);
    LRESULT OnRunEndMessage(WPARAM w, LPARAM);
    LRESULT OnRefresh(WPARAM, LPARAM);
    LRESULT OnBox(WPARAM, LPARAM l);
    LRESULT OnCloseNow(WPARAM, LPARAM);

    void InitLayout();
    void RunThreadProc();
    void RunUpdate();
    void SetErrorText(const QString& text);
    void Fail(const QString& text);
    void JoinWorker();

    // IUpdateReporter, on the worker
    void ShowMessage(const std::string& text) override;
    void SetStatus(const std::string& text) override;
    void OnBeforeTransfer(long long size) override;
    void OnTransferBytes(long long count) override;
    void OnAfterTransfer() override;
    bool StopRequested() const override { return m_stop.load(); }
    void SetMessageText(const QString& text);

    bool m_byMain;
    bool m_mainRelease;
    bool m_ownRelease = false;
    int m_connectPolls = 0;
    QString m_errorText;
    std::string m_ownVersion;
    std::string m_folder;
    std::string m_port;
    std::string m_baud;
    UpdateContext m_context;

    // shared with the worker
    std::mutex m_lock;
    QString m_shownMessage;
    QString m_shownCount;
    QString m_shownBytes;
    long long m_received = 0;
    long long m_size = 0;
    bool m_replacing = false;
    bool m_closeAfterReplace = false;
    std::atomic<bool> m_stop{false};
    std::thread m_worker;

    QProgressBar* m_progress = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_bytes = nullptr;
};

// The program's start: instance, writer probe, command line; runs the dialog. The exit code.
class CQX_ReaderFlashApp
{
public:
    int InitInstance(const std::string& commandLine);

private:
    qx::NamedMutex m_instance;
};
