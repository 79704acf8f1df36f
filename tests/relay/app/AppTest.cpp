// The main program as a process in a temporary installation: single instance, the updater's mutex,
// the settings defaults, the updater swap, and a request from the POS-side client answered through
// the command block.
#include "platform/CpLiteral.h"
#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "relay/core/CommonFn.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using apptest::Broker;
using apptest::PosRun;
using apptest::RunPos;

namespace {

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string TodayLog()
{
    char now[15];
    GFGetNowTime(now);
    return ReadText(fs::path(qx::InstallDir()) / "LOG" / ("DM" + std::string(now, 8) + "BL.log"));
}

bool Contains(const std::string& text, const char* needle)
{
    return text.find(needle) != std::string::npos;
}

} // namespace

TEST(AppTest, FirstStartWritesDefaultsAndAnswersWithoutReaderInformation)
{
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());

    // A few defaults of every key, and the values rewritten at every start.
    EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "SERVER_PORT"), 11721u);
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "LOG_LEVEL"), "INFOM");
    EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "ANTICANKIND"), 1u);
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "SHOPNAME"), std::string(30, ' '));
    EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "HTTP_SECURE_PORT"), 6443u);
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "FIXPOSUNIQUENO").size(), 6u);
    EXPECT_EQ(GFGetRegDword("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO3", "BAUDRATE"), 38400u);
    EXPECT_EQ(GFGetRegString("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1", "CERTNO_HW"), "################");
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "EXEPATH"), qx::InstallDir());
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "EXENM"), "QXVelaBroker");

    // With no certified reader the reader information never arrives: every request gets 8104.
    // The start-up chain's first link may still be running (the request is then refused as busy).
    PosRun run;
    qx::test::WaitUntil([&] {
        run = RunPos({"send", "1010" + QString(512, '0') + "\\r"});
        if (!Contains(run.out, "8102"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
    });
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: E")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Length: 0069")) << run.out;
    EXPECT_TRUE(Contains(run.out, "8104")) << run.out;

    // A second instance ends at once and leaves the first alone.
    Broker second;
    EXPECT_EQ(second.WaitEnd(), 0);
    EXPECT_TRUE(Contains(TodayLog(), "VelaBroker 실행중.  종료 처리"_cp));
    EXPECT_TRUE(qx::EndpointAlive(GFGetRegDword(kRegKeyInfo, "SHANDLE")));

    EXPECT_EQ(broker.Terminate(), 0);
    EXPECT_TRUE(Contains(TodayLog(), "VelaBroker Stop[IDOK]"));
}

TEST(AppTest, UpdaterMutexEndsTheStartUnlessStartedForUpdate)
{
    qx::NamedMutex updater;
    ASSERT_EQ(updater.Acquire("QXBrokerUpdate_Exe_Pexon190613"), qx::NamedMutex::Result::Acquired);
    for (const char* arg : {"", "pxnupd", "PXNUPD "}) {
        SCOPED_TRACE(arg);
        Broker broker(*arg ? QStringList{arg} : QStringList{});
        EXPECT_EQ(broker.WaitEnd(), 0);
    }
    EXPECT_TRUE(Contains(TodayLog(), "BrokerUpdate 실행중. 종료처리"_cp));
    EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "SHANDLE"), 0u);

    Broker update({"PXNUPD"});
    ASSERT_TRUE(update.WaitReady());
    EXPECT_EQ(update.Terminate(), 0);
}

TEST(AppTest, NewUpdaterLeftInBackupIsInstalledOnlyWhenComplete)
{
    const fs::path install = qx::InstallDir();
    WriteText(install / "BrokerUpdate", "old updater");
    fs::permissions(install / "BrokerUpdate", fs::perms(0750));

    // A copy without a version block (a served file still encrypted, a cut one) is left alone.
    WriteText(install / "backup" / "BrokerUpdate", "encrypted updater");
    {
        Broker broker;
        ASSERT_TRUE(broker.WaitReady());
        EXPECT_EQ(broker.Terminate(), 0);
    }
    EXPECT_EQ(ReadText(install / "BrokerUpdate"), "old updater");
    EXPECT_EQ(ReadText(install / "backup" / "BrokerUpdate"), "encrypted updater");
    EXPECT_FALSE(fs::exists(install / "backup" / "BrokerUpdate.bak"));

    // A program with its version block is installed, keeping the old one as BrokerUpdate.bak.
    fs::copy_file(QXVELABROKER_PATH, install / "backup" / "BrokerUpdate", fs::copy_options::overwrite_existing);
    const std::string fresh = ReadText(install / "backup" / "BrokerUpdate");
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    EXPECT_TRUE(ReadText(install / "BrokerUpdate") == fresh);
    EXPECT_EQ(fs::status(install / "BrokerUpdate").permissions(), fs::perms(0750));
    EXPECT_EQ(ReadText(install / "backup" / "BrokerUpdate.bak"), "old updater");
    EXPECT_FALSE(fs::exists(install / "backup" / "BrokerUpdate"));
    EXPECT_EQ(broker.Terminate(), 0);
}

TEST(AppTest, RunsWithoutADisplay)
{
    Broker broker({}, true);
    ASSERT_TRUE(broker.WaitReady());
    EXPECT_EQ(broker.Terminate(), 0);
}
