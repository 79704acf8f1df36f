// The log upload: packs the main program's log files into one archive, uploads it to the update
// server's log folder with the upload account, deletes it and shows the result for three seconds.
#pragma once

#include "platform/Dialog.h"
#include "platform/NamedMutex.h"
#include "support/update/UpdateReporter.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;

inline constexpr const char* kJournalPostMutex = "QX_JournalPost_Exe_Pexon200211";

class CQX_JournalPostDlg : public CDialog, private IUpdateReporter
{
    Q_OBJECT
public:
    static constexpr UINT WM_UPLOAD_START = 0x40B;
    static constexpr UINT WM_UPLOAD_END = 0x40C; // wParam 1 uploaded, 0 failed
    static constexpr UINT kMsgRefresh = 0x40D;   // the worker changed what the controls show
    static constexpr UINT kConnectTimer = 1;
    static constexpr UINT kEndTimer = 2;
    static constexpr int kConnectPolls = 60;
    static constexpr int kUploadAttempts = 11;
    static constexpr int kUploadPauseMs = 1000;
    static constexpr int kResultShowMs = 3000;

    explicit CQX_JournalPostDlg(QWidget* parent = nullptr);
    ~CQX_JournalPostDlg() override;

    const std::string& Folder() const { return m_folder; }
    const std::string& ArchiveName() const { return m_archiveName; }
    // 1 uploaded, 0 failed, -1 while running.
    int Result() const { return m_result; }

    QLabel* MessageControl() const { return m_message; }
    QLabel* CountControl() const { return m_count; }
    QProgressBar* ProgressControl() const { return m_progress; }

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT id) override;
    void OnClose() override;
    void OnRunEnd() override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    LRESULT OnUploadStart(WPARAM, LPARAM);
    LRESULT OnUploadEnd(WPARAM w, LPARAM);
    LRESULT OnRefresh(WPARAM, LPARAM);
    void RunUpload();
    int UploadLogArchive();
    void SetMessageText(const QString& text);

    // IUpdateReporter, on the worker
    void OnBeforeTransfer(long long size) override;
    void OnTransferBytes(long long count) override;
    void OnAfterTransfer() override;

    int m_connectPolls = 0;
    int m_result = -1;
    std::string m_folder;
    std::string m_archiveName;
    std::thread m_worker;

    std::mutex m_lock;
    QString m_shownMessage;
    long long m_position = 0;
    long long m_size = 0;

    QLabel* m_message = nullptr;
    QLabel* m_count = nullptr;
    QProgressBar* m_progress = nullptr;
};

// The program's start: one instance (a second start ends silently), then the dialog.
class CQX_JournalPostApp
{
public:
    int InitInstance();

private:
    qx::NamedMutex m_instance;
};
