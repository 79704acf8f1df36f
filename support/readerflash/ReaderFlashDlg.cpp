/*
 * Runs the firmware starter's dialog, which finds the install folder, reads its own file version
 * and checks that version against the main program's mode. It then polls the connection once a
 * second and starts a worker thread that downloads the version description and the files it lists,
 * checks them and replaces them. The worker's reporter callbacks store display text and byte
 * counts under m_lock and post kMsgRefresh, which the UI thread applies. A finished run ends
 * through WM_RUN_END, which joins the worker, cleans up and either starts the writer or shows the
 * error. A close sets m_stop, unless replacement is under way; then the close waits until
 * ReplaceFiles returns.
 */
#include "support/readerflash/ReaderFlashDlg.h"

#include "platform/Cp949.h"
#include "platform/Connection.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "shared/common/FileFn.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/Resources.h"
#include "shared/ui/StdMessageBox.h"
#include "support/update/FtpTransfer.h"
#include "support/update/ReplaceFiles.h"
#include "support/update/UpdateFile.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

#include <climits>
#include <cstdio>

namespace {

constexpr const char* kOwnFile = "QX_ReaderFlash";
constexpr const char* kFallbackFolder = "C:\\Pexon\\";

// Appends '/' unless the folder already ends in one, so "a/b" becomes "a/b/". An empty folder
// stays empty.
std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

QString Trimmed(const QString& text)
{
    return text.trimmed();
}

} // namespace

void ShowFlashBox(const QString& text)
{
    CStdMessageBox::Show(qx::QStringToCp949(text));
}

// The labels are set to plain text so that server or file text is never read as rich text.
CQX_ReaderFlashDlg::CQX_ReaderFlashDlg(bool byMain, bool mainRelease, QWidget* parent)
    : CDialog(parent), m_byMain(byMain), m_mainRelease(mainRelease)
{
    MapMessage(WM_RUN_START, &CQX_ReaderFlashDlg::OnRunStart);
    MapMessage(WM_RUN_END, &CQX_ReaderFlashDlg::OnRunEndMessage);
    MapMessage(kMsgRefresh, &CQX_ReaderFlashDlg::OnRefresh);
    MapMessage(kMsgBox, &CQX_ReaderFlashDlg::OnBox);
    MapMessage(kMsgCloseNow, &CQX_ReaderFlashDlg::OnCloseNow);

    m_message = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_count = new QLabel(this);
    m_bytes = new QLabel(this);
    for (QLabel* label : {m_message, m_count, m_bytes})
        label->setTextFormat(Qt::PlainText);
    // 400 x 200 pixels centred on the desktop
    SetPlacement(Placement::CentreOnScreen);
}

// m_stop is set before the join, so a running worker returns at its next check instead of the join
// waiting for the whole update.
CQX_ReaderFlashDlg::~CQX_ReaderFlashDlg()
{
    m_stop = true;
    JoinWorker();
}

std::string CQX_ReaderFlashDlg::FlashCoreCommandText() const
{
    return std::string(m_byMain ? "VELA" : "ALONE") + ";" + m_ownVersion + ";" + m_port + ";" + m_baud + ";";
}

// Every failure here posts WM_RUN_END with 2 and still returns TRUE, so the dialog opens and the
// end handler shows the error text.
BOOL CQX_ReaderFlashDlg::OnInitDialog()
{
    setWindowIcon(qx::ui::ProgramIcon());
    m_errorText.clear();
    m_stop = false;
    m_closeAfterReplace = false;
    m_replacing = false;

    if (m_byMain) {
        m_folder = GFGetRegString(kRegKeyInfo, "EXEPATH");
        if (m_folder.empty())
            m_folder = kFallbackFolder;
        m_folder = WithSlash(qx::NativePath(m_folder));
    } else if (!GetModuleFolder(m_folder)) {
        m_folder = WithSlash(qx::NativePath(kFallbackFolder));
    }

    InitLayout();
    m_ownVersion.clear();
    // m_folder must end in a separator, because the file name is appended to it directly.
    if (!GFGetFileVersion(m_ownVersion, m_folder + kOwnFile, "FileVersion") || m_ownVersion.empty()) {
        SetErrorText(QStringLiteral("파일 버전 조회 실패"));
        PostMessage(WM_RUN_END, 2);
        return TRUE;
    }
    m_ownRelease = IsReleaseFileVersion(m_ownVersion);
    // A main program and a starter built for different modes, release and test, are refused.
    if (m_byMain && m_ownRelease != m_mainRelease) {
        SetErrorText(QStringLiteral("프로그램 운영 모드가 서로 다릅니다"));
        PostMessage(WM_RUN_END, 2);
        return TRUE;
    }
    setWindowTitle(m_ownRelease ? QStringLiteral("Pexon IC Reader Firmware Download(배포용)")
                                : QStringLiteral("Pexon IC Reader Firmware Download(테스트)"));

    // The context is rebuilt on each init, so nothing from an earlier run carries into this one.
    m_context = UpdateContext{};
    m_context.rule = UpdateRule::FlashStarter;
    m_context.installDir = m_folder;
    m_context.serverFolder = FlashServerFolder(m_ownRelease);
    m_context.releaseBuild = m_ownRelease;
    m_context.reporter = this;
    m_connectPolls = 0;
    m_received = m_size = 0;
    raise();
    activateWindow();
    // The connection is first tested one second after init.
    SetTimer(kConnectTimer, 1000);
    return TRUE;
}

void CQX_ReaderFlashDlg::InitLayout()
{
    setFixedSize(400, 200);
    setWindowTitle(QStringLiteral("Pexon IC Reader Firmware Download(테스트)"));
    m_message->setGeometry(20, 40, 360, 20);
    m_progress->setGeometry(20, 100, 360, 20);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: white; }"));
    m_count->setGeometry(20, 125, 70, 20);
    m_bytes->setGeometry(200, 125, 180, 20);
    m_message->clear();
    m_count->clear();
    m_bytes->clear();
    m_shownMessage.clear();
    m_shownCount.clear();
    m_shownBytes.clear();
}

void CQX_ReaderFlashDlg::OnTimer(UINT id)
{
    if (id != kConnectTimer) {
        CDialog::OnTimer(id);
        return;
    }
    if (qx::TestInternetConnection()) {
        KillTimer(kConnectTimer);
        m_connectPolls = 0;
        PostMessage(WM_RUN_START);
        return;
    }
    // With kConnectPolls at 60 and a 1000 ms timer, the 60th failed test ends the run about a
    // minute after init.
    if (++m_connectPolls >= kConnectPolls) {
        KillTimer(kConnectTimer);
        m_connectPolls = 0;
        SetErrorText(QStringLiteral("인터넷 연결 상태가 불안정합니다."));
        PostMessage(WM_RUN_END, 2);
    }
}

LRESULT CQX_ReaderFlashDlg::OnRunStart(WPARAM, LPARAM)
{
    // The thread stays joinable until it is joined, so a repeated WM_RUN_START never starts a
    // second worker.
    if (m_worker.joinable())
        return 0;
    try {
        // If the thread cannot be created, std::thread throws, and the run ends as a failure.
        m_worker = std::thread([this] { RunThreadProc(); });
    } catch (...) {
        SetErrorText(QStringLiteral("파일 다운로드 프로세스 오류 발생"));
        PostMessage(WM_RUN_END, 2);
    }
    return 0;
}

void CQX_ReaderFlashDlg::RunThreadProc()
{
    RunUpdate();
}

void CQX_ReaderFlashDlg::Fail(const QString& text)
{
    // Once a close has set m_stop, a failing step posts no failure end after the dialog is gone.
    if (m_stop)
        return;
    SetErrorText(text);
    PostMessage(WM_RUN_END, 2);
}

void CQX_ReaderFlashDlg::RunUpdate()
{
    // a close ends the run at once: every step first asks whether it is still wanted
    if (m_stop)
        return;
    // WorkDir ends in a separator, which is cut off for the folder check, so "x/work/" is checked
    // as "x/work".
    if (!CreateWorkFolder(m_context.WorkDir().substr(0, m_context.WorkDir().size() - 1), 1, this))
        return Fail(QStringLiteral("파일 임시저장 폴더 생성에 실패하였습니다"));
    // what an earlier run that ended early left behind is never taken for this run's
    CleanWorkFolderAtStart(m_context);
    if (m_stop)
        return;
    m_context.queue.SetVersionIni();
    if (!FileDownload(m_context, kVersionIniName))
        return Fail(QStringLiteral("버전 정보 파일 다운로드 실패"));
    if (m_stop)
        return;
    // The queue is emptied after the description is downloaded, so the file count shown covers
    // only the files CompareVersions queues.
    m_context.queue.Clear();
    const int compared = CompareVersions(m_context);
    if (compared == kCompareNoDescription)
        return Fail(QStringLiteral("버전 정보 수신 오류"));
    if (compared == kCompareNothing)
        return Fail(QStringLiteral("다운로드 할 파일이 존재하지 않습니다."));
    // The installed files are current, so the run ends as a success and the writer starts without
    // any download.
    if (compared == kCompareCurrent) {
        PostMessage(WM_RUN_END, 1);
        return;
    }
    for (const UpdateQueueEntry& entry : m_context.queue.Entries()) {
        if (m_stop)
            return;
        if (!FileDownload(m_context, entry.name))
            return Fail(QStringLiteral("업데이트 파일 다운로드 실패"));
    }
    if (m_stop)
        return;
    if (!CheckFileIntegrity(m_context))
        return Fail(QStringLiteral("파일 무결성 검증 실패"));
    {
        // from here a close waits for the replacement to finish
        std::lock_guard lock(m_lock);
        if (m_stop)
            return;
        m_replacing = true;
    }
    SetMessageText(QStringLiteral("파일을 변경하고 있습니다"));
    const int replaced = ReplaceFiles(m_context);
    bool closeNow = false;
    {
        std::lock_guard lock(m_lock);
        m_replacing = false;
        closeNow = m_closeAfterReplace;
    }
    // A close arrived during replacement. It ends the dialog whatever ReplaceFiles returned, and
    // the writer is not started.
    if (closeNow) {
        PostMessage(kMsgCloseNow);
        return;
    }
    if (!replaced)
        return Fail(QStringLiteral("파일 변경 중 오류 발생"));
    PostMessage(WM_RUN_END, 1);
}

void CQX_ReaderFlashDlg::JoinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

LRESULT CQX_ReaderFlashDlg::OnRunEndMessage(WPARAM w, LPARAM)
{
    // the worker posts the end as its last act: clean only once it has finished
    JoinWorker();
    // Only a successful run (w == 1) is passed as such to CleanWorkFolder.
    CleanWorkFolder(m_context, w == 1);
    m_context.queue.Clear();
    if (w == 1) {
        qx::SpawnCommandLine(m_folder + kFlashCoreName, FlashCoreCommandText());
    } else {
        ShowFlashBox(m_errorText);
    }
    EndDialog(IDOK);
    return 0;
}

// During replacement the close is only recorded, and the worker posts kMsgCloseNow once
// ReplaceFiles returns.
void CQX_ReaderFlashDlg::OnClose()
{
    {
        std::lock_guard lock(m_lock);
        if (m_replacing) {
            m_closeAfterReplace = true;
            return;
        }
        m_stop = true;
    }
    EndDialog(IDCANCEL);
}

LRESULT CQX_ReaderFlashDlg::OnCloseNow(WPARAM, LPARAM)
{
    m_stop = true;
    EndDialog(IDCANCEL);
    return 0;
}

void CQX_ReaderFlashDlg::OnRunEnd()
{
    // a run closed early: the transfer is cut short and the worker joined, nothing else is done
    m_stop = true;
    JoinWorker();
    CDialog::OnRunEnd();
}

bool CQX_ReaderFlashDlg::PreTranslateKey(const QKeyEvent& key)
{
    // Return, Enter and Escape are consumed here and never reach CDialog's key handling.
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Escape)
        return true;
    return CDialog::PreTranslateKey(key);
}

void CQX_ReaderFlashDlg::SetErrorText(const QString& text)
{
    m_errorText = Trimmed(text);
}

LRESULT CQX_ReaderFlashDlg::OnRefresh(WPARAM, LPARAM)
{
    std::lock_guard lock(m_lock);
    m_message->setText(m_shownMessage);
    m_count->setText(m_shownCount);
    m_bytes->setText(m_shownBytes);
    // A size above INT_MAX is clamped to fit the bar. A size of 0 (unknown, or after
    // OnAfterTransfer) gives a 0..100 range with value 0. For example, size 2000 and 500 received
    // show a quarter-filled bar.
    const int max = static_cast<int>(std::min<long long>(m_size, INT_MAX));
    m_progress->setRange(0, max > 0 ? max : 100);
    m_progress->setValue(static_cast<int>(std::min<long long>(m_received, max > 0 ? max : 0)));
    return 0;
}

LRESULT CQX_ReaderFlashDlg::OnBox(WPARAM, LPARAM l)
{
    // l points to a QString on the worker's stack. It stays valid because ShowMessage blocks until
    // this send returns.
    ShowFlashBox(*reinterpret_cast<const QString*>(l));
    return 0;
}

void CQX_ReaderFlashDlg::ShowMessage(const std::string& text)
{
    // a blocking send that gives up once the run has ended (the window then drops it)
    const QString shown = qx::Cp949ToQString(text);
    LRESULT result = 0;
    while (!m_stop) {
        // Each attempt waits up to 500 ms, and the loop ends on delivery, on a stop or when the
        // window is gone.
        if (SendMessageTimeout(GetSafeHwnd(), kMsgBox, 0, reinterpret_cast<LPARAM>(&shown), 500, &result))
            return;
        if (!IsWindow(GetSafeHwnd()))
            return;
    }
}

void CQX_ReaderFlashDlg::SetStatus(const std::string& text)
{
    SetMessageText(qx::Cp949ToQString(text));
}

void CQX_ReaderFlashDlg::SetMessageText(const QString& text)
{
    {
        std::lock_guard lock(m_lock);
        m_shownMessage = text;
    }
    PostMessage(kMsgRefresh);
}

void CQX_ReaderFlashDlg::OnBeforeTransfer(long long size)
{
    {
        std::lock_guard lock(m_lock);
        m_received = 0;
        m_size = size;
        // m_done counts the files started, so the third of five queued files shows "<3/5>".
        ++m_context.queue.m_done;
        m_shownCount = QString::asprintf("<%d/%d>", m_context.queue.m_done, m_context.queue.Count());
        m_shownMessage = QStringLiteral("최신 버전을 확인 중 입니다");
    }
    PostMessage(kMsgRefresh);
}

void CQX_ReaderFlashDlg::OnTransferBytes(long long count)
{
    {
        std::lock_guard lock(m_lock);
        // Bytes accumulate from zero for each file, since OnBeforeTransfer resets m_received.
        m_received += count;
        m_shownBytes = QString::asprintf("%lld Byte ", m_received) + QStringLiteral("수신");
        m_shownMessage = QStringLiteral("파일을 다운로드 중 입니다");
    }
    PostMessage(kMsgRefresh);
}

void CQX_ReaderFlashDlg::OnAfterTransfer()
{
    {
        std::lock_guard lock(m_lock);
        // With m_size at 0, the next refresh shows an empty 0..100 bar until the next file
        // announces its size.
        m_size = 0;
        m_shownMessage = QStringLiteral("파일 다운로드가 완료되었습니다");
    }
    PostMessage(kMsgRefresh);
}

int CQX_ReaderFlashApp::InitInstance(const std::string& commandLine)
{
    // A mutex held by another process means a second copy is running. That copy is refused with a
    // message and exit code 0, and only a failure to take the lock returns 1.
    switch (m_instance.Acquire(kReaderFlashMutex)) {
    case qx::NamedMutex::Result::Acquired:
        break;
    case qx::NamedMutex::Result::HeldElsewhere:
        ShowFlashBox(QStringLiteral("QX_ReaderFlash 프로그램이 이미 실행중입니다."));
        return 0;
    case qx::NamedMutex::Result::Failed:
        std::fprintf(stderr, "QX_ReaderFlash: the instance lock could not be taken\n");
        return 1;
    }
    // The starter also refuses to run while the writer itself holds its mutex.
    if (qx::NamedMutex::IsHeldElsewhere(kFlashCoreMutex)) {
        ShowFlashBox(QStringLiteral("QX_Firmware 프로그램이 이미 실행중입니다."));
        return 0;
    }
    bool byMain = false;
    bool mainRelease = true;
    std::string tokens[4];
    if (!commandLine.empty()) {
        size_t pos = 0;
        for (int i = 0; i < 4 && pos <= commandLine.size(); ++i) {
            const size_t end = commandLine.find(';', pos);
            tokens[i] = commandLine.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
        // A non-empty command line must come from the main program, marked by "VELA" and its
        // version. An empty one starts the starter standalone.
        if (tokens[0] != "VELA" || tokens[1].empty()) {
            ShowFlashBox(QStringLiteral("비 정상적인 실행입니다. 프로그램을 종료합니다."));
            return 0;
        }
        byMain = true;
        mainRelease = IsReleaseFileVersion(tokens[1]);
    }
    CQX_ReaderFlashDlg dlg(byMain, mainRelease);
    dlg.SetPortToken(tokens[2]);
    dlg.SetBaudToken(tokens[3]);
    dlg.DoModal();
    return 0;
}
