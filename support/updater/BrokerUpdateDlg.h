// The updater's window: waits for an Internet connection, runs the update on a worker thread with
// the update engine and shows its progress; at the end of the run it cleans the work folder,
// writes CHKDATE and restarts the main program (update mode) or tells it the notice's answer
// (check mode). The worker never touches a widget: it posts control updates and asks the UI thread
// for a box or the notice and waits for the answer.
#pragma once

#include "shared/ui/QXDialog.h"
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateReporter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CNoticeDlg;
class CQXButton;
class CQXStatic;
class QProgressBar;

class CBrokerUpdateDlg : public CQXDialog, public IUpdateReporter
{
    Q_OBJECT

public:
    // mode 1 update, 0 check.
    CBrokerUpdateDlg(int mode, bool releaseBuild, const std::string& versionPrefix, QWidget* parent = nullptr);
    ~CBrokerUpdateDlg() override;

    // Ends a worker still running (the window was closed): it stops at its next check and is
    // joined; no end of run. Called after the dialog's run.
    void Shutdown();

    static constexpr UINT WM_RUN_END = 0x401;
    static constexpr UINT WM_RUN_START = 0x402;
    static constexpr UINT WM_WORKER_ASK = 0x403; // the worker waits for a box or the notice
    static constexpr UINT kConnectionTimer = 1;
    static constexpr int kMaxConnectionPolls = 60;
    static constexpr UINT WM_VELABROKER_MSG_ETC = 10500;
    static constexpr UINT kMainMessageTimeoutMs = 3000;

    const std::string& InstallFolder() const { return m_installFolder; }
    const std::string& UpdateFolder() const { return m_context.serverFolder; }
    CNoticeDlg* Notice() const { return m_notice.get(); }
    // The controls, for tests that look at what the window shows.
    CQXStatic* StatusControl() const { return m_status; }
    CQXStatic* FilesControl() const { return m_files; }
    CQXStatic* BytesControl() const { return m_bytes; }
    CQXStatic* VersionControl() const { return m_version; }
    QProgressBar* FilesBar() const { return m_filesBar; }
    QProgressBar* BytesBar() const { return m_bytesBar; }
    CQXButton* StopButton() const { return m_stop; }
    bool StopQuestionOpen() const { return m_stopAsking; }

    // IUpdateReporter, on the worker
    void ShowMessage(const std::string& text) override;
    void SetStatus(const std::string& text) override;
    void SetFileRange(int count) override;
    void OnBeforeTransfer(long long size) override;
    void OnTransferBytes(long long count) override;
    void OnAfterTransfer() override;
    bool StopRequested() const override { return m_stopRequested.load(); }

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT id) override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    struct UiRequest
    {
        enum Kind { Box, Notice } kind = Box;
        std::string text;
        int answer = 0;
        bool done = false;
    };

    void InitControls();
    LRESULT OnRunStart(WPARAM, LPARAM);
    LRESULT OnRunEnd(WPARAM wParam, LPARAM lParam);
    LRESULT OnWorkerAsk(WPARAM, LPARAM);
    void OnBnClickedStop();
    void RunThreadProc();
    void RunUpdate();
    // Worker: shows a box or the notice on the UI thread; 0 when the run was stopped meanwhile.
    int AskUi(UiRequest::Kind kind, const std::string& text);
    // UI thread: answers the waiting worker (dropped: the worker goes on without an answer).
    void AnswerPending(UiRequest* request, int answer);
    void AbandonRequests();
    void JoinWorker();
    // Worker: posts a control update, dropped once the run is stopped or over.
    void PostToUi(std::function<void()> update);
    bool Stopped() const { return m_stopRequested.load(); }
    void EndRun(WPARAM wParam, LPARAM lParam);

    int m_mode;
    std::string m_installFolder;
    bool m_autoUpdate = false;
    int m_countdown = 0;
    int m_connectionPolls = 0;
    UpdateContext m_context;
    bool m_checkPassed = false; // set by the worker; read after it was joined

    // worker's transfer counters
    long long m_received = 0;
    long long m_size = 0;

    std::unique_ptr<CNoticeDlg> m_notice;
    std::thread m_worker;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_askLock;
    std::condition_variable m_askDone;
    UiRequest* m_pending = nullptr; // the worker's open request (m_askLock)
    bool m_abandoned = false;       // no request is answered any more (m_askLock)

    bool m_stopAsking = false; // the stop question is open
    bool m_noticeOpen = false;
    bool m_endDeferred = false;
    WPARAM m_deferredW = 0;
    LPARAM m_deferredL = 0;
    bool m_runEnded = false;

    CQXStatic* m_status = nullptr;
    CQXStatic* m_files = nullptr;
    CQXStatic* m_bytes = nullptr;
    CQXStatic* m_version = nullptr;
    QProgressBar* m_filesBar = nullptr;
    QProgressBar* m_bytesBar = nullptr;
    CQXButton* m_stop = nullptr;
};
