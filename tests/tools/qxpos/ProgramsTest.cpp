// The programs and their runtime directory as processes: a folder that is not this user's own
// (a link, another owner, a mode others may enter) stops QXVelaBroker, qxpos and qxreg with the
// reason and a non-zero status; a killed main program's endpoint is removed at the next start, and
// qxpos meanwhile says that no main program runs, also when it is killed while a request is out.
#include "platform/Endpoint.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct ProgramRun
{
    int exitCode = -1;
    std::string err;
    bool running = false; // still running when asked to stop (QXVelaBroker started)
};

// Runs a program with QX_RUNTIME_DIR set to dir. A QXVelaBroker that starts is stopped once its
// window's endpoint is in dir.
ProgramRun RunIn(const QString& program, const QStringList& args, const std::string& dir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QX_RUNTIME_DIR", QString::fromStdString(dir));
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun run;
    if (!p.waitForStarted(20000))
        return run;
    const bool broker = program == QXVELABROKER_PATH;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!p.waitForFinished(50) && std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        bool published = false;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            published = published || (entry.is_socket(ec) && entry.path().filename().string()[0] == 'w');
        if (broker && published) {
            run.running = true;
            p.terminate();
        }
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.err = p.readAllStandardError().toStdString();
    return run;
}

} // namespace

TEST(RuntimeDirOfThePrograms, AFolderThatIsNotOursIsRefused)
{
    enum class Kind { Link, WideMode, OtherOwner, Ours };
    struct Row
    {
        const char* name;
        Kind kind;
    };
    const Row rows[] = {
        {"symbolic link", Kind::Link},
        {"mode 0755", Kind::WideMode},
        {"another owner", Kind::OtherOwner},
        {"ours, made on first use", Kind::Ours},
    };
    struct Program
    {
        const char* path;
        QStringList args;
        int refusedExit;
    };
    const Program programs[] = {
        {QXVELABROKER_PATH, {}, 1},
        {QXPOS_PATH, {"send", "8071\\r"}, 4},
        {QXREG_PATH, {"query", "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO", "LOG_LEVEL"}, 2},
    };
    const std::string base = qx::test::Root() + "/rt";
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = base + std::to_string(++n);
        switch (row.kind) {
        case Kind::Link:
            fs::create_directory(dir + "t");
            ::chmod((dir + "t").c_str(), 0700);
            fs::create_directory_symlink(dir + "t", dir);
            break;
        case Kind::WideMode:
            fs::create_directory(dir);
            ::chmod(dir.c_str(), 0755);
            break;
        case Kind::OtherOwner:
            if (::getuid() != 0) {
                std::printf("skipped: only root can make a folder of another owner\n");
                continue;
            }
            fs::create_directory(dir);
            ::chmod(dir.c_str(), 0700);
            ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
            break;
        case Kind::Ours:
            break;
        }
        for (const Program& program : programs) {
            SCOPED_TRACE(program.path);
            const ProgramRun run = RunIn(program.path, program.args, dir);
            if (row.kind == Kind::Ours) {
                EXPECT_EQ(run.err.find("runtime directory"), std::string::npos) << run.err;
                if (std::string(program.path) == QXVELABROKER_PATH) {
                    EXPECT_TRUE(run.running) << run.err;
                    EXPECT_EQ(run.exitCode, 0);
                }
                continue;
            }
            EXPECT_EQ(run.exitCode, program.refusedExit) << run.err;
            EXPECT_NE(run.err.find("runtime directory " + dir + " "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("mode 0700"), std::string::npos) << run.err;
        }
        if (row.kind == Kind::Ours) {
            struct stat st
            {
            };
            ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            std::error_code ec;
            EXPECT_TRUE(fs::is_empty(dir, ec)) << "a refused folder was used";
        }
    }
}

TEST(StaleEndpoint, KilledBrokersSocketIsRemovedAtTheNextStart)
{
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
    std::string stale;
    {
        apptest::Broker killed;
        ASSERT_TRUE(killed.WaitReady());
        stale = qx::EndpointPath(GFGetRegDword(kRegKeyInfo, "SHANDLE"));
    } // QProcess::kill: SIGKILL, nothing cleaned up
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(stale.c_str(), &st), 0) << "the killed program removed its socket";

    const apptest::PosRun pos = apptest::RunPos({"send", "8071\\r"});
    EXPECT_EQ(pos.exitCode, 2) << "a dead SHANDLE means no main program runs";

    apptest::Broker next;
    ASSERT_TRUE(next.WaitReady());
    EXPECT_NE(::lstat(stale.c_str(), &st), 0) << "the stale socket is still there";
    EXPECT_EQ(next.Terminate(), 0);
}

// The main program is killed while qxpos waits for the answer of a request it took: qxpos ends with
// 2 at once, long before its wait would end.
TEST(StaleEndpoint, MainProgramKilledWhileARequestIsOut)
{
    constexpr int kReaderCom = 3;
    qx::sim::ApprovalServerSim server;
    ASSERT_TRUE(server.Start());
    qx::sim::FepScript silent;
    silent.fault = qx::sim::FepFault::Silence;
    server.SetAnswer("8071", silent);
    qx::sim::DeviceSim reader;
    ASSERT_TRUE(reader.Start(kReaderCom));
    apptest::InstallServerAndReader(server.Port(), kReaderCom);
    std::optional<apptest::Broker> broker(std::in_place);
    ASSERT_TRUE(broker->WaitReady());
    ASSERT_TRUE(apptest::WaitChainDone());

    QProcess pos;
    pos.setProgram(QXPOS_PATH);
    // a start-up step may still hold the relay (8102): ask again until the job has the request
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qx::test::kHangBoundMs);
    while (server.Received().empty() && std::chrono::steady_clock::now() < until) {
        pos.setArguments({"send", "--wait", "3600", apptest::kMerchantRequest});
        pos.start();
        ASSERT_TRUE(pos.waitForStarted(qx::test::kHangBoundMs));
        while (server.Received().empty() && !pos.waitForFinished(20)) {
        }
    }
    ASSERT_FALSE(server.Received().empty()) << "the request never reached the server";
    ASSERT_EQ(pos.state(), QProcess::Running) << pos.readAllStandardOutput().toStdString();

    broker.reset(); // SIGKILL: nothing answers, nothing is cleaned up
    ASSERT_TRUE(pos.waitForFinished(qx::test::kHangBoundMs)) << "qxpos waits on for a dead main program";
    EXPECT_EQ(pos.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pos.exitCode(), 2);
    const std::string err = pos.readAllStandardError().toStdString();
    EXPECT_NE(err.find("ended while the request was out"), std::string::npos) << err;
    EXPECT_TRUE(pos.readAllStandardOutput().isEmpty());
}
