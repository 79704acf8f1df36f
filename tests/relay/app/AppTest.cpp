// The main program as a process in a temporary installation: single instance, the updater's mutex,
// the settings defaults, the updater swap, the update command while an updater runs, and a request
// from the POS-side client answered through the command block.
#include "platform/CpLiteral.h"
#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/RuntimeDir.h"
#include "platform/Window.h"
#include "relay/core/CommonFn.h"
#include "relay/core/QXVelaBrokerApp.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"

#include <QCryptographicHash>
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

size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

constexpr UINT kMsgEtc = 10500; // WM_VELABROKER_MSG_ETC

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
        EXPECT_EQ(broker.WaitEnd(), 0) << TodayLog();
    }
    EXPECT_TRUE(Contains(TodayLog(), "BrokerUpdate 실행중. 종료처리"_cp));
    EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "SHANDLE"), 0u);

    Broker update({"PXNUPD"});
    ASSERT_TRUE(update.WaitReady());
    EXPECT_EQ(update.Terminate(), 0);
}

// The updater's check leaves its proof beside the new updater in "backup": the SHA-1 of the checked
// file, 40 upper-case hex digits and a line end in "BrokerUpdate.checked". Only a file with a proof
// that names its bytes is installed; anything else of the updater's there is removed and logged,
// whatever version block it carries.
TEST(AppTest, NewUpdaterLeftInBackupIsInstalledOnlyWithTheProofOfItsCheck)
{
    const fs::path install = qx::InstallDir();
    const fs::path backup = install / "backup";
    const std::string program = ReadText(QXVELABROKER_PATH); // a program with a readable version block
    const std::string sha1 =
        QCryptographicHash::hash(QByteArray::fromStdString(program), QCryptographicHash::Sha1).toHex().toUpper().toStdString();
    const std::string removedLine = "검증되지 않은 BrokerUpdate 삭제"_cp.str();
    struct Row
    {
        const char* name;
        const char* left;  // the file the updater's run left in "backup"
        std::string proof; // of backup/BrokerUpdate; empty: none
        bool installed;
    };
    const Row rows[] = {
        {"no proof", "BrokerUpdate", "", false},
        {"proof of other bytes", "BrokerUpdate", std::string(40, 'A') + "\n", false},
        {"proof in lower case", "BrokerUpdate", QString::fromStdString(sha1).toLower().toStdString() + "\n", false},
        {"download of a run that ended before its check", "BrokerUpdate.qxpart", "", false},
        {"checked", "BrokerUpdate", sha1 + "\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(backup);
        WriteText(install / "BrokerUpdate", "old updater");
        fs::permissions(install / "BrokerUpdate", fs::perms(0750));
        WriteText(backup / row.left, program);
        if (!row.proof.empty())
            WriteText(backup / "BrokerUpdate.checked", row.proof);
        const size_t removedBefore = Count(TodayLog(), removedLine);
        {
            Broker broker;
            ASSERT_TRUE(broker.WaitReady());
            EXPECT_EQ(broker.Terminate(), 0);
        }
        if (row.installed) {
            EXPECT_TRUE(ReadText(install / "BrokerUpdate") == program);
            EXPECT_EQ(fs::status(install / "BrokerUpdate").permissions(), fs::perms(0750));
            EXPECT_EQ(ReadText(backup / "BrokerUpdate.bak"), "old updater");
            EXPECT_EQ(Count(TodayLog(), removedLine), removedBefore);
        } else {
            EXPECT_EQ(ReadText(install / "BrokerUpdate"), "old updater");
            EXPECT_FALSE(fs::exists(backup / "BrokerUpdate.bak"));
            EXPECT_EQ(Count(TodayLog(), removedLine), removedBefore + 1);
        }
        // nothing of the new updater is left for a later start
        EXPECT_FALSE(fs::exists(backup / row.left));
        EXPECT_FALSE(fs::exists(backup / "BrokerUpdate.checked"));
    }
}

// "UP" while an updater runs (its mutex held, as during the daily check's notice): the main window
// refuses the update command, so the HTTP caller gets "F" and no second updater is started; once
// the updater has ended, "UP" is taken and the updater started in update mode.
TEST(AppTest, UpdateCommandIsRefusedWhileAnUpdaterRuns)
{
    const fs::path install = qx::InstallDir();
    const fs::path started = install / "updater-started";
    WriteText(install / "BrokerUpdate", "#!/bin/sh\necho \"$*\" > '" + started.string() + ".tmp'\nmv '" +
                                            started.string() + ".tmp' '" + started.string() + "'\n");
    fs::permissions(install / "BrokerUpdate", fs::perms(0755));
    // the update command reads the program's versions from the installation
    fs::create_symlink(QXVELABROKER_PATH, install / "QXVelaBroker");
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", "INFOM", 5, 1); // the listening address and the refusals
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_FUNCTION_USE", 1, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTPS_OR_HTTP_USE", 1, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_PORT", 0, 1);
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    const int port = apptest::WaitListening("http://127.0.0.1:");
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/VelaBroker/Abil";
    const std::string body = R"({"JOBKIND":"UP","CR":"\r","TIMEOUT":"01"})";
    auto answer = [](char taken) {
        return std::vector<std::pair<std::string, std::string>>{
            {"ERROR_CHECK_RESULT", "S"}, {"REQUEST", std::string(1, taken)}, {"RESERVED", std::string(16, ' ')},
            {"CR", "\r"}};
    };
    const std::string refusedLine = "BrokerUpdate 실행중. SKIP 처리"_cp.str();
    {
        qx::NamedMutex updater;
        ASSERT_EQ(updater.Acquire(CQXVelaBrokerApp::kUpdaterMutex), qx::NamedMutex::Result::Acquired);
        // The command path (the message the tray commands and the HTTP front end send). A command
        // that finds the start-up chain still running is refused as busy, without the line.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Count(TodayLog(), refusedLine) == 0 && std::chrono::steady_clock::now() < until) {
            LRESULT result = -1;
            ASSERT_NE(::SendMessageTimeout(GFGetRegDword(kRegKeyInfo, "SHANDLE"), kMsgEtc, 1001, 0, 3000, &result), 0);
            EXPECT_EQ(result, 0);
            if (Count(TodayLog(), refusedLine) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(Count(TodayLog(), refusedLine), 1u) << TodayLog();
        // the HTTP path
        const qx::test::HttpResult http = qx::test::CurlPost(url, body);
        EXPECT_EQ(http.status, 200);
        EXPECT_EQ(qx::test::StrictJsonObject(http.body).members, answer('F')) << http.body;
        const std::string log = TodayLog();
        EXPECT_EQ(Count(log, refusedLine), 2u) << log;
        EXPECT_EQ(Count(log, "BrokerUpdate 실행["_cp.str()), 0u) << log;
    }
    // The updater has ended: the command is taken and the updater runs in update mode (the main
    // program then ends for it).
    const qx::test::HttpResult http = qx::test::CurlPost(url, body);
    EXPECT_EQ(qx::test::StrictJsonObject(http.body).members, answer('S')) << http.body;
    EXPECT_EQ(broker.WaitEnd(), 0) << TodayLog();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadText(started), "PXNUPD;1.0.0.1;D.03;\n");
}

// The check run reports "update now" (1000, 1) and then ends: the update run the main program
// starts must not meet the check run's mutex, or it ends at once and nothing starts the relay again.
TEST(AppTest, UpdateRunWaitsForTheCheckRunToEndAndStaysUpWhileItDoesNot)
{
    const fs::path install = qx::InstallDir();
    const fs::path started = install / "updater-started";
    // Plays the updater's own start: it ends at once when another updater holds the mutex.
    const std::string lock = qx::RuntimeDir() + "/" + CQXVelaBrokerApp::kUpdaterMutex + ".lock";
    WriteText(install / "BrokerUpdate", "#!/bin/sh\nexec 9>'" + lock + "'\nflock -n 9 || exit 0\necho \"$*\" > '" +
                                            started.string() + ".tmp'\nmv '" + started.string() + ".tmp' '" +
                                            started.string() + "'\n");
    fs::permissions(install / "BrokerUpdate", fs::perms(0755));
    fs::create_symlink(QXVELABROKER_PATH, install / "QXVelaBroker");
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", "INFOM", 5, 1);
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    // Idle once the start-up chain is over: the log upload command (no uploader installed, so it
    // does nothing) is taken only then.
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        LRESULT taken = 0;
        while (taken != 1 && std::chrono::steady_clock::now() < until) {
            ASSERT_NE(::SendMessageTimeout(GFGetRegDword(kRegKeyInfo, "SHANDLE"), kMsgEtc, 1002, 0, 30000, &taken), 0);
            if (taken != 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(taken, 1);
    }
    const std::string startLine = "BrokerUpdate 실행["_cp.str();
    const std::string refusedLine = "BrokerUpdate 실행중. SKIP 처리"_cp.str();
    auto waitFor = [](const std::string& line, size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (Count(TodayLog(), line) < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Count(TodayLog(), line) >= count;
    };
    {
        // A check run that never lets go: no updater is started and the relay stays up.
        qx::NamedMutex checkRun;
        ASSERT_EQ(checkRun.Acquire(CQXVelaBrokerApp::kUpdaterMutex), qx::NamedMutex::Result::Acquired);
        ASSERT_TRUE(::PostMessage(GFGetRegDword(kRegKeyInfo, "SHANDLE"), kMsgEtc, 1000, 1));
        ASSERT_TRUE(waitFor(refusedLine, 1)) << TodayLog();
        EXPECT_FALSE(fs::exists(started));
        LRESULT result = 0;
        EXPECT_NE(::SendMessageTimeout(GFGetRegDword(kRegKeyInfo, "SHANDLE"), kMsgEtc, 9999, 0, 30000, &result), 0)
            << "the relay ended";
        // A check run that ends once the main program has begun the update run.
        ASSERT_TRUE(::PostMessage(GFGetRegDword(kRegKeyInfo, "SHANDLE"), kMsgEtc, 1000, 1));
        ASSERT_TRUE(waitFor(startLine, 2)) << TodayLog();
    }
    EXPECT_EQ(broker.WaitEnd(120000), 0) << TodayLog();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadText(started), "PXNUPD;1.0.0.1;D.03;\n");
    EXPECT_EQ(Count(TodayLog(), refusedLine), 1u) << TodayLog();
}

TEST(AppTest, RunsWithoutADisplay)
{
    Broker broker({}, true);
    ASSERT_TRUE(broker.WaitReady());
    EXPECT_EQ(broker.Terminate(), 0);
}
