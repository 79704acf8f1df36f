/*
 * Runs the autostart enrollment dialog in a test root whose XDG config directories and PATH are
 * redirected, with a pkexec script first on PATH that logs each call and can refuse. For each
 * combination of option, existing entries and refusal, the table test checks which desktop entries
 * exist afterwards, which message box appeared, the dialog's result and whether removal was asked
 * for. Message boxes are answered at once from the test queue and recorded. Other tests check the
 * written entry's text and its validity, and that a second start ends at once while the named
 * mutex is held.
 */
#include "platform/Cp949.h"
#include "shared/ui/StdMessageBox.h"
#include "support/jobenroll/JobEnrollDlg.h"
#include "tests/fixtures/TestEnv.h"

#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The expected text of the box when no user entry exists, compared against the recorded CP949
// message after conversion.
const QString kWarning = QStringLiteral("시작프로그램에 VelaBroker이 등록되어 있지 않습니다.\n") +
                         QStringLiteral("자동 실행을 위해 수작업으로 시작프로그램에 바로가기를 생성하십시오!");
const QString kFailure = QStringLiteral("자동실행 설정에 실패하였습니다.");

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A stand-in for pkexec first on PATH: runs the command it is given, or refuses when the file
// "refuse" exists beside it; each call is recorded.
class EnrollEnv
{
public:
    EnrollEnv()
    {
        const std::string root = qx::test::Root();
        m_bin = root + "/bin";
        fs::create_directories(m_bin);
        // The script appends its arguments to calls, exits with 126 when the refuse file exists,
        // and otherwise runs the command as the test user.
        std::ofstream(m_bin + "/pkexec") << "#!/bin/sh\n"
                                         << "echo \"$@\" >> '" << m_bin << "/calls'\n"
                                         << "[ -e '" << m_bin << "/refuse' ] && exit 126\n"
                                         << "exec \"$@\"\n";
        chmod((m_bin + "/pkexec").c_str(), 0755);
        setenv("PATH", (m_bin + ":" + std::getenv("PATH")).c_str(), 1);
        // The first directory of XDG_CONFIG_DIRS is where the system autostart entry goes, as the
        // test of AutostartTaskPath below confirms.
        setenv("XDG_CONFIG_DIRS", (root + "/xdg-sys:" + root + "/xdg-other").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/xdg-user").c_str(), 1);
        CStdMessageBox::ClearForTest();
    }
    ~EnrollEnv() { CStdMessageBox::ClearForTest(); }
    void Refuse(bool refuse)
    {
        if (refuse)
            std::ofstream(m_bin + "/refuse") << "";
        else
            fs::remove(m_bin + "/refuse");
    }
    std::string Calls() const { return ReadFile(m_bin + "/calls"); }
    // Removes the call log so that each row's Calls shows only that row's calls.
    void ClearCalls() const { fs::remove(m_bin + "/calls"); }

private:
    std::string m_bin;
};

// Runs the dialog, picks `index` and presses "마침"; a dialog left open ends with 99.
int RunFinish(CPexonJobEnrollDlg& dlg, int index)
{
    // A zero-time timer runs the choice and the button press inside the dialog's own loop, once
    // DoModal has started it.
    QTimer::singleShot(0, &dlg, [&] {
        dlg.Combo()->setCurrentIndex(index);
        dlg.OnBnClickedFinish();
        // a dialog that stayed open is ended here; an ended one has left its loop by then
        QTimer::singleShot(300, &dlg, [&] {
            if (dlg.IsRunning())
                dlg.EndDialog(99);
        });
    });
    return dlg.DoModal();
}

} // namespace

TEST(JobEnroll, AutostartTable)
{
    EnrollEnv env;
    const std::string task = AutostartTaskPath();
    const std::string user = AutostartShortcutPath();
    EXPECT_EQ(task, qx::test::Root() + "/xdg-sys/autostart/VelaBroker.desktop");
    EXPECT_EQ(user, qx::test::Root() + "/xdg-user/autostart/VelaBroker.desktop");
    // The columns give the chosen option, whether a user entry and a system entry exist
    // beforehand, whether privileged calls are refused, the expected entries afterwards, the
    // expected box text and the dialog's result, where 99 means the dialog stayed open.
    struct Row
    {
        const char* name;
        int index;
        bool userEntry;
        bool taskBefore;
        bool refuse;
        bool taskAfter;
        bool userAfter;
        QString box; // empty: none
        int result;
    } rows[] = {
        {"system, fresh", 0, false, false, false, true, false, QString(), IDOK},
        {"system replaces both", 0, true, true, false, true, false, QString(), IDOK},
        {"system refused", 0, false, false, true, false, false, kFailure, 99},
        {"system refused removal", 0, false, true, true, true, false, kFailure, 99},
        {"user entry present", 1, true, true, false, false, true, QString(), IDOK},
        {"user entry missing", 1, false, false, false, false, false, kWarning, IDOK},
        {"user, removal refused", 1, true, true, true, true, true, kFailure, 99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from no entries, no refusal, an empty call log and no recorded boxes, so
        // nothing carries over from the row before.
        fs::remove(task);
        fs::remove(user);
        env.Refuse(false);
        env.ClearCalls();
        CStdMessageBox::ClearForTest();
        if (row.taskBefore) {
            fs::create_directories(fs::path(task).parent_path());
            std::ofstream(task) << "[Desktop Entry]\nName=old\n";
        }
        if (row.userEntry) {
            fs::create_directories(fs::path(user).parent_path());
            std::ofstream(user) << "[Desktop Entry]\nName=mine\n";
        }
        // Refusal is switched on only after the entries are written, which the test does directly
        // and not through pkexec.
        env.Refuse(row.refuse);
        // One queued IDOK answers the single box a row can show, so that box returns at once and
        // is recorded.
        CStdMessageBox::SetNextAnswerForTest(IDOK);
        CPexonJobEnrollDlg dlg;
        EXPECT_EQ(RunFinish(dlg, row.index), row.result);
        EXPECT_EQ(fs::exists(task), row.taskAfter);
        EXPECT_EQ(fs::exists(user), row.userAfter);
        const auto shown = CStdMessageBox::ShownForTest();
        if (!row.box.isEmpty()) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(qx::Cp949ToQString(shown[0].message), row.box);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        // removal only when an entry exists; nothing touches /etc
        EXPECT_EQ(env.Calls().find("/usr/bin/rm") != std::string::npos, row.taskBefore);
        EXPECT_EQ(env.Calls().find("/etc"), std::string::npos);
        if (row.taskAfter && !row.refuse) {
            struct stat st{};
            ASSERT_EQ(stat(task.c_str(), &st), 0);
            // A written system entry must be readable by everyone but writable only by its owner.
            EXPECT_EQ(st.st_mode & 0777, 0644u);
        }
    }
}

TEST(JobEnroll, EntryPassesValidatorAndNamesTheHomeInstallation)
{
    EnrollEnv env;
    // A space and a dollar sign in HOME test the quoting of the Exec line; the expected text has
    // two backslashes before the dollar sign.
    const std::string home = qx::test::Root() + "/home with blank $x";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    const std::string other = "/opt/elsewhere/";
    // An install directory set elsewhere must not change the entry: Exec is still expected to name
    // the program under HOME.
    setenv("QX_INSTALL_DIR", other.c_str(), 1);
    CPexonJobEnrollDlg dlg;
    ASSERT_EQ(RunFinish(dlg, 0), IDOK);
    const std::string text = ReadFile(AutostartTaskPath());
    EXPECT_NE(text.find("Name=VelaBroker start up\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"" + qx::test::Root() + "/home with blank \\\\$x/Pexon/QXVelaBroker\"\n"),
              std::string::npos)
        << text;
    QProcess validate;
    // Runs the external desktop-file-validate tool on the written entry, allowing it 30 seconds.
    validate.start("desktop-file-validate", {QString::fromStdString(AutostartTaskPath())});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
    const QImage shot = dlg.grab().toImage();
    // The dialog is expected to keep a fixed 420 by 230 size.
    EXPECT_EQ(shot.size(), QSize(420, 230));
    EXPECT_TRUE(shot.save(QStringLiteral(QX_SCREENSHOT_DIR "/jobenroll.png")));
}

TEST(JobEnroll, SecondStartEndsSilently)
{
    // This test holds the mutex, so the app's own attempt to acquire it fails and InitInstance
    // returns 0.
    qx::NamedMutex held;
    ASSERT_EQ(held.Acquire(kJobEnrollMutex), qx::NamedMutex::Result::Acquired);
    CPexonJobEnrollApp app;
    EXPECT_EQ(app.InitInstance(), 0);
}
