/*
 * Runs the log upload as a timed sequence on the UI thread plus one worker thread. OnInitDialog
 * resolves the installation folder and starts a one-second connection poll. Once a connection is
 * found, OnUploadStart starts RunUpload on the worker, which archives the LOG folder and uploads
 * it; progress arrives through the reporter callbacks. The worker never touches widgets: it stores
 * the text and byte counts under m_lock and posts kMsgRefresh. Every path ends in WM_UPLOAD_END,
 * which joins the worker, deletes the archive, shows the result and starts the timer that closes
 * the dialog.
 */
#include "support/journalpost/JournalPostDlg.h"

#include "platform/Clock.h"
#include "platform/Connection.h"
#include "platform/Paths.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/Resources.h"
#include "support/journalpost/LogArchive.h"
#include "support/update/FtpTransfer.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used when EXEPATH is empty, and passed through NativePath just like a registry value would be.
constexpr const char* kFallbackFolder = "C:\\Pexon\\";
constexpr int kFileStepPauseMs = 100;

} // namespace

CQX_JournalPostDlg::CQX_JournalPostDlg(QWidget* parent) : CDialog(parent)
{
    MapMessage(WM_UPLOAD_START, &CQX_JournalPostDlg::OnUploadStart);
    MapMessage(WM_UPLOAD_END, &CQX_JournalPostDlg::OnUploadEnd);
    MapMessage(kMsgRefresh, &CQX_JournalPostDlg::OnRefresh);
    // no system menu: a title bar without close box
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_message = new QLabel(this);
    m_count = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_message->setTextFormat(Qt::PlainText);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_progress->setTextVisible(false);
    // resource 102: 200 x 57 dialog units
    setFixedSize(DluSize(200, 57));
    SetPlacement(Placement::CentreOnScreen);
    m_message->setGeometry(DluRect(7, 5, 186, 12));
    m_progress->setGeometry(DluRect(7, 21, 186, 11));
    m_count->setGeometry(DluRect(7, 37, 186, 12));
}

CQX_JournalPostDlg::~CQX_JournalPostDlg()
{
    // Joining here keeps the worker from ever outliving the object it uses.
    if (m_worker.joinable())
        m_worker.join();
}

BOOL CQX_JournalPostDlg::OnInitDialog()
{
    setWindowIcon(qx::ui::ProgramIcon());
    setWindowTitle(QStringLiteral("VelaBroker 시스템 로그 전송"));
    m_folder = GFGetRegString(kRegKeyInfo, "EXEPATH");
    if (m_folder.empty())
        m_folder = kFallbackFolder;
    m_folder = qx::NativePath(m_folder);
    // m_folder is never empty at this point because of the fallback, and the trailing slash lets
    // m_folder + "LOG" and m_folder + name form paths.
    if (m_folder.back() != '/')
        m_folder += '/';
    m_archiveName.clear();
    m_result = -1;
    m_connectPolls = 0;
    m_position = m_size = 0;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_count->clear();
    m_message->setText(QStringLiteral("인터넷 연결 상태를 확인 중 입니다."));
    // With kConnectPolls at 60, about a minute of failed checks makes the upload give up.
    SetTimer(kConnectTimer, 1000);
    return TRUE;
}

void CQX_JournalPostDlg::OnTimer(UINT id)
{
    if (id == kEndTimer) {
        KillTimer(kEndTimer);
        EndDialog(IDOK);
        return;
    }
    if (id != kConnectTimer) {
        CDialog::OnTimer(id);
        return;
    }
    if (qx::TestInternetConnection()) {
        KillTimer(kConnectTimer);
        m_connectPolls = 0;
        // The start is posted, so the worker is launched from the message loop after this handler
        // returns.
        PostMessage(WM_UPLOAD_START);
        return;
    }
    // Example: on the 60th failed check, failure is posted without any worker; m_archiveName is
    // empty, so nothing is deleted.
    if (++m_connectPolls >= kConnectPolls) {
        KillTimer(kConnectTimer);
        m_connectPolls = 0;
        PostMessage(WM_UPLOAD_END, 0);
    }
}

LRESULT CQX_JournalPostDlg::OnUploadStart(WPARAM, LPARAM)
{
    // A second start message while a worker exists is ignored.
    if (m_worker.joinable())
        return 0;
    try {
        m_worker = std::thread([this] { RunUpload(); });
    } catch (...) {
        PostMessage(WM_UPLOAD_END, 0);
    }
    return 0;
}

void CQX_JournalPostDlg::RunUpload()
{
    SetMessageText(QStringLiteral("시스템 로그 전송을 준비 중 입니다."));
    const std::string logDir = m_folder + "LOG";
    struct stat st{};
    // A missing LOG folder, a LOG that is not a folder, or a folder with no log files ends as
    // failure with nothing uploaded.
    if (stat(logDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !HasLogFiles(logDir)) {
        PostMessage(WM_UPLOAD_END, 0);
        return;
    }
    const std::string name = LogArchiveName(GFGetRegString(kRegKeyInfo, "LOG_TID"));
    if (!MakeLogArchive(logDir, m_folder + name)) {
        PostMessage(WM_UPLOAD_END, 0);
        return;
    }
    {
        // The name is stored only once the archive exists, so OnUploadEnd deletes only a file that
        // this run created.
        std::lock_guard lock(m_lock);
        m_archiveName = name;
    }
    PostMessage(WM_UPLOAD_END, UploadLogArchive());
}

int CQX_JournalPostDlg::UploadLogArchive()
{
    // The reporter is this dialog, so the transfer callbacks below run on the worker.
    return FileUploadAttempts(m_folder + m_archiveName, kUploadAttempts, kUploadPauseMs, this);
}

LRESULT CQX_JournalPostDlg::OnUploadEnd(WPARAM w, LPARAM)
{
    // The join comes first, so the worker no longer touches m_archiveName or the file.
    if (m_worker.joinable())
        m_worker.join();
    if (!m_archiveName.empty()) {
        const std::string path = m_folder + m_archiveName;
        if (access(path.c_str(), F_OK) == 0) {
            unlink(path.c_str());
            qx::SleepMs(kFileStepPauseMs);
        }
    }
    // Any wParam other than 1 counts as failure; a result of 0 or more also makes OnRefresh ignore
    // late refreshes, which would otherwise overwrite this text.
    m_result = w == 1 ? 1 : 0;
    m_message->setText(w == 1 ? QStringLiteral("로그 전송 완료. 잠시만 기다려 주십시오.")
                              : QStringLiteral("로그 전송 실패. 잠시만 기다려 주십시오."));
    // a timer, not a sleep: the result text gets drawn while it waits
    SetTimer(kEndTimer, kResultShowMs);
    return 0;
}

void CQX_JournalPostDlg::OnClose()
{
    // no system menu: a close request is not the operator's way out of a running upload
}

void CQX_JournalPostDlg::OnRunEnd()
{
    if (m_worker.joinable())
        m_worker.join();
    // The worker is joined before the base class ends the run.
    CDialog::OnRunEnd();
}

bool CQX_JournalPostDlg::PreTranslateKey(const QKeyEvent& key)
{
    // Return, Enter and Escape are swallowed, so the keyboard cannot end the dialog during the
    // upload.
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Escape)
        return true;
    return CDialog::PreTranslateKey(key);
}

void CQX_JournalPostDlg::SetMessageText(const QString& text)
{
    {
        std::lock_guard lock(m_lock);
        m_shownMessage = text;
    }
    PostMessage(kMsgRefresh);
}

LRESULT CQX_JournalPostDlg::OnRefresh(WPARAM, LPARAM)
{
    std::lock_guard lock(m_lock);
    if (m_result >= 0)
        return 0;
    m_message->setText(m_shownMessage);
    // QProgressBar takes int, so sizes above INT_MAX are clamped. Example: size 5000 and position
    // 1250 give range 0 to 5000, value 1250 and the text "1250 / 5000"; size 0 gives range 0 to
    // 100.
    const int max = static_cast<int>(std::min<long long>(m_size, INT_MAX));
    m_progress->setRange(0, max > 0 ? max : 100);
    m_progress->setValue(static_cast<int>(std::min<long long>(m_position, max)));
    if (m_size > 0)
        m_count->setText(QString::asprintf("%lld / %lld", m_position, m_size));
    return 0;
}

void CQX_JournalPostDlg::OnBeforeTransfer(long long size)
{
    {
        std::lock_guard lock(m_lock);
        m_size = size;
        m_position = 0;
    }
    PostMessage(kMsgRefresh);
}

void CQX_JournalPostDlg::OnTransferBytes(long long count)
{
    {
        std::lock_guard lock(m_lock);
        m_shownMessage = QStringLiteral("로그 파일을 업로드 중 입니다.");
        // Example: with size 1000 and position 900, a count of 300 stops at 1000, so the position
        // never passes the announced size.
        m_position = std::min(m_position + count, m_size);
    }
    PostMessage(kMsgRefresh);
}

void CQX_JournalPostDlg::OnAfterTransfer()
{
    // Nothing changes here; the refresh only redraws the final values.
    PostMessage(kMsgRefresh);
}

int CQX_JournalPostApp::InitInstance()
{
    // A second instance ends silently with 0.
    if (m_instance.Acquire(kJournalPostMutex) != qx::NamedMutex::Result::Acquired)
        return 0;
    CQX_JournalPostDlg dlg;
    dlg.DoModal();
    return 0;
}
