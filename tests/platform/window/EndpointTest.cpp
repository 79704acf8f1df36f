/*
 * Checks the cross-process window endpoint. A Target window publishes a socket endpoint under
 * TestFilter, and child processes started through QX_TEST_CHILD entries send to it, post to it and
 * probe it. Meanwhile the parent keeps pumping its event loop in RunChildServing, so those
 * requests are served. Each child reports failed checks as bits of its exit code, so one EXPECT_EQ
 * against zero in the parent covers them all. Further tests cover refusal by peer uid, handles of
 * dead or never-published windows, and the sweep that removes socket files left behind by ended
 * processes.
 */
#include "platform/Endpoint.h"
#include "platform/Window.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using qx::test::PumpUntil;

namespace {

// Worked values: the sender child's (4, 2) send must come back as 402, and its plain (1, 1) send
// as 101.
constexpr UINT kMsgSum = WM_USER + 20;     // accepted send: returns w * 100 + l
constexpr UINT kMsgNote = WM_USER + 21;    // accepted post
constexpr UINT kMsgOutside = WM_USER + 22; // handled here, but not accepted from outside
constexpr UINT kCmdExit = 1071;
constexpr UINT kCmdOther = 1072;
constexpr int kBoundMs = 10000; // a bound for a peer under ASan, not a timing check

// Target maps kMsgOutside and kCmdOther but this filter leaves them out, so a zero count for them
// shows filtering rather than a missing handler.
qx::EndpointFilter TestFilter()
{
    qx::EndpointFilter f;
    f.messages = {kMsgSum, kMsgNote};
    f.commandIds = {kCmdExit};
    return f;
}

// The window other processes address, recording what reached it.
class Target : public CWnd
{
public:
    // Every id the senders use has a handler here, so any count other than the expected one comes
    // from the endpoint's filter.
    Target()
    {
        MapMessage(kMsgSum, [this](WPARAM w, LPARAM l) {
            ++sums;
            return static_cast<LRESULT>(w * 100) + l;
        });
        MapMessage(kMsgNote, [this](WPARAM w, LPARAM) {
            notes.push_back(w);
            return 0;
        });
        MapMessage(kMsgOutside, [this](WPARAM, LPARAM) {
            ++outside;
            return 1;
        });
        MapCommand(kCmdExit, [this](WPARAM, LPARAM) {
            ++exits;
            return 0;
        });
        MapCommand(kCmdOther, [this](WPARAM, LPARAM) {
            ++others;
            return 0;
        });
    }
    int sums = 0;
    int outside = 0;
    int exits = 0;
    int others = 0;
    std::vector<WPARAM> notes;
};

// Runs a child entry while this process keeps serving its endpoint; its exit code, or -1.
int RunChildServing(const std::string& name, const std::vector<std::string>& args)
{
    // A negative pid means the spawn failed, and -1 then fails the caller's EXPECT_EQ against 0.
    pid_t pid = qx::test::SpawnChild(name, args);
    if (pid < 0)
        return -1;
    int status = 0;
    // Polling waitpid with WNOHANG inside PumpUntil keeps this process's event loop running.
    // Without that, the child's synchronous sends to our endpoint would go unanswered while we
    // wait. The wait is bounded at 30 s.
    bool ended = PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    if (!ended)
        return qx::test::WaitChild(pid, 0);
    // A child ended by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HWND ParseHandle(const std::vector<std::string>& args)
{
    // The handle arrives as a decimal argument; with no argument the null handle makes every check
    // fail.
    return args.empty() ? 0 : static_cast<HWND>(std::stoul(args[0]));
}

} // namespace

// Each failed expectation sets one bit of the exit code.
QX_TEST_CHILD(EndpointSender)
{
    HWND h = ParseHandle(args);
    int fails = 0;
    LRESULT r = 0;
    if (!IsWindow(h))
        fails |= 1;
    // Bit 2: the send must succeed and carry the handler's result back across processes: 4 * 100 +
    // 2 = 402.
    if (!SendMessageTimeout(h, kMsgSum, 4, 2, kBoundMs, &r) || r != 402)
        fails |= 2;
    if (!PostMessage(h, kMsgNote, 7, 0))
        fails |= 4;
    // Bit 8: kMsgOutside is handled by Target but is not in the filter, so both the post and the
    // send must be refused.
    if (PostMessage(h, kMsgOutside, 0, 0) || SendMessageTimeout(h, kMsgOutside, 0, 0, kBoundMs, &r))
        fails |= 8;
    if (!PostMessage(h, WM_COMMAND, kCmdExit, 0))
        fails |= 16;
    // Bit 32: kCmdOther is outside the filter, and (1 << 16) | kCmdExit has a non-zero high word.
    // Both posts must be refused, although Target itself routes commands by the low word.
    if (PostMessage(h, WM_COMMAND, kCmdOther, 0) || PostMessage(h, WM_COMMAND, (1u << 16) | kCmdExit, 0))
        fails |= 32;
    // Bit 64: plain SendMessage also crosses processes and returns 1 * 100 + 1 = 101, which makes
    // the parent's expected sums count of 2.
    if (SendMessage(h, kMsgSum, 1, 1) != 101)
        fails |= 64;
    return fails;
}

QX_TEST_CHILD(EndpointRefusedSender)
{
    HWND h = ParseHandle(args);
    LRESULT r = 0;
    int fails = 0;
    // The parent requires a uid other than this child's, so the send must return 0 and the post
    // must be refused.
    if (SendMessageTimeout(h, kMsgSum, 1, 1, kBoundMs, &r) != 0)
        fails |= 1;
    if (PostMessage(h, kMsgNote, 1, 0))
        fails |= 2;
    return fails;
}

// Publishes a window, hands its handle over and dies without clean-up (a crashed program).
QX_TEST_CHILD(EndpointDyingPublisher)
{
    Target w;
    if (!w.PublishEndpoint(TestFilter()))
        return 1;
    {
        std::ofstream out(args.at(0));
        out << w.GetSafeHwnd() << "\n";
    }
    // _exit skips destructors, so Target never removes its socket file. C stdio buffers are
    // flushed by hand first because _exit does not flush them.
    std::fflush(nullptr);
    _exit(0);
}

TEST(Endpoint, CrossProcessSendPostAndFilter)
{
    Target w;
    HWND h = w.GetSafeHwnd();
    const std::string path = qx::EndpointPath(h);
    ASSERT_FALSE(path.empty());
    {
        std::ofstream(path) << "left over";
    } // a stale file of that name is replaced
    ASSERT_TRUE(w.PublishEndpoint(TestFilter()));
    struct stat st
    {
    };
    // lstat rather than stat, so the path itself must be the socket, with mode 0600 for the owner
    // only.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A peer that connects and stalls mid-request holds up nobody.
    int stalled = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stalled, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Three bytes and then silence keep a partial request open for the whole child run, and the
    // child's requests must still be served.
    ASSERT_EQ(write(stalled, "QXW", 3), 3);

    EXPECT_EQ(RunChildServing("EndpointSender", {std::to_string(h)}), 0);
    close(stalled);
    // Posts are asynchronous, so pump until the note and the exit command have both arrived before
    // counting.
    ASSERT_TRUE(PumpUntil([&] { return !w.notes.empty() && w.exits == 1; }));
    EXPECT_EQ(w.notes, std::vector<WPARAM>{7});
    // Two sums come from the timed send and the plain send; the refused kMsgOutside and kCmdOther
    // leave their counters at zero.
    EXPECT_EQ(w.sums, 2);
    EXPECT_EQ(w.outside, 0);
    EXPECT_EQ(w.others, 0);

    w.DestroyWindow();
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket file goes with the window";
}

TEST(Endpoint, PeerOfAnotherUidIsRefused)
{
    // Requiring a uid one above ours makes every real peer foreign, this test's child included;
    // the setting is put back with -1 at the end.
    qx::SetEndpointPeerUidForTest(static_cast<long>(getuid()) + 1);
    Target w;
    ASSERT_TRUE(w.PublishEndpoint(TestFilter()));
    EXPECT_EQ(RunChildServing("EndpointRefusedSender", {std::to_string(w.GetSafeHwnd())}), 0);
    // The short pump gives a wrongly admitted post the chance to arrive before the counters are
    // read.
    qx::test::PumpFor(20);
    EXPECT_EQ(w.sums, 0);
    EXPECT_TRUE(w.notes.empty());
    qx::SetEndpointPeerUidForTest(-1);
}

TEST(Endpoint, NoEndpointOrDeadProcessFails)
{
    const std::string handleFile = qx::test::Root() + "/handle.txt";
    ASSERT_EQ(qx::test::WaitChild(qx::test::SpawnChild("EndpointDyingPublisher", {handleFile})), 0);
    HWND dead = 0;
    {
        std::ifstream in(handleFile);
        in >> dead;
    }
    ASSERT_NE(dead, 0u);
    // The handle belongs to the dead process, so calls on it cannot be served locally.
    ASSERT_FALSE(qx::IsLocalHandle(dead));
    struct stat st
    {
    };
    ASSERT_EQ(lstat(qx::EndpointPath(dead).c_str(), &st), 0) << "the dead process left its socket file";

    // Both a stale socket and an absent one must fail without blocking: IsWindow false, both sends
    // 0 and the post false.
    const HWND unpublished = dead ^ 1; // same process, never published
    for (HWND h : {dead, unpublished}) {
        SCOPED_TRACE(h);
        LRESULT r = 0;
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(SendMessageTimeout(h, kMsgSum, 1, 1, kBoundMs, &r), 0);
        EXPECT_EQ(SendMessage(h, kMsgSum, 1, 1), 0);
        EXPECT_FALSE(PostMessage(h, kMsgNote, 1, 0));
    }
}

// Publishes a window, hands its handle over and keeps serving until it is killed.
QX_TEST_CHILD(EndpointLivingPublisher)
{
    Target w;
    if (!w.PublishEndpoint(TestFilter()))
        return 1;
    {
        // Writing to .tmp and then renaming makes the handle file appear whole, so the parent's
        // polling read never sees a partial number.
        std::ofstream out(args.at(0) + ".tmp");
        out << w.GetSafeHwnd() << "\n";
    }
    std::rename((args.at(0) + ".tmp").c_str(), args.at(0).c_str());
    qx::test::PumpFor(60000);
    return 0;
}

TEST(Endpoint, SweepRemovesOnlyTheSocketsOfEndedProcesses)
{
    auto readHandle = [](const std::string& file) {
        HWND h = 0;
        std::ifstream(file) >> h;
        return h;
    };
    const std::string deadFile = qx::test::Root() + "/dead.txt", liveFile = qx::test::Root() + "/live.txt";
    ASSERT_EQ(qx::test::WaitChild(qx::test::SpawnChild("EndpointDyingPublisher", {deadFile})), 0);
    const pid_t living = qx::test::SpawnChild("EndpointLivingPublisher", {liveFile});
    ASSERT_GT(living, 0);
    // Poll until the living child's handle file holds a non-zero handle.
    ASSERT_TRUE(PumpUntil([&] { return readHandle(liveFile) != 0; }, 20000));
    const HWND dead = readHandle(deadFile), live = readHandle(liveFile);
    Target own;
    ASSERT_TRUE(own.PublishEndpoint(TestFilter()));
    // A file of an endpoint's name that is no socket is not ours to judge.
    const std::string notSocket = qx::EndpointPath(dead ^ 2);
    std::ofstream(notSocket) << "x";

    struct Row
    {
        const char* name;
        HWND hwnd;
        bool gone;
    };
    // EndpointGone must hold only for the killed publisher; the living child and this process's
    // own window are still served.
    const Row before[] = {{"killed", dead, true}, {"living", live, false}, {"own", own.GetSafeHwnd(), false}};
    for (const Row& row : before) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qx::EndpointGone(row.hwnd), row.gone);
    }
    // The sweep removes exactly one file: the killed process's socket. The living, own and
    // non-socket files stay.
    EXPECT_EQ(qx::RemoveStaleEndpoints(), 1);
    struct stat st
    {
    };
    EXPECT_NE(lstat(qx::EndpointPath(dead).c_str(), &st), 0) << "the killed process's socket stayed";
    EXPECT_EQ(lstat(qx::EndpointPath(live).c_str(), &st), 0);
    EXPECT_EQ(lstat(qx::EndpointPath(own.GetSafeHwnd()).c_str(), &st), 0);
    EXPECT_EQ(lstat(notSocket.c_str(), &st), 0);
    EXPECT_TRUE(qx::EndpointGone(dead));
    EXPECT_TRUE(IsWindow(own.GetSafeHwnd()));

    // Killed without clean-up, the living one's socket goes at the next sweep.
    ::kill(living, SIGKILL);
    EXPECT_EQ(qx::test::WaitChild(living), 128 + SIGKILL);
    EXPECT_TRUE(qx::EndpointGone(live));
    // Once the child is killed and reaped its socket counts as stale, and the next sweep removes
    // exactly that one.
    EXPECT_EQ(qx::RemoveStaleEndpoints(), 1);
    EXPECT_NE(lstat(qx::EndpointPath(live).c_str(), &st), 0);
}
