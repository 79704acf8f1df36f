// The updater's run in this process: the window on the update engine against the FTP fixture, with
// the box seam answering, scaled time, a stub main program recording restarts and a test window as
// the main program's SHANDLE.
#include "platform/Connection.h"
#include "platform/CpLiteral.h"
#include "platform/Window.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/StdMessageBox.h"
#include "support/updater/BrokerUpdateApp.h"
#include "support/updater/BrokerUpdateDlg.h"
#include "support/updater/NoticeDlg.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tests/support/updater/UpdaterSupport.h"

#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace updatertest;
using qx::test::FtpServer;

namespace {

// Copies the view's bytes unchanged into a std::string, so a _cp literal can be compared directly
// with the message strings that the box seam records.
std::string Cp(std::string_view cp949)
{
    return std::string(cp949);
}

// The main program's window as the updater's check mode reaches it.
class MainWindowStub : public CWnd
{
public:
    // Each delivery of WM_VELABROKER_MSG_ETC is appended to received as a (wParam, lParam) pair,
    // in arrival order, and is answered with 1. A check run with AUTOUPD set to 1, for example,
    // leaves {1000, 1}.
    MainWindowStub()
    {
        MapMessage(CBrokerUpdateDlg::WM_VELABROKER_MSG_ETC, [this](WPARAM w, LPARAM l) {
            received.emplace_back(static_cast<int>(w), static_cast<int>(l));
            return 1;
        });
    }
    // The stub never clears this list, so each test row clears it before its run. Otherwise a row
    // would also see the messages that earlier rows received.
    std::vector<std::pair<int, int>> received;
};

// Holds what one Run observed. result stays -1 unless DoModal returned, and boxes keeps the shown
// messages in the order they were shown. restarts is read only in update mode, and chkdate is read
// after the window is gone.
struct RunResult
{
    int result = -1;
    std::vector<std::string> boxes;
    std::vector<std::pair<int, int>> toMain;
    std::string restarts;
    std::string chkdate;
};

class UpdaterRunTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        setenv("QX_TIME_SCALE", "0.2", 1); // FTP time-outs stay at 2 s
        setenv("QX_TEST_ONLINE", "1", 1);
        // The box seam's record and queued answers outlive a test, so they are reset here and in
        // TearDown. Otherwise boxes from another test would show up in r.boxes.
        CStdMessageBox::ClearForTest();
        m_install.InstallStubMain();
        m_key = qx::test::InventedUpdateKeyHex();
        // Publishes the stub's window as the main program's handle, so messages sent in check mode
        // land in m_main.received. m_main is a member, so it is built before SetUp runs.
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", m_main.GetSafeHwnd(), 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "AUTOUPD", 1, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "DISPTIME", 1, 1);
        m_plain = qx::test::Root() + "/plain";
        fs::create_directories(m_plain);
    }
    void TearDown() override { CStdMessageBox::ClearForTest(); }

    // Provision runs after Start because it is given the running server. With rightPassword false,
    // the logon is refused, which is what the LogonRefused and stop-question rows rely on.
    void StartServer(const QStringList& options = {}, bool rightPassword = true)
    {
        ASSERT_TRUE(m_server.Start(options));
        m_install.Provision(m_server, m_key, rightPassword);
    }

    // The served set: (name, bytes, VERSION) and change notes.
    void ServeSet(const std::vector<std::tuple<std::string, std::string, std::string>>& files,
                  const std::vector<std::string>& notes = {"Notes"})
    {
        // Each file's bytes are written under m_plain, and the set is then built from those paths
        // with m_key into the served folder. Serving the same name again overwrites the earlier
        // plain copy.
        std::vector<qx::test::UpdateSetFile> set;
        for (const auto& [name, bytes, version] : files) {
            const std::string path = m_plain + "/" + name;
            WriteFile(path, bytes);
            set.push_back({name, path, version});
        }
        std::string error;
        ASSERT_TRUE(qx::test::BuildUpdateSet(m_key, m_server.RootDir() + "/" + kServedFolder, set, notes, &error))
            << error;
    }
    // A set with one new data file and the main program's entry.
    void ServeNewFile(const std::string& bytes = "new data\n")
    {
        // Serves notice.dat with version 1 next to a main program entry at D.03.025. Tests expect
        // notice.dat to be installed in update mode and only announced in check mode.
        ServeSet({{"notice.dat", bytes, "1"}, {"QXVelaBroker", "#!/bin/sh\n", "D.03.025"}});
    }

    // Runs the updater's window; `during` is called once it runs.
    RunResult Run(int mode, const std::function<void(CBrokerUpdateDlg&)>& during = {})
    {
        RunResult r;
        {
            // The window lives in its own scope, so it is destroyed before the box record, the
            // messages and CHKDATE are read.
            CBrokerUpdateDlg dlg(mode, false, "D.03");
            // The zero-delay timer fires only once DoModal's loop is running, so `during` sees a
            // live window.
            if (during)
                QTimer::singleShot(0, &dlg, [&] { during(dlg); });
            r.result = dlg.DoModal();
            // Shutdown follows DoModal before the window is destroyed.
            dlg.Shutdown();
        }
        for (const auto& shown : CStdMessageBox::ShownForTest())
            r.boxes.push_back(shown.message);
        r.toMain = m_main.received;
        r.chkdate = GFGetRegString(kRegKeyInfo, "CHKDATE");
        // Only update mode restarts the main program, so only then does Run wait for the stub's
        // restart record. The check tests instead expect the record file to be absent.
        if (mode == 1)
            r.restarts = WaitForContent(m_install.Restarts());
        return r;
    }

    // Clicks the stop button once the condition holds (polled on the UI thread).
    static void StopWhen(CBrokerUpdateDlg& dlg, std::function<bool()> when)
    {
        // The timer is parented to the window, so it goes away with it. It is stopped before the
        // click, so the stop button is clicked once even if `when` stays true. `when` is captured
        // by value because the caller's function object may be a temporary.
        auto* poll = new QTimer(&dlg);
        QObject::connect(poll, &QTimer::timeout, &dlg, [&dlg, poll, when] {
            if (when()) {
                poll->stop();
                dlg.StopButton()->click();
            }
        });
        // It polls every 5 ms on the UI thread, so the condition is read between the window's own
        // events.
        poll->start(5);
    }

    Installation m_install;
    FtpServer m_server;
    MainWindowStub m_main;
    std::string m_key;
    std::string m_plain;
};

TEST_F(UpdaterRunTest, AFailureAtEachStepShowsItsBoxesAndStillEndsTheRun)
{
    struct Row
    {
        const char* name;
        QStringList serverOptions;
        bool rightPassword;
        std::function<void(UpdaterRunTest&)> prepare;
        std::vector<std::string> updateBoxes;
        std::vector<std::string> checkBoxes;
    };
    // The update rows and check rows differ after the logon: check mode expects no box for a bad
    // description, for everything current, or for nothing to download.
    const Row rows[] = {
        {"WorkFolderBlocked", {}, true,
         [](UpdaterRunTest& t) { WriteFile(t.m_install.Dir() / "backup", "in the way\n"); },
         {"CreateDirectory failed[17]"}, {"CreateDirectory failed[17]"}},
        {"LogonRefused", {}, false, [](UpdaterRunTest& t) { t.ServeNewFile(); },
         {"Login failed", "FileDownload failed 1"}, {"Login failed", "FileDownload failed 1"}},
        {"NoDescriptionServed", {}, true, [](UpdaterRunTest&) {},
         {"FileDownload failed", "FileDownload failed 1"}, {"FileDownload failed", "FileDownload failed 1"}},
        {"NoFileInDescription", {}, true,
         [](UpdaterRunTest& t) { t.m_server.Serve(std::string(kServedFolder) + "/version.ini", "[COUNT]\r\nFILE_COUNT=0\r\n"); },
         {Cp("버전 정보 수신 오류"_cp)}, {}},
        {"EverythingCurrent", {}, true,
         [](UpdaterRunTest& t) {
             // The installed tool.bin carries a version block, and the served entry names
             // D.03.024. The row expects the box for everything being current.
             fs::copy_file(QX_VERSIONED_PROGRAM, t.m_install.Dir() / "tool.bin");
             t.ServeSet({{"tool.bin", "x", "D.03.024"}});
         },
         {Cp("최신 버전을 사용 중 입니다."_cp)}, {}},
        {"NothingToDownload", {}, true,
         [](UpdaterRunTest& t) {
             // shop.dat has no version block, and its served version is 1. This row expects the
             // box saying there is nothing to download.
             WriteFile(t.m_install.Dir() / "shop.dat", "no version block\n");
             t.ServeSet({{"shop.dat", "y", "1"}});
         },
         {Cp("다운로드 할 파일이 존재하지 않습니다."_cp)}, {}},
    };
    // Every row runs first in update mode (1) and then in check mode (0).
    for (int mode : {1, 0}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (mode ? " update" : " check"));
            // Each row gets a fresh installation, so a leftover such as the file blocking backup
            // cannot leak into the next row.
            fs::remove_all(m_install.Dir());
            m_install.InstallStubMain();
            CStdMessageBox::ClearForTest();
            // Four OK answers are queued, more than the two boxes any row expects, so no box is
            // left waiting for an answer.
            for (int i = 0; i < 4; ++i)
                CStdMessageBox::SetNextAnswerForTest(IDOK);
            // Starting from 19000101 means the later comparison with Today() shows that the run
            // wrote CHKDATE even after a failure.
            GFSetRegString(REG_SZ, kRegKeyInfo, "CHKDATE", "19000101", 8, 1);
            m_main.received.clear();
            StartServer(row.serverOptions, row.rightPassword);
            // Removes what the previous row served under POS. NoDescriptionServed then finds no
            // description at all.
            fs::remove_all(m_server.RootDir() + "/POS");
            row.prepare(*this);
            const RunResult r = Run(mode);
            EXPECT_EQ(r.result, IDOK);
            EXPECT_EQ(r.boxes, mode ? row.updateBoxes : row.checkBoxes);
            EXPECT_EQ(r.chkdate, Today());
            // On each failure, update mode still restarts the main program once and sends it
            // nothing. Check mode sends the single (0, 0) message.
            if (mode == 1) {
                EXPECT_EQ(r.restarts, "PXNUPD\n");
                EXPECT_TRUE(r.toMain.empty());
            } else {
                EXPECT_EQ(r.toMain, (std::vector<std::pair<int, int>>{{0, 0}}));
            }
        }
    }
}

TEST_F(UpdaterRunTest, AFailedDownloadOrCheckOfAQueuedFileInstallsNothing)
{
    struct Row
    {
        const char* name;
        QStringList serverOptions;
        bool corrupt;
        std::string box;
    };
    const Row rows[] = {
        {"DownloadFails", {"--missing", "notice.dat"}, false, "FileDownload failed"},
        {"CheckFails", {}, true, "CheckFileIntegrity failed"},
    };
    // Each row installs nothing, still restarts the main program, and leaves the backup work
    // folder empty.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_install.Dir());
        m_install.InstallStubMain();
        CStdMessageBox::ClearForTest();
        CStdMessageBox::SetNextAnswerForTest(IDOK);
        StartServer(row.serverOptions);
        ServeNewFile();
        // Replaces the built notice.dat with 32 'z' bytes after the set is built, so the download
        // succeeds but the integrity check fails.
        if (row.corrupt)
            m_server.Serve(std::string(kServedFolder) + "/notice.dat", std::string(32, 'z'));
        const RunResult r = Run(1);
        EXPECT_EQ(r.boxes, std::vector<std::string>{row.box});
        EXPECT_FALSE(fs::exists(m_install.Dir() / "notice.dat"));
        EXPECT_EQ(r.restarts, "PXNUPD\n");
        // the work folder is cleaned
        EXPECT_TRUE(fs::is_empty(m_install.Dir() / "backup"));
    }
}

// The successful update: no box, the new bytes in place, one restart, no message to the main
// program and CHKDATE set to today.
TEST_F(UpdaterRunTest, AnUpdateInstallsWithoutABoxAndRestartsTheMainProgram)
{
    StartServer();
    ServeNewFile("the new notice\n");
    const RunResult r = Run(1);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_EQ(ReadFile(m_install.Dir() / "notice.dat"), "the new notice\n");
    EXPECT_EQ(r.restarts, "PXNUPD\n");
    EXPECT_EQ(r.chkdate, Today());
    EXPECT_TRUE(r.toMain.empty());
}

TEST_F(UpdaterRunTest, TheCheckTellsTheMainProgramTheNoticesAnswer)
{
    struct Row
    {
        int autoUpdate;
        std::pair<int, int> expected;
    };
    // Check mode sends 1000 together with the AUTOUPD value, so 1 leads to {1000, 1} and 0 to
    // {1000, 0}. Neither case downloads or restarts.
    for (const Row& row : {Row{1, {1000, 1}}, Row{0, {1000, 0}}}) {
        SCOPED_TRACE(row.autoUpdate);
        m_main.received.clear();
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "AUTOUPD", row.autoUpdate, 1);
        StartServer();
        ServeNewFile();
        const RunResult r = Run(0);
        EXPECT_TRUE(r.boxes.empty());
        EXPECT_EQ(r.toMain, (std::vector<std::pair<int, int>>{row.expected}));
        EXPECT_FALSE(fs::exists(m_install.Dir() / "notice.dat"));
        EXPECT_FALSE(fs::exists(m_install.Restarts()));
        EXPECT_EQ(r.chkdate, Today());
    }
}

TEST_F(UpdaterRunTest, WithoutConnectionOrMainWindowTheRunEndsQuietly)
{
    struct Row
    {
        const char* name;
        const char* online;
        bool mainWindow;
        int mode;
        std::vector<std::pair<int, int>> toMain;
    };
    const Row rows[] = {
        {"NoConnectionCheck", "0", true, 0, {{0, 0}}},
        {"NoConnectionUpdate", "0", true, 1, {}},
        {"NoMainWindow", "1", false, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With QX_TEST_ONLINE at 0, the run finds no connection.
        setenv("QX_TEST_ONLINE", row.online, 1);
        m_main.received.clear();
        // The previous row's restart record is removed, so the expected empty restarts holds for
        // check mode.
        fs::remove(m_install.Restarts());
        // A SHANDLE of 0 leaves check mode with no window to tell, so no message arrives.
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", row.mainWindow ? m_main.GetSafeHwnd() : 0, 1);
        StartServer();
        // This is the same set as NothingToDownload, yet these rows expect no box at all.
        ServeSet({{"shop.dat", "y", "1"}});
        WriteFile(m_install.Dir() / "shop.dat", "no version block\n");
        const RunResult r = Run(row.mode);
        EXPECT_TRUE(r.boxes.empty());
        EXPECT_EQ(r.toMain, row.toMain);
        EXPECT_EQ(r.chkdate, Today());
        EXPECT_EQ(r.restarts, row.mode == 1 ? "PXNUPD\n" : "");
    }
}

TEST_F(UpdaterRunTest, StopMidDownloadEndsOnceWithoutFurtherBoxes)
{
    // The throttled server and the 400000-byte file keep the download running long enough for the
    // stop to land mid-transfer.
    StartServer({"--throttle", "20000"});
    ServeNewFile(std::string(400000, 'd'));
    CStdMessageBox::SetNextAnswerForTest(IDOK); // the stop question
    const RunResult r = Run(1, [](CBrokerUpdateDlg& dlg) {
        // The check against a maximum above 100000 waits until the bar counts the large file, not
        // a small one.
        StopWhen(dlg, [&dlg] { return dlg.BytesBar()->value() > 0 && dlg.BytesBar()->maximum() > 100000; });
    });
    EXPECT_EQ(r.boxes, std::vector<std::string>{Cp("업데이트를 중단하시겠습니까?"_cp)});
    EXPECT_FALSE(fs::exists(m_install.Dir() / "notice.dat"));
    EXPECT_EQ(r.restarts, "PXNUPD\n");
    EXPECT_EQ(r.chkdate, Today());
    // A stopped run leaves no partial download behind in the work folder.
    EXPECT_TRUE(fs::is_empty(m_install.Dir() / "backup"));
}

TEST_F(UpdaterRunTest, ABoxAskedForWhileTheStopQuestionIsOpenWaitsForItsAnswer)
{
    struct Row
    {
        const char* name;
        bool cancel;
        std::vector<std::string> boxes;
    };
    const std::string question = Cp("업데이트를 중단하시겠습니까?"_cp);
    const Row rows[] = {
        {"CancelShowsItAfterwards", true, {question, "Login failed", "FileDownload failed 1"}},
        {"OkDropsIt", false, {question}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStdMessageBox::ClearForTest();
        fs::remove(m_install.Restarts());
        // The run stays offline until the posted code below sets it online. The worker can then
        // only reach the server while the stop question is open.
        setenv("QX_TEST_ONLINE", "0", 1); // the run starts only while the question is open
        StartServer({}, false);
        std::vector<std::string> whileOpen;
        const RunResult r = Run(1, [&](CBrokerUpdateDlg& dlg) {
            // This is posted before the stop click opens the question modally, so it runs inside
            // the question's event loop.
            QTimer::singleShot(0, &dlg, [&] {
                // inside the question's own run
                auto* box = qobject_cast<CStdMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                setenv("QX_TEST_ONLINE", "1", 1);
                // the worker's logon fails and it asks for its box; the box waits
                EXPECT_TRUE(qx::test::PumpUntil([&] { return m_server.Record().find("PASS") != std::string::npos; },
                                                20000));
                // Gives the worker time to ask for its box. The box must still be waiting, as the
                // whileOpen check shows.
                qx::test::PumpFor(500);
                for (const auto& shown : CStdMessageBox::ShownForTest())
                    whileOpen.push_back(shown.message);
                // There are two answers for the two boxes that the refused logon queues. Cancel
                // shows them, and OK drops them.
                CStdMessageBox::SetNextAnswerForTest(IDOK);
                CStdMessageBox::SetNextAnswerForTest(IDOK);
                (row.cancel ? box->CancelButton() : box->OkButton())->click();
            });
            dlg.StopButton()->click();
        });
        EXPECT_EQ(whileOpen, std::vector<std::string>{question});
        EXPECT_EQ(r.boxes, row.boxes);
        EXPECT_EQ(r.restarts, "PXNUPD\n");
    }
}

TEST_F(UpdaterRunTest, AStopDuringTheReplacementActsWhenItIsDone)
{
    StartServer();
    ServeSet({{"a.dat", "new a\n", "1"}, {"b.dat", "new b\n", "1"}, {"c.dat", "new c\n", "1"}});
    CStdMessageBox::SetNextAnswerForTest(IDOK);
    const RunResult r = Run(1, [](CBrokerUpdateDlg& dlg) {
        // The stop is clicked once the status shows files being replaced. All three files are
        // still replaced before the run ends.
        StopWhen(dlg, [&dlg] { return dlg.StatusControl()->text() == QStringLiteral("파일을 변경하고 있습니다"); });
    });
    EXPECT_EQ(r.boxes, std::vector<std::string>{Cp("업데이트를 중단하시겠습니까?"_cp)});
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(ReadFile(m_install.Dir() / (std::string(name) + ".dat")), "new " + std::string(name) + "\n");
    EXPECT_EQ(r.restarts, "PXNUPD\n");
}

TEST_F(UpdaterRunTest, ACloseRequestEndsAtOnceWithoutTheEndOfRun)
{
    struct Row
    {
        const char* name;
        const char* online;
        int mode;
    };
    const Row rows[] = {
        {"WaitingForConnection", "0", 0},
        {"MidDownload", "1", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setenv("QX_TEST_ONLINE", row.online, 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "CHKDATE", "19000101", 8, 1);
        m_main.received.clear();
        StartServer({"--throttle", "20000"});
        ServeNewFile(std::string(400000, 'd'));
        CBrokerUpdateDlg dlg(row.mode, false, "D.03");
        QTimer::singleShot(0, &dlg, [&] {
            // In update mode, the close waits until bytes have arrived, so it interrupts a
            // download. In check mode, it interrupts the wait for a connection.
            if (row.mode == 1)
                qx::test::PumpUntil([&] { return dlg.BytesBar()->value() > 0; }, 30000);
            uitest::PressKey(dlg, Qt::Key_F4, Qt::AltModifier);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        dlg.Shutdown();
        // Pumps a little longer, so a late box, message or restart would have time to appear
        // before the checks.
        qx::test::PumpFor(300);
        // CHKDATE keeps 19000101 because a closed run skips the end of run that writes it.
        EXPECT_EQ(GFGetRegString(kRegKeyInfo, "CHKDATE"), "19000101");
        EXPECT_TRUE(m_main.received.empty());
        EXPECT_FALSE(fs::exists(m_install.Restarts()));
        EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());
    }
}

TEST_F(UpdaterRunTest, EnterAndEscapeLeaveTheWindowOpen)
{
    setenv("QX_TEST_ONLINE", "0", 1);
    CBrokerUpdateDlg dlg(0, false, "D.03");
    bool open = false;
    QTimer::singleShot(0, &dlg, [&] {
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            uitest::PressKey(dlg, key);
        qx::test::PumpFor(50);
        // Read after the keys and a short pump, so it shows that none of the three keys ended the
        // window.
        open = dlg.IsRunning();
        dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    EXPECT_TRUE(open);
}

TEST_F(UpdaterRunTest, CommandLinesAreCheckedBeforeAnySetting)
{
    struct Row
    {
        const char* text;
        bool accepted;
        int mode;
        const char* folder;
    };
    const Row rows[] = {
        {"", false, 0, ""},
        {"PXNUPD", false, 0, ""},
        {"PXNUPD;;D.03;", false, 0, ""},
        {"XXX;0.0.0.0;D.03;", false, 0, ""},
        {"PXNCHK;1.0.0.1;;", true, 0, "POS/Daemon/D.01/TEST"},
        {"PXNUPD;0.0.0.0;D.03;", true, 1, "POS/Daemon/D.03/RELEASE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CBrokerUpdateApp::Arguments args;
        EXPECT_EQ(CBrokerUpdateApp::ParseCommandLine(row.text, args), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(args.mode, row.mode);
            CBrokerUpdateDlg dlg(args.mode, args.releaseBuild, args.prefix);
            EXPECT_EQ(dlg.UpdateFolder(), row.folder);
            continue;
        }
        // A rejected line shows exactly one box, and InitInstance returns 0. CHKDATE stays empty,
        // so nothing was written before the check.
        CStdMessageBox::ClearForTest();
        CStdMessageBox::SetNextAnswerForTest(IDOK);
        CBrokerUpdateApp app;
        EXPECT_EQ(app.InitInstance(row.text), 0);
        app.ExitInstance();
        EXPECT_EQ(CStdMessageBox::ShownForTest().size(), 1u);
        EXPECT_EQ(CStdMessageBox::ShownForTest()[0].message, Cp("비 정상적인 실행입니다. 프로그램을 종료합니다."_cp));
        EXPECT_EQ(GFGetRegString(kRegKeyInfo, "CHKDATE"), "");
    }
}

TEST_F(UpdaterRunTest, ScreenshotOfTheRunningUpdater)
{
    const QString dir = QStringLiteral(QX_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    StartServer({"--throttle", "20000"});
    ServeNewFile(std::string(400000, 'd'));
    QImage shot;
    QString status;
    CBrokerUpdateDlg dlg(1, false, "D.03");
    QTimer::singleShot(0, &dlg, [&] {
        // Waits until more than 30000 bytes have arrived, so the grab shows the bar partly filled.
        qx::test::PumpUntil([&] { return dlg.BytesBar()->value() > 30000; }, 30000);
        qx::test::PumpFor(100);
        shot = dlg.grab().toImage();
        status = dlg.StatusControl()->text();
        uitest::PressKey(dlg, Qt::Key_F4, Qt::AltModifier);
    });
    dlg.DoModal();
    dlg.Shutdown();
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/updater-download.png"), "PNG"));
    // The window's fixed size is 300 by 208.
    EXPECT_EQ(shot.size(), QSize(300, 208));
    EXPECT_EQ(status, QStringLiteral("파일을 다운로드 중 입니다"));
    EXPECT_TRUE(uitest::HangulRenders(dlg.StatusControl()->font(), status));
    EXPECT_TRUE(dlg.VersionControl()->text().startsWith(QStringLiteral("ProductVersion(")));
    const QRect bar = dlg.BytesBar()->geometry();
    // Samples a pixel 3 px inside the bar's left edge on its centre line. The partly filled bar is
    // expected to have that colour there.
    EXPECT_EQ(shot.pixelColor(bar.left() + 3, bar.center().y()), QColor(188, 27, 50));
}

} // namespace
