/*
 * Runs the updater window. A one-second timer polls for a connection, and then a worker thread
 * runs the update steps while the UI thread shows progress and boxes. The worker reaches the UI in
 * two ways: the reporter methods queue display updates, and AskUi parks one request under
 * m_askLock and blocks until OnWorkerAsk answers it or requests are abandoned. Every end of a run
 * comes from the worker, from the exhausted polls or from the stop button, and goes through
 * OnRunEnd. OnRunEnd defers while the stop question is open; EndRun then joins the worker, cleans
 * the work folder, records today's date and restarts or notifies the main program.
 */
#include "support/updater/BrokerUpdateDlg.h"

#include "platform/Clock.h"
#include "platform/Connection.h"
#include "platform/CpLiteral.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "shared/common/FileFn.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"
#include "shared/ui/StdMessageBox.h"
#include "support/update/FtpTransfer.h"
#include "support/update/ReplaceFiles.h"
#include "support/update/UpdateFile.h"
#include "support/updater/NoticeDlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>

#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 208;
constexpr int kBackground = 134;
constexpr int kStopNormal = 135;
constexpr int kStopPressed = 136;
constexpr const char* kUpdaterFile = "BrokerUpdate";
constexpr const char* kMainProgramFile = "QXVelaBroker";
constexpr const char* kMainRestartArgument = "PXNUPD";

const QColor kBarColor(188, 27, 50);

std::string WithSlash(std::string folder)
{
    // An empty folder stays empty so OnInitDialog can fall back to the default folder.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// "C:\Pexon\": the user's Pexon folder.
std::string DefaultInstallFolder()
{
    return qx::NativePath("C:\\Pexon\\");
}

QProgressBar* MakeBar(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: white; border: 1px solid rgb(205, 211, 218); "
                                      "border-radius: 0px; } QProgressBar::chunk { background: rgb(%1, %2, %3); }")
                           .arg(kBarColor.red())
                           .arg(kBarColor.green())
                           .arg(kBarColor.blue()));
    return bar;
}

int ClampToInt(long long v)
{
    // Keeps a value inside QProgressBar's int range: a size of 3221225472 shows as 2147483647, and
    // a negative one as 0.
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < 0 ? 0 : static_cast<int>(v);
}

} // namespace

CBrokerUpdateDlg::CBrokerUpdateDlg(int mode, bool releaseBuild, const std::string& versionPrefix, QWidget* parent)
    : CQXDialog(parent), m_mode(mode)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowIcon(qx::ui::ProgramIcon());
    setWindowTitle(QStringLiteral("BrokerUpdate"));
    // A close request (Alt+F4) ends the updater at once, without the end of run.
    SetSwallowClose(false);
    // With the dialog as the context's reporter, the engine's notices arrive in the reporter
    // methods below, on the worker thread.
    m_context.rule = UpdateRule::Updater;
    m_context.serverFolder = UpdaterServerFolder(versionPrefix, releaseBuild);
    m_context.reporter = this;

    m_status = new CQXStatic(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_files = new CQXStatic(this);
    m_files->setObjectName(QStringLiteral("files"));
    m_bytes = new CQXStatic(this);
    m_bytes->setObjectName(QStringLiteral("bytes"));
    m_version = new CQXStatic(this);
    m_version->setObjectName(QStringLiteral("version"));
    m_filesBar = MakeBar(this, "filesBar");
    m_bytesBar = MakeBar(this, "bytesBar");
    m_stop = new CQXButton(this);
    m_stop->setObjectName(QStringLiteral("stop"));

    // Messages posted by the timer, the worker and the stop button are handled here on the UI
    // thread.
    MapMessage(WM_RUN_START, &CBrokerUpdateDlg::OnRunStart);
    MapMessage(WM_RUN_END, &CBrokerUpdateDlg::OnRunEnd);
    MapMessage(WM_WORKER_ASK, &CBrokerUpdateDlg::OnWorkerAsk);
    connect(m_stop, &QPushButton::clicked, this, [this] { OnBnClickedStop(); });
}

CBrokerUpdateDlg::~CBrokerUpdateDlg()
{
    // Stops and joins a worker that is still running before the members it uses are destroyed.
    Shutdown();
}

BOOL CBrokerUpdateDlg::OnInitDialog()
{
    CQXDialog::OnInitDialog();
    // Adds a trailing '/' so that file names and the work folder can be appended directly.
    m_installFolder = WithSlash(GFGetRegString(kRegKeyInfo, "EXEPATH"));
    if (m_installFolder.empty())
        m_installFolder = DefaultInstallFolder();
    m_context.installDir = m_installFolder;
    // AUTOUPD counts only when it is exactly 1; DISPTIME becomes the notice's countdown.
    m_autoUpdate = GFGetRegDword(kRegKeyInfo, "AUTOUPD") == 1;
    m_countdown = static_cast<int>(GFGetRegDword(kRegKeyInfo, "DISPTIME"));
    m_connectionPolls = 0;
    m_received = 0;
    m_size = 0;
    m_context.queue.Clear();
    m_context.newMainVersion.clear();
    InitControls();
    // centred on the screen it opens on
    SetPlacement(CDialog::Placement::CentreOnScreen);
    ApplyPlacement();
    // The run starts only once OnTimer finds a connection.
    SetTimer(kConnectionTimer, 1000);
    return TRUE;
}

void CBrokerUpdateDlg::InitControls()
{
    setFixedSize(kWidth, kHeight);
    LoadPngBackground(kBackground);
    m_status->setGeometry(22, 68, 256, 15);
    m_status->SetFontSize(14, true, false);
    m_files->setGeometry(218, 105, 38, 10);
    m_files->SetFontSize(10, false, false);
    m_filesBar->setGeometry(22, 119, 256, 15);
    m_bytes->setGeometry(118, 150, 138, 10);
    m_bytes->SetFontSize(10, false, false);
    m_bytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_files->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_bytesBar->setGeometry(22, 164, 256, 15);
    m_version->setGeometry(22, 190, 256, 15);
    m_version->SetFontSize(10, false, false);
    m_stop->setGeometry(274, 9, 16, 16);
    m_stop->LoadPngImage(kStopNormal, CQXButton::Normal);
    m_stop->LoadPngImage(kStopPressed, CQXButton::Pressed);
    m_status->SetText("");
    m_files->SetText("");
    m_bytes->SetText("");

    std::string folder;
    if (!GetModuleFolder(folder))
        folder = DefaultInstallFolder();
    std::string productVersion;
    if (GFGetFileVersion(productVersion, folder + kUpdaterFile, "ProductVersion") != 1)
        productVersion.clear();
    char text[300];
    // Cutting the version to 200 characters keeps the text, with its 16 fixed characters, inside
    // the 300-byte buffer.
    std::snprintf(text, sizeof text, "ProductVersion(%s)", productVersion.substr(0, 200).c_str());
    m_version->SetText(text);
}

bool CBrokerUpdateDlg::PreTranslateKey(const QKeyEvent& key)
{
    // Return, Enter and Escape are taken here and never passed on to CQXDialog::PreTranslateKey.
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Escape)
        return true;
    return CQXDialog::PreTranslateKey(key);
}

void CBrokerUpdateDlg::OnTimer(UINT id)
{
    if (id != kConnectionTimer) {
        CQXDialog::OnTimer(id);
        return;
    }
    // Each tick tests once. On success the timer stops and the run is started through a posted
    // message rather than from inside the timer.
    if (qx::TestInternetConnection()) {
        KillTimer(kConnectionTimer);
        m_connectionPolls = 0;
        PostMessage(WM_RUN_START);
        return;
    }
    // After kMaxConnectionPolls failed ticks, one second apart, the run ends with no result
    // (WM_RUN_END with 0, 0).
    if (++m_connectionPolls >= kMaxConnectionPolls) {
        KillTimer(kConnectionTimer);
        m_connectionPolls = 0;
        PostMessage(WM_RUN_END, 0, 0);
    }
}

LRESULT CBrokerUpdateDlg::OnRunStart(WPARAM, LPARAM)
{
    // A second WM_RUN_START, an existing thread or an ended run is ignored, so two workers are
    // never launched.
    if (m_worker.joinable() || m_runEnded)
        return 0;
    try {
        m_worker = std::thread([this] { RunThreadProc(); });
    } catch (const std::system_error&) {
        PostMessage(WM_RUN_END, 0, 0);
    }
    return 0;
}

void CBrokerUpdateDlg::RunThreadProc()
{
    // below normal: the shop's programs go first
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
    RunUpdate();
}

void CBrokerUpdateDlg::RunUpdate()
{
    // Every way out posts the end of the run, unless the run was stopped (the stop posted it).
    auto end = [this](WPARAM w = 0, LPARAM l = 0) {
        // After a stop, the stop path has already posted or run the end, so no second end is
        // posted.
        if (!Stopped())
            PostMessage(WM_RUN_END, w, l);
    };
    if (Stopped())
        return end();
    if (!CreateWorkFolder(m_installFolder + kUpdaterWorkFolder, 1, this))
        return end();
    // What an earlier run that ended early left behind (killed, closed) is never taken for this
    // run's; the backups and a proven new updater stay.
    CleanWorkFolderAtStart(m_context);
    if (Stopped())
        return end();
    // version.ini is fetched first as a one-file queue, which is why the file range is 1.
    m_context.queue.SetVersionIni();
    SetFileRange(1);
    if (!FileDownload(m_context, kVersionIniName)) {
        ShowMessage("FileDownload failed 1");
        return end();
    }
    if (Stopped())
        return end();
    // The result picks the path. In update mode (1), every result except the three listed goes on
    // to the downloads; in check mode, only kCompareQueued leads to the notice.
    const int r = CompareVersions(m_context);
    if (m_mode == 1) {
        switch (r) {
        case kCompareNoDescription:
            ShowMessage("버전 정보 수신 오류"_cp.str());
            return end();
        case kCompareCurrent:
            ShowMessage("최신 버전을 사용 중 입니다."_cp.str());
            return end();
        case kCompareNothing:
            ShowMessage("다운로드 할 파일이 존재하지 않습니다."_cp.str());
            return end();
        default:
            break;
        }
        // Queued files are downloaded in queue order; the first failure or stop ends the run
        // without a box.
        for (const UpdateQueueEntry& entry : m_context.queue.Entries()) {
            if (Stopped() || !FileDownload(m_context, entry.name))
                return end();
        }
        if (Stopped())
            return end();
        if (!CheckFileIntegrity(m_context)) {
            ShowMessage("CheckFileIntegrity failed");
            return end();
        }
        // Handed to CleanWorkFolder in EndRun, and set only after every queued file passed the
        // check.
        m_checkPassed = true;
        if (Stopped())
            return end();
        SetStatus("파일을 변경하고 있습니다"_cp.str());
        // A stop during the replacement acts when it is done; its result is not examined.
        ReplaceFiles(m_context);
        return end();
    }
    if (r != kCompareQueued)
        return end();
    // Check mode: the notice's answer goes out as lParam with wParam 1000. EndRun forwards it to
    // the main program, turning kResultUpdate into 1 and anything else into 0.
    const int choice = AskUi(UiRequest::Notice, {});
    end(1000, choice);
}

// ---- the worker's requests to the UI thread --------------------------------------------------

int CBrokerUpdateDlg::AskUi(UiRequest::Kind kind, const std::string& text)
{
    // The request lives on the worker's stack. m_pending points at it only while the worker waits,
    // and the pointer is cleared before this function returns.
    UiRequest request;
    request.kind = kind;
    request.text = text;
    std::unique_lock lock(m_askLock);
    // Once requests are abandoned or a stop came, no box is asked for and the answer is 0.
    if (m_abandoned || Stopped())
        return 0;
    m_pending = &request;
    // The lock is released around the post so that the UI thread can take it.
    lock.unlock();
    PostMessage(WM_WORKER_ASK);
    lock.lock();
    // Woken by AnswerPending or AbandonRequests; an abandoned wait returns 0.
    m_askDone.wait(lock, [&] { return request.done || m_abandoned; });
    if (m_pending == &request)
        m_pending = nullptr;
    return request.done ? request.answer : 0;
}

void CBrokerUpdateDlg::AnswerPending(UiRequest* request, int answer)
{
    std::lock_guard lock(m_askLock);
    // A request that is no longer pending is not written to, since the worker may already have
    // left AskUi.
    if (m_pending != request || !request)
        return; // the worker gave up waiting
    request->answer = answer;
    request->done = true;
    m_pending = nullptr;
    m_askDone.notify_all();
}

void CBrokerUpdateDlg::AbandonRequests()
{
    std::lock_guard lock(m_askLock);
    // This flag stays set, so every later AskUi returns 0 at once.
    m_abandoned = true;
    m_pending = nullptr;
    m_askDone.notify_all();
}

LRESULT CBrokerUpdateDlg::OnWorkerAsk(WPARAM, LPARAM)
{
    // A box asked for while the stop question is open waits for its answer.
    if (m_stopAsking || m_runEnded)
        return 0;
    UiRequest* request = nullptr;
    UiRequest::Kind kind = UiRequest::Box;
    std::string text;
    {
        std::lock_guard lock(m_askLock);
        request = m_pending;
        // Kind and text are copied under the lock. The request is touched again only through
        // AnswerPending, which first checks that it is still pending.
        if (!request || request->done)
            return 0;
        kind = request->kind;
        text = request->text;
    }
    if (Stopped()) {
        AnswerPending(request, 0);
        return 0;
    }
    int answer = 0;
    if (kind == UiRequest::Box) {
        // Both kinds of box run modally on the UI thread while the worker stays blocked in AskUi.
        CStdMessageBox box(text, MB_OK, {}, this);
        answer = box.DoModal();
    } else {
        // The notice is created once and filled with the current settings before each showing.
        if (!m_notice)
            m_notice = std::make_unique<CNoticeDlg>(this);
        m_notice->m_nCountdown = m_countdown;
        m_notice->SetWorkFolder(m_installFolder + kUpdaterWorkFolder);
        m_notice->m_bAutoUpdate = m_autoUpdate;
        m_notice->SetNewVersion(m_context.newMainVersion);
        // While this is set, the stop button does nothing.
        m_noticeOpen = true;
        answer = m_notice->DoModal();
        m_noticeOpen = false;
    }
    AnswerPending(request, answer);
    return 0;
}

void CBrokerUpdateDlg::PostToUi(std::function<void()> update)
{
    if (Stopped())
        return;
    // The stop and end checks are made again when the queued update runs, since either can happen
    // between posting and running.
    QMetaObject::invokeMethod(
        this,
        [this, update = std::move(update)] {
            if (!Stopped() && !m_runEnded)
                update();
        },
        Qt::QueuedConnection);
}

// ---- IUpdateReporter, on the worker ------------------------------------------------------------

void CBrokerUpdateDlg::ShowMessage(const std::string& text)
{
    if (!Stopped())
        AskUi(UiRequest::Box, text);
}

void CBrokerUpdateDlg::SetStatus(const std::string& text)
{
    PostToUi([this, text] { m_status->SetText(text); });
}

void CBrokerUpdateDlg::SetFileRange(int count)
{
    PostToUi([this, count] {
        m_filesBar->setRange(0, count);
        m_filesBar->setValue(0);
    });
}

void CBrokerUpdateDlg::OnBeforeTransfer(long long size)
{
    // m_size and m_received are kept on the worker during a run; the UI thread gets only the
    // copies captured in the lambda.
    m_size = size;
    m_received = 0;
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "(%ld / %ld)", 0L, static_cast<long>(size));
    char files[64];
    // Shows the files finished so far against the queue count, for example "(2 / 5)" before the
    // third of five downloads.
    std::snprintf(files, sizeof files, "(%d / %d)", m_context.queue.m_done, m_context.queue.Count());
    PostToUi([this, size, bytes = std::string(bytes), files = std::string(files)] {
        m_bytesBar->setRange(0, ClampToInt(size));
        m_bytesBar->setValue(0);
        m_bytes->SetText(bytes);
        m_files->SetText(files);
        m_status->SetText("최신 버전을 확인 중 입니다"_cp.str());
    });
}

void CBrokerUpdateDlg::OnTransferBytes(long long count)
{
    m_received += count;
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "(%ld / %ld)", static_cast<long>(m_received), static_cast<long>(m_size));
    const long long received = m_received;
    PostToUi([this, received, bytes = std::string(bytes)] {
        // Held at the bar's maximum, which ClampToInt may have set below the real size.
        m_bytesBar->setValue(ClampToInt(std::min<long long>(received, m_bytesBar->maximum())));
        m_bytes->SetText(bytes);
        m_status->SetText("파일을 다운로드 중 입니다"_cp.str());
    });
}

void CBrokerUpdateDlg::OnAfterTransfer()
{
    // Advances the finished-file count that the next OnBeforeTransfer shows.
    ++m_context.queue.m_done;
    m_size = 0;
    const int done = m_context.queue.m_done;
    PostToUi([this, done] {
        m_filesBar->setValue(std::min(done, m_filesBar->maximum()));
        m_status->SetText("파일 다운로드가 완료되었습니다"_cp.str());
    });
}

// ---- stop and end ------------------------------------------------------------------------------

void CBrokerUpdateDlg::OnBnClickedStop()
{
    // While the notice is open its buttons are the way out; one question at a time.
    if (m_noticeOpen || m_stopAsking || m_runEnded || Stopped())
        return;
    // Stays set for the whole modal question, so OnRunEnd and OnWorkerAsk defer their work until
    // it is answered.
    m_stopAsking = true;
    CStdMessageBox question("업데이트를 중단하시겠습니까?"_cp.str(), MB_OKCANCEL, {}, this);
    const int answer = question.DoModal();
    m_stopAsking = false;
    if (answer != IDOK) {
        // the run goes on: a box held back meanwhile is shown now, an end that came meanwhile acts
        if (m_endDeferred) {
            m_endDeferred = false;
            // An end that arrived during the question is carried out now with its recorded
            // parameters.
            OnRunEnd(m_deferredW, m_deferredL);
        } else {
            // Posts again so that a box the worker asked for meanwhile is shown.
            PostMessage(WM_WORKER_ASK);
        }
        return;
    }
    // No further step of the worker takes effect and no further box of it appears; a transfer in
    // progress is aborted through the stop flag.
    m_stopRequested = true;
    AbandonRequests();
    // If the worker ended during the question, its recorded parameters are used instead of 0, 0.
    if (m_endDeferred) {
        m_endDeferred = false;
        OnRunEnd(m_deferredW, m_deferredL);
        return;
    }
    PostMessage(WM_RUN_END, 0, 0);
}

LRESULT CBrokerUpdateDlg::OnRunEnd(WPARAM wParam, LPARAM lParam)
{
    if (m_runEnded)
        return 0;
    // Only the first end's parameters are kept.
    if (m_stopAsking) {
        // decided once the stop question is answered
        if (!m_endDeferred) {
            m_endDeferred = true;
            m_deferredW = wParam;
            m_deferredL = lParam;
        }
        return 0;
    }
    EndRun(wParam, lParam);
    return 0;
}

void CBrokerUpdateDlg::EndRun(WPARAM wParam, LPARAM lParam)
{
    // Set first, so a later WM_RUN_END, a worker request or a queued UI update does nothing.
    m_runEnded = true;
    KillTimer(kConnectionTimer);
    // The worker is joined, never killed: the cleaning and the restart come after its last step.
    m_stopRequested = true;
    // Releases a worker waiting in AskUi, so the join never waits on a box that will not be shown.
    AbandonRequests();
    JoinWorker();

    // Runs only after the join, so no worker step can change the folder meanwhile.
    CleanWorkFolder(m_context, m_checkPassed);
    m_context.queue.Clear();

    const qx::LocalTime now = qx::NowLocal();
    char today[16];
    // Year, month and day as eight digits, matching the length 8 passed below.
    std::snprintf(today, sizeof today, "%04d%02d%02d", now.year, now.month, now.day);
    GFSetRegString(REG_SZ, kRegKeyInfo, "CHKDATE", today, 8, 1);

    // Update mode restarts the main program with the update argument. Check mode sends the window
    // handle stored in SHANDLE one message, with a timeout so that an unresponsive main program
    // does not hold up the end; a handle of 0 sends nothing.
    if (m_mode == 1) {
        qx::SpawnCommandLine(m_installFolder + kMainProgramFile, kMainRestartArgument);
    } else {
        const HWND main = GFGetRegDword(kRegKeyInfo, "SHANDLE");
        if (main != 0) {
            LRESULT result = 0;
            ::SendMessageTimeout(main, WM_VELABROKER_MSG_ETC, wParam, lParam == CNoticeDlg::kResultUpdate ? 1 : 0,
                                 kMainMessageTimeoutMs, &result);
        }
    }
    EndDialog(IDOK);
}

void CBrokerUpdateDlg::JoinWorker()
{
    // A thread can be joined once, so later calls from Shutdown or the destructor return at once.
    if (m_worker.joinable())
        m_worker.join();
}

void CBrokerUpdateDlg::Shutdown()
{
    // Repeats EndRun's stopping steps without the cleaning, the date or the restart; it can run
    // more than once, since the join happens only while the thread is joinable.
    KillTimer(kConnectionTimer);
    m_stopRequested = true;
    AbandonRequests();
    JoinWorker();
}
