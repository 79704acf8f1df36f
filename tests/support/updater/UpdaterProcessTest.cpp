// The updater as a process in a temporary installation with the real main program: the daily
// check through the notice to the update and the restart, a run ended between a download and the
// check, and a second start.
#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/Window.h"
#include "relay/core/Log.h"
#include "shared/common/FileFn.h"
#include "support/updater/BrokerUpdateApp.h"
#include "support/updater/BrokerUpdateDlg.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/support/updater/UpdaterSupport.h"

#include <QProcess>
#include <QTimer>

#include <csignal>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

using namespace updatertest;
using qx::test::FtpServer;

namespace {

constexpr const char* kOldVersion = "D.03.024";
constexpr const char* kNewVersion = "D.03.025";

std::string Version(const fs::path& program)
{
    std::string version;
    return GFGetFileVersion(version, program.string(), "ProductVersion") == 1 ? version : std::string();
}

std::string TodaysLog()
{
    std::ifstream in(LogFilePath(Today()), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

bool WaitFor(const std::function<bool()>& done, int seconds = 180)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool Strip(const fs::path& in, const fs::path& out)
{
    QProcess p;
    p.start("strip", {"--strip-all", "-o", QString::fromStdString(out.string()), QString::fromStdString(in.string())});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

class UpdaterProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QX_TEST_ONLINE", "1", 1);
        setenv("QX_TEST_BOX_ANSWER", "1", 1);
        setenv("QX_TEST_BOX_LOG", (qx::test::Root() + "/boxes").c_str(), 1);
        m_masters = qx::test::Root() + "/masters";
        fs::create_directories(m_masters);
    }
    void TearDown() override
    {
        // the main program this test started or the updater restarted
        const HWND main = GFGetRegDword(kRegKeyInfo, "SHANDLE");
        if (main != 0 && qx::EndpointAlive(main) && !qx::IsLocalHandle(main)) {
            ::kill(static_cast<pid_t>(qx::HandleProcessId(main)), SIGTERM);
            WaitFor([&] { return !qx::EndpointAlive(main); }, 30);
        }
    }

    // The installation with the old programs; the server with the set (new when `newer`).
    void Prepare(bool newer, int autoUpdate)
    {
        const fs::path install = m_install.Dir();
        ASSERT_TRUE(Strip(QXVELABROKER_PATH, install / "QXVelaBroker"));
        ASSERT_TRUE(Strip(BROKERUPDATE_PATH, install / "BrokerUpdate"));
        ASSERT_EQ(Version(install / "QXVelaBroker"), kOldVersion);
        std::string error;
        for (const char* name : {"QXVelaBroker", "BrokerUpdate"}) {
            const fs::path master = m_masters / name;
            if (newer)
                ASSERT_TRUE(qx::test::BumpProductVersion((install / name).string(), master.string(), kOldVersion,
                                                         kNewVersion, &error))
                    << error;
            else
                fs::copy_file(install / name, master);
        }
        m_key = qx::test::InventedUpdateKeyHex();
        ASSERT_TRUE(m_server.Start());
        const char* version = newer ? kNewVersion : kOldVersion;
        ASSERT_TRUE(qx::test::BuildUpdateSet(m_key, m_server.RootDir() + "/" + kServedFolder,
                                             {{"QXVelaBroker", (m_masters / "QXVelaBroker").string(), version},
                                              {"BrokerUpdate", (m_masters / "BrokerUpdate").string(), version}},
                                             {"1. notes"}, &error))
            << error;
        m_install.Provision(m_server, m_key);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 1, 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "CHKDATE", "20000101", 8, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "AUTOUPD", static_cast<DWORD>(autoUpdate), 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "DISPTIME", 1, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", 0, 1);
    }

    void StartMain()
    {
        ASSERT_TRUE(QProcess::startDetached(QString::fromStdString((m_install.Dir() / "QXVelaBroker").string()), {}));
    }

    Installation m_install;
    FtpServer m_server;
    fs::path m_masters;
    std::string m_key;
};

TEST_F(UpdaterProcessTest, DailyCheckWithNothingNewTellsTheMainProgramNothing)
{
    Prepare(false, 1);
    StartMain();
    EXPECT_TRUE(WaitFor([] { return TodaysLog().find("미 정의 데이터 수신[0, 0]"_cp.str()) != std::string::npos; }))
        << TodaysLog();
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "CHKDATE"), Today());
    EXPECT_EQ(ReadFile(qx::test::Root() + "/boxes"), "");
}

TEST_F(UpdaterProcessTest, DailyCheckWithAutoUpdateInstallsAndRestartsTheNewPrograms)
{
    Prepare(true, 1);
    StartMain();
    const fs::path install = m_install.Dir();
    // the notice counted down, the main program ran the update and the updater restarted it
    EXPECT_TRUE(WaitFor([&] {
        const HWND main = GFGetRegDword(kRegKeyInfo, "SHANDLE");
        return Version(install / "QXVelaBroker") == kNewVersion && Version(install / "BrokerUpdate") == kNewVersion &&
               main != 0 && qx::EndpointAlive(main);
    })) << TodaysLog();
    EXPECT_TRUE(fs::exists(install / "backup" / "BrokerUpdate.bak"));
    EXPECT_EQ(Version(install / "backup" / "BrokerUpdate.bak"), kOldVersion);
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "CHKDATE"), Today());
    EXPECT_NE(TodaysLog().find("트레이 메뉴 실행 메시지 수신[1000,1]"_cp.str()), std::string::npos);
    EXPECT_EQ(ReadFile(qx::test::Root() + "/boxes"), "");
}

TEST_F(UpdaterProcessTest, DailyCheckWithoutAutoUpdateSkipsTheUpdate)
{
    Prepare(true, 0);
    StartMain();
    // (the main program's "업데이트 처리 SKIP" is below its default log level)
    EXPECT_TRUE(WaitFor([] { return TodaysLog().find("트레이 메뉴 실행 메시지 수신[1000,0]"_cp.str()) != std::string::npos; }))
        << TodaysLog();
    EXPECT_EQ(Version(m_install.Dir() / "QXVelaBroker"), kOldVersion);
    EXPECT_EQ(Version(m_install.Dir() / "BrokerUpdate"), kOldVersion);
    EXPECT_FALSE(fs::exists(m_install.Dir() / "backup" / "BrokerUpdate"));
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "CHKDATE"), Today());
}

// A run that ends between the download of the new updater and the check (killed, or its window
// closed) leaves nothing that the main program's next start installs: the served updater below
// needs no key (it is not encrypted) and carries a readable version block, so only the check could
// refuse it. The next start removes it and keeps the installed updater; a checked updater is still
// installed. The server holds the next file's transfer, so the run is caught after the updater's
// download and before the check.
TEST_F(UpdaterProcessTest, OnlyAnUpdaterThatPassedTheCheckIsInstalledByTheNextStart)
{
    const fs::path install = m_install.Dir();
    const fs::path backup = install / "backup";
    ASSERT_TRUE(Strip(QXVELABROKER_PATH, install / "QXVelaBroker"));
    ASSERT_TRUE(Strip(BROKERUPDATE_PATH, install / "BrokerUpdate"));
    std::string error;
    for (const char* name : {"QXVelaBroker", "BrokerUpdate"})
        ASSERT_TRUE(qx::test::BumpProductVersion((install / name).string(), (m_masters / name).string(), kOldVersion,
                                                 kNewVersion, &error))
            << error;
    const std::string oldUpdater = ReadFile(install / "BrokerUpdate");
    const std::string newUpdater = ReadFile(m_masters / "BrokerUpdate");
    m_key = qx::test::InventedUpdateKeyHex();
    const fs::path served = fs::path(m_server.RootDir()) / kServedFolder;
    // the updater first: its download is complete when the next file is asked for
    ASSERT_TRUE(qx::test::BuildUpdateSet(m_key, served.string(),
                                         {{"BrokerUpdate", (m_masters / "BrokerUpdate").string(), kNewVersion},
                                          {"QXVelaBroker", (m_masters / "QXVelaBroker").string(), kNewVersion}},
                                         {"1. notes"}, &error))
        << error;
    const std::string encryptedUpdater = ReadFile(served / "BrokerUpdate");
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1); // the main program's own check stays off
    const std::string removedLine = "검증되지 않은 BrokerUpdate 삭제"_cp.str();
    auto heldAfterTheUpdater = [this] {
        std::istringstream record(m_server.Record());
        for (std::string line; std::getline(record, line);) {
            if (line.find(" RETR ") != std::string::npos && line.size() >= 12 &&
                line.compare(line.size() - 12, 12, "QXVelaBroker") == 0)
                return true;
        }
        return false;
    };
    // The main program's start; true once its window is published.
    auto startMain = [this] {
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", 0, 1);
        StartMain();
        return WaitFor([] {
            const HWND main = GFGetRegDword(kRegKeyInfo, "SHANDLE");
            return main != 0 && qx::EndpointAlive(main);
        });
    };
    auto stopMain = [] {
        const HWND main = GFGetRegDword(kRegKeyInfo, "SHANDLE");
        ::kill(static_cast<pid_t>(qx::HandleProcessId(main)), SIGTERM);
        return WaitFor([&] { return !qx::EndpointAlive(main); }, 30);
    };

    enum End { Killed, WindowClosed };
    for (End end : {Killed, WindowClosed}) {
        SCOPED_TRACE(end == Killed ? "killed" : "window closed");
        ASSERT_TRUE(m_server.Start({"--stall", "QXVelaBroker"}));
        m_install.Provision(m_server, m_key);
        m_server.ClearRecord();
        WriteFile(served / "BrokerUpdate", newUpdater);
        // what an earlier run left: the run's start removes it
        WriteFile(backup / "stale.qxpart", "left by an earlier run");

        bool cleanedAtStart = false;
        if (end == Killed) {
            QProcess updater;
            updater.start(QString::fromStdString((install / "BrokerUpdate").string()), {"PXNUPD;1.0.0.1;D.03;"});
            ASSERT_TRUE(WaitFor(heldAfterTheUpdater, 60)) << m_server.Record();
            cleanedAtStart = !fs::exists(backup / "stale.qxpart");
            updater.kill();
            ASSERT_TRUE(updater.waitForFinished(30000));
        } else {
            CBrokerUpdateDlg dlg(1, false, "D.03");
            auto* poll = new QTimer(&dlg);
            QObject::connect(poll, &QTimer::timeout, &dlg, [&] {
                if (!heldAfterTheUpdater())
                    return;
                poll->stop();
                cleanedAtStart = !fs::exists(backup / "stale.qxpart");
                dlg.close(); // as the window manager's close
            });
            poll->start(20);
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
            dlg.Shutdown();
        }
        EXPECT_TRUE(cleanedAtStart);
        // the download waits under its temporary name, never under the updater's
        EXPECT_TRUE(ReadFile(backup / "BrokerUpdate.qxpart") == newUpdater);
        EXPECT_FALSE(fs::exists(backup / "BrokerUpdate"));
        m_server.Stop();

        const size_t removedBefore = Count(TodaysLog(), removedLine);
        ASSERT_TRUE(startMain()) << TodaysLog();
        EXPECT_TRUE(ReadFile(install / "BrokerUpdate") == oldUpdater);
        EXPECT_FALSE(fs::exists(backup / "BrokerUpdate.qxpart"));
        EXPECT_FALSE(fs::exists(backup / "BrokerUpdate.bak"));
        EXPECT_EQ(Count(TodaysLog(), removedLine), removedBefore + 1);
        ASSERT_TRUE(stopMain());
    }

    // A whole run: the checked updater is installed by the start the run ends with.
    ASSERT_TRUE(m_server.Start());
    m_install.Provision(m_server, m_key);
    WriteFile(served / "BrokerUpdate", encryptedUpdater);
    {
        QProcess updater;
        updater.start(QString::fromStdString((install / "BrokerUpdate").string()), {"PXNUPD;1.0.0.1;D.03;"});
        ASSERT_TRUE(updater.waitForFinished(120000));
    }
    EXPECT_TRUE(WaitFor([&] {
        const HWND main = GFGetRegDword(kRegKeyInfo, "SHANDLE");
        return ReadFile(install / "BrokerUpdate") == newUpdater && main != 0 && qx::EndpointAlive(main);
    })) << TodaysLog();
    EXPECT_EQ(Version(install / "QXVelaBroker"), kNewVersion);
    EXPECT_TRUE(ReadFile(backup / "BrokerUpdate.bak") == oldUpdater);
    EXPECT_FALSE(fs::exists(backup / "BrokerUpdate"));
    EXPECT_FALSE(fs::exists(backup / "BrokerUpdate.checked"));
}

TEST_F(UpdaterProcessTest, ASecondStartWhileOneRunsEndsSilently)
{
    qx::NamedMutex running;
    ASSERT_EQ(running.Acquire(CBrokerUpdateApp::kInstanceMutex), qx::NamedMutex::Result::Acquired);
    for (const char* text : {"PXNUPD;1.0.0.1;D.03;", ""}) {
        SCOPED_TRACE(text);
        QProcess p;
        p.start(BROKERUPDATE_PATH, QStringList{QString::fromLatin1(text)});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
    }
    EXPECT_EQ(ReadFile(qx::test::Root() + "/boxes"), "");
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "CHKDATE"), "");
}

} // namespace
