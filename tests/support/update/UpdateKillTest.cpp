// The updater's run killed after every file step in turn: each installed file is then complete,
// old or new, and executable where it was; the installed main program still starts and installs a
// staged updater only when it is complete; a further full run completes the update.
#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/FtpServer.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/fixtures/UpdateSet.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using qx::test::FtpServer;

namespace {

// Built twice: on the test-only driver, and with QX_KILL_RUN_BY_UPDATER on the updater program
// itself, whose run waits for a connection (answered by QX_TEST_ONLINE), answers its boxes through
// QX_TEST_BOX_ANSWER and restarts the installed main program at its end.
#ifdef QX_KILL_RUN_BY_UPDATER
constexpr bool kRunByUpdater = true;
#else
constexpr bool kRunByUpdater = false;
#endif
constexpr const char* kMainInstanceMutex = "VelaPosSecureDmMu_Exe_Pexon160117";

constexpr const char* kOldVersion = "D.03.024";
constexpr const char* kNewVersion = "D.03.025";
constexpr const char* kCommandLine = "PXNUPD;1.0.0.1;D.03;"; // a test build: channel TEST
constexpr const char* kServedFolder = "POS/Daemon/D.03/TEST";
constexpr int kMaxSteps = 200;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned ModeOf(const fs::path& path)
{
    return static_cast<unsigned>(fs::status(path).permissions()) & 07777;
}

// One file of the installation: its bytes before and after the update ("" = not installed).
struct Version
{
    std::string oldBytes;
    std::string newBytes;
    unsigned mode;
};

struct RunResult
{
    bool finished = false; // ended by itself (not killed)
    int exitCode = -1;
    std::string out;
};

class UpdateKillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_install = qx::InstallDir();
        m_masters = qx::test::Root() + "/masters";
        fs::create_directories(m_masters);

        // The programs without their symbols (a smaller set, the same programs), and newer copies
        // that differ only in their version block.
        ASSERT_TRUE(Strip(QXVELABROKER_PATH, m_masters / "QXVelaBroker.old"));
        ASSERT_TRUE(Strip(UPDATE_DRIVER_PATH, m_masters / "BrokerUpdate.old"));
        std::string error;
        for (const char* name : {"QXVelaBroker", "BrokerUpdate"})
            ASSERT_TRUE(qx::test::BumpProductVersion((m_masters / (std::string(name) + ".old")).string(),
                                                     (m_masters / (std::string(name) + ".new")).string(), kOldVersion,
                                                     kNewVersion, &error))
                << error;
        WriteFile(m_masters / "shop.dat.old", "old shop data\n");
        WriteFile(m_masters / "shop.dat.new", "new shop data, longer than the old\n");
        WriteFile(m_masters / "notice.dat.new", "release notes\n");

        m_files["QXVelaBroker"] = {ReadFile(m_masters / "QXVelaBroker.old"), ReadFile(m_masters / "QXVelaBroker.new"),
                                   0755};
        m_files["BrokerUpdate"] = {ReadFile(m_masters / "BrokerUpdate.old"), ReadFile(m_masters / "BrokerUpdate.new"),
                                   0755};
        // An installed file without a version block: the comparison leaves it alone.
        m_files["shop.dat"] = {ReadFile(m_masters / "shop.dat.old"), ReadFile(m_masters / "shop.dat.new"), 0644};
        m_files["notice.dat"] = {"", ReadFile(m_masters / "notice.dat.new"), 0644};

        // The server's set, built by the real openssl program with an invented key.
        const std::string key = qx::test::InventedUpdateKeyHex();
        ASSERT_TRUE(m_server.Start());
        ASSERT_TRUE(qx::test::BuildUpdateSet(key, m_server.RootDir() + "/" + kServedFolder,
                                             {{"QXVelaBroker", (m_masters / "QXVelaBroker.new").string(), kNewVersion},
                                              {"BrokerUpdate", (m_masters / "BrokerUpdate.new").string(), kNewVersion},
                                              {"shop.dat", (m_masters / "shop.dat.new").string(), "1"},
                                              {"notice.dat", (m_masters / "notice.dat.new").string(), "1"}},
                                             {"notes"}, &error))
            << error;
        GFSetRegString(REG_SZ, kRegKeySecure, "UPDATEFILEKEY", key.c_str(), static_cast<int>(key.size()), 1);
        const std::string& pw = m_server.Password();
        GFSetRegString(REG_SZ, kRegKeySecure, "FTPPASSWORD", pw.c_str(), static_cast<int>(pw.size()), 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "UPDATE_SERVER", "127.0.0.1", 9, 1);
        setenv("QX_UPDATE_PORT", std::to_string(m_server.Port()).c_str(), 1);
        // The main program's own daily update check stays off: it would start the updater.
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
    }

    static bool Strip(const fs::path& in, const fs::path& out)
    {
        QProcess p;
        p.start("strip", {"--strip-all", "-o", QString::fromStdString(out.string()), QString::fromStdString(in.string())});
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }

    void FreshOldInstallation()
    {
        fs::remove_all(m_install);
        fs::create_directories(m_install);
        for (const auto& [name, v] : m_files) {
            if (v.oldBytes.empty())
                continue;
            WriteFile(m_install / name, v.oldBytes);
            fs::permissions(m_install / name, fs::perms(v.mode));
        }
    }

    RunResult RunDriver(int killAt)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (killAt > 0)
            env.insert("QX_TEST_KILL_AT", QString::number(killAt));
        else
            env.remove("QX_TEST_KILL_AT");
        if (kRunByUpdater) {
            env.insert("QX_TEST_ONLINE", "1");
            env.insert("QX_TEST_BOX_ANSWER", "1");
            env.insert("QX_TIME_SCALE", "0.3"); // the connection poll; FTP time-outs stay at 3 s
            GFSetRegString(REG_SZ, kRegKeyInfo, "EXEPATH", m_install.string().c_str(),
                           static_cast<int>(m_install.string().size()), 1);
            // the main program the run restarts ends at once while this test holds its instance
            EXPECT_EQ(m_mainInstance.Acquire(kMainInstanceMutex), qx::NamedMutex::Result::Acquired);
        }
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(UPDATE_DRIVER_PATH, {kCommandLine});
        RunResult r;
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished(5000);
            r.out = "driver did not end";
            return r;
        }
        r.out = p.readAll().toStdString();
        r.finished = p.exitStatus() == QProcess::NormalExit;
        r.exitCode = p.exitCode();
        if (kRunByUpdater) {
            WaitUntilNoInstalledMainRuns();
            m_mainInstance.Release();
        }
        return r;
    }

    // Every installed file holds its old or its new bytes (or is absent when it was not installed
    // before), with its mode.
    void ExpectOldOrNew(const char* when)
    {
        SCOPED_TRACE(when);
        for (const auto& [name, v] : m_files) {
            const fs::path path = m_install / name;
            if (!fs::exists(path)) {
                EXPECT_TRUE(v.oldBytes.empty()) << name << " is gone";
                continue;
            }
            const std::string bytes = ReadFile(path);
            EXPECT_TRUE(bytes == v.oldBytes || bytes == v.newBytes)
                << name << " holds neither its old nor its new bytes (" << bytes.size() << " bytes)";
            EXPECT_EQ(ModeOf(path), v.mode) << name;
        }
    }

    // What the main program's start sees: which bytes each installed file holds, and the staged
    // updater in "backup" (absent, one of the two programs, or anything else by its size).
    std::string StartState()
    {
        std::string key;
        for (const auto& [name, v] : m_files) {
            const fs::path path = m_install / name;
            const std::string bytes = fs::exists(path) ? ReadFile(path) : std::string();
            key += name + (!fs::exists(path) ? ":absent " : bytes == v.oldBytes ? ":old " : ":new ");
        }
        const fs::path staged = m_install / "backup" / "BrokerUpdate";
        if (!fs::exists(staged)) {
            key += "staged:absent";
        } else {
            const std::string bytes = ReadFile(staged);
            const Version& v = m_files["BrokerUpdate"];
            key += bytes == v.oldBytes   ? "staged:old"
                   : bytes == v.newBytes ? "staged:new"
                                         : "staged:other" + std::to_string(bytes.size());
        }
        return key;
    }

    // A restarted main program has ended (it refuses to run beside the instance this test holds).
    void WaitUntilNoInstalledMainRuns()
    {
        const std::string main = (m_install / "QXVelaBroker").string();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            bool running = false;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                std::error_code ec;
                const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
                if (!ec && exe.rfind(main, 0) == 0)
                    running = true;
            }
            if (!running || std::chrono::steady_clock::now() > until)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Starts the installed main program and waits until its window is published.
    bool InstalledBrokerStarts()
    {
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", 0, 1);
        QProcess broker;
        broker.setProcessChannelMode(QProcess::ForwardedChannels);
        broker.start(QString::fromStdString((m_install / "QXVelaBroker").string()), {});
        bool ready = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ready && std::chrono::steady_clock::now() < until && broker.state() != QProcess::NotRunning) {
            const HWND hwnd = GFGetRegDword(kRegKeyInfo, "SHANDLE");
            ready = hwnd != 0 && qx::EndpointAlive(hwnd);
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        broker.terminate();
        if (!broker.waitForFinished(20000)) {
            broker.kill();
            broker.waitForFinished(5000);
        }
        return ready;
    }

    fs::path m_install;
    fs::path m_masters;
    std::map<std::string, Version> m_files;
    FtpServer m_server;
    qx::NamedMutex m_mainInstance;
};

} // namespace

#ifdef QX_KILL_RUN_BY_UPDATER
using UpdaterKillTest = UpdateKillTest;
TEST_F(UpdaterKillTest, EveryKillLeavesAStartableInstallationThatAFullRunCompletes)
#else
TEST_F(UpdateKillTest, EveryKillLeavesAStartableInstallationThatAFullRunCompletes)
#endif
{
    // The main program's start depends only on the installed files and the staged updater: each
    // such state is started once. A further full run follows every few kill points and the last.
    constexpr int kFullRunEvery = 4;
    // On the updater program every third kill point: the driver's run covers each point of the
    // engine; this one shows the updater's own run reaches them alike.
    constexpr int kKillStride = kRunByUpdater ? 3 : 1;
    std::set<std::string> startedStates;
    bool finished = false;
    int runs = 0;
    for (int n = 1; n <= kMaxSteps && !finished; n += kKillStride) {
        ++runs;
        SCOPED_TRACE("killed after step " + std::to_string(n));
        FreshOldInstallation();
        const RunResult killed = RunDriver(n);
        ASSERT_TRUE(killed.finished || killed.out.find("end:") == std::string::npos) << killed.out;
        finished = killed.finished;
        if (finished) {
            EXPECT_EQ(killed.exitCode, 0) << killed.out;
        }
        ExpectOldOrNew("after the run");

        if (startedStates.insert(StartState()).second) {
            ASSERT_TRUE(InstalledBrokerStarts());
            // The start installs a staged updater only when it is complete.
            ExpectOldOrNew("after the main program's start");
        }
        if (runs % kFullRunEvery != 0 && !finished)
            continue;

        const RunResult full = RunDriver(0);
        ASSERT_TRUE(full.finished) << full.out;
        EXPECT_EQ(full.exitCode, 0) << full.out;
        ExpectOldOrNew("after a full run");
        EXPECT_TRUE(ReadFile(m_install / "QXVelaBroker") == m_files["QXVelaBroker"].newBytes);
        EXPECT_TRUE(ReadFile(m_install / "notice.dat") == m_files["notice.dat"].newBytes);
        // The new updater is installed, or staged for the main program's next start.
        const fs::path staged = m_install / "backup" / "BrokerUpdate";
        EXPECT_TRUE(ReadFile(m_install / "BrokerUpdate") == m_files["BrokerUpdate"].newBytes ||
                    ReadFile(staged) == m_files["BrokerUpdate"].newBytes);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(finished) << "the run never finished within " << kMaxSteps << " steps";
}
