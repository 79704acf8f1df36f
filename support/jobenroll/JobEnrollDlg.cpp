/*
 * Lets the operator choose once how the main program starts at logon. Finish reads the combo.
 * Index 0 deletes the user autostart entry, and RegisterAutostart then removes any system entry
 * and installs a new one through pkexec. Any other index also removes the system entry, then only
 * checks that the user entry exists and warns if it does not. The system entry is first written to
 * a private temporary folder and copied into place by install, and the temporary files are then
 * removed. Each elevated step blocks the UI thread until pkexec ends.
 */
#include "support/jobenroll/JobEnrollDlg.h"

#include "platform/Cp949.h"
#include "platform/Paths.h"
#include "shared/ui/Resources.h"
#include "shared/ui/StdMessageBox.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kEntryName = "VelaBroker.desktop";
constexpr const char* kInstall = "/usr/bin/install";
constexpr const char* kRemove = "/usr/bin/rm";

// The message box takes CP949 text, so the Qt string is converted; the box has only the OK button.
void ShowEnrollBox(const QString& text)
{
    CStdMessageBox::Show(qx::QStringToCp949(text));
}

bool Exists(const std::string& path)
{
    struct stat st{};
    // lstat counts a link itself, even a dangling one, as existing, so a broken link at the task
    // path still gets removed.
    return lstat(path.c_str(), &st) == 0;
}

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give the fallback.
    return value && *value ? value : fallback;
}

// Writes the entry to a private temporary file (mode 0600 in a 0700 folder); its path, or "".
std::string WritePrivateEntry(std::string& folder)
{
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, so the template
    // must be a writable array.
    char dirTemplate[] = "/tmp/velabroker-entry-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir)
        return {};
    folder = dir;
    const std::string path = folder + "/" + kEntryName;
    // O_EXCL refuses any existing file or link at the path, so the entry is always a new file in
    // the new folder.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const std::string text = AutostartTaskText();
    // A short write counts as a failure; the descriptor is still closed before the result is
    // returned.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok ? path : std::string();
}

} // namespace

std::string AutostartTaskPath()
{
    // the first absolute folder of $XDG_CONFIG_DIRS
    const std::string dirs = EnvOr("XDG_CONFIG_DIRS", "/etc/xdg");
    std::string first;
    size_t pos = 0;
    // Example: "rel:/opt/xdg/:/etc/xdg" skips the relative "rel" and picks "/opt/xdg/", which is
    // trimmed to "/opt/xdg" below.
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string part = dirs.substr(pos, end - pos);
        if (!part.empty() && part[0] == '/') {
            first = part;
            break;
        }
        pos = end + 1;
    }
    // If no part is absolute, for example "a:b", the default folder is used.
    if (first.empty())
        first = "/etc/xdg";
    // The size > 1 check keeps a bare "/" intact, while "/opt/xdg//" becomes "/opt/xdg".
    while (first.size() > 1 && first.back() == '/')
        first.pop_back();
    return first + "/autostart/" + kEntryName;
}

std::string AutostartShortcutPath()
{
    std::string home = qx::HomeDir();
    std::string config = EnvOr("XDG_CONFIG_HOME", home + ".config");
    while (config.size() > 1 && config.back() == '/')
        config.pop_back();
    return config + "/autostart/" + kEntryName;
}

// Example: a$b%c becomes "a\$b%%c" inside quotes after the first pass, and "a\\$b%%c" inside
// quotes after the second.
std::string QuoteExecArgument(const std::string& path)
{
    // inside the quotes '"', '`', '$' and '\' take a backslash; '%' is doubled (field codes)
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // the value is a string of the key file: its backslashes are escaped once more
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

std::string AutostartTaskText()
{
    // the entry always names the registering user's fixed installation, whatever EXEPATH says
    const std::string program = qx::HomeDir() + "Pexon/QXVelaBroker";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=VelaBroker start up\n"
           "Exec=" +
           QuoteExecArgument(program) +
           "\n"
           "Terminal=false\n";
}

bool RunElevated(const std::vector<std::string>& command)
{
    // Without pkexec on PATH the step fails, so nothing is ever run without elevation.
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return false;
    QStringList args;
    for (const std::string& part : command)
        args << QString::fromStdString(part);
    QProcess process;
    process.setProgram(pkexec);
    process.setArguments(args);
    // Output from pkexec and from the command goes to this program's own stdout and stderr and is
    // not captured.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    // the operator may take long over the consent prompt: wait for the step's end
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return false;
    // A crash or a nonzero exit, which includes a refused or cancelled consent, counts as failure.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool RegisterAutostart(int index, bool& warning)
{
    warning = false;
    const std::string task = AutostartTaskPath();
    // the removal runs to its end before anything is created
    if (Exists(task) && !RunElevated({kRemove, "-f", task}))
        return false;
    if (index == 0) {
        std::string folder;
        const std::string entry = WritePrivateEntry(folder);
        // install -D creates a missing autostart folder, and mode 0644 lets every session read the
        // entry.
        const bool ok = !entry.empty() && RunElevated({kInstall, "-D", "-m", "0644", entry, task});
        // The temporary file and folder are removed whether install succeeded or not.
        if (!entry.empty())
            unlink(entry.c_str());
        if (!folder.empty())
            rmdir(folder.c_str());
        return ok;
    }
    // Other indexes install nothing; the system entry removed above stays removed, and the caller
    // is told when the user entry is missing.
    warning = !Exists(AutostartShortcutPath());
    return true;
}

CPexonJobEnrollDlg::CPexonJobEnrollDlg(QWidget* parent) : CDialog(parent)
{
    setFixedSize(420, 230);
    SetPlacement(Placement::CentreOnScreen);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setGeometry(16, 12, 388, 110);
    auto* group = new QGroupBox(this);
    group->setGeometry(16, 126, 388, 52);
    auto* label = new QLabel(QStringLiteral("VelaBroker을"), this);
    label->setGeometry(30, 142, 90, 24);
    m_combo = new QComboBox(this);
    m_combo->setGeometry(124, 142, 260, 24);
    m_finish = new QPushButton(QStringLiteral("마침"), this);
    m_finish->setGeometry(314, 190, 90, 28);
    // m_finish is the context object, so the connection ends when the button is destroyed.
    QObject::connect(m_finish, &QPushButton::clicked, m_finish, [this] { OnBnClickedFinish(); });
}

BOOL CPexonJobEnrollDlg::OnInitDialog()
{
    setWindowIcon(qx::ui::ProgramIcon());
    setWindowTitle(QStringLiteral("VelaBroker 실행 권한 선택"));
    m_text->setText(QStringLiteral("VelaBroker이 부팅 시 자동 실행될 때, 어떠한 권한으로 실행될 지 선택합니다.\n\n") +
                    QStringLiteral("연동하는 POS/KIOSK 프로그램과 동일한 권한으로 설정하여 주시기 바랍니다.\n") +
                    QStringLiteral("이 작업은 프로그램 최초 설치 시 1회만 필요한 작업입니다.\n"));
    m_combo->clear();
    m_combo->addItem(QStringLiteral("관리자 권한으로 자동실행"));
    m_combo->addItem(QStringLiteral("일반 권한으로 자동실행"));
    m_combo->setCurrentIndex(0);
    return TRUE;
}

void CPexonJobEnrollDlg::OnBnClickedFinish()
{
    const int k = m_combo->currentIndex();
    // An empty combo gives -1, and the click then does nothing.
    if (k < 0)
        return;
    bool ok = true;
    if (k == 0) {
        // the user entry would override the system entry
        const std::string shortcut = AutostartShortcutPath();
        // An entry that is already missing counts as success; any other unlink error stops before
        // any elevated step runs.
        ok = unlink(shortcut.c_str()) == 0 || errno == ENOENT;
    }
    bool warning = false;
    if (ok)
        ok = RegisterAutostart(k, warning);
    // On failure the dialog stays open, so the operator can try again.
    if (!ok) {
        ShowEnrollBox(QStringLiteral("자동실행 설정에 실패하였습니다."));
        return;
    }
    if (warning)
        ShowEnrollBox(QStringLiteral("시작프로그램에 VelaBroker이 등록되어 있지 않습니다.\n") +
                      QStringLiteral("자동 실행을 위해 수작업으로 시작프로그램에 바로가기를 생성하십시오!"));
    // The dialog closes only after success, and only once the modal warning box has been closed.
    EndDialog(IDOK);
}

int CPexonJobEnrollApp::InitInstance()
{
    // Any result other than Acquired ends with 0 and shows no dialog.
    if (m_instance.Acquire(kJobEnrollMutex) != qx::NamedMutex::Result::Acquired)
        return 0;
    CPexonJobEnrollDlg dlg;
    dlg.DoModal();
    return 0;
}
