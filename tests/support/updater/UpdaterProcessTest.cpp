// The updater as a process in a temporary installation with the real main program: the daily
// check through the notice to the update and the restart, and a second start.
#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/Window.h"
#include "relay/core/Log.h"
#include "shared/common/FileFn.h"
#include "support/updater/BrokerUpdateApp.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/support/updater/UpdaterSupport.h"

#include <QProcess>

#include <csignal>
#include <gtest/gtest.h>
#include <iterator>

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
