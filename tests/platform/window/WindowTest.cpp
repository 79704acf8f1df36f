#include "platform/Window.h"
#include "platform/Dialog.h"
#include "tests/fixtures/Pump.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using qx::test::PumpFor;
using qx::test::PumpUntil;

namespace {

constexpr UINT kMsgA = WM_USER + 1;
constexpr UINT kMsgNest = WM_USER + 2;
constexpr UINT kMsgSum = WM_USER + 3;

// Records every kMsgA with its wParam and the nesting depth it arrived at; counts timer ticks.
class Recorder : public CWnd
{
public:
    struct Got
    {
        WPARAM w;
        int depth;
    };

    Recorder()
    {
        MapMessage(kMsgA, [this](WPARAM w, LPARAM) {
            got.push_back({w, depth});
            return 0;
        });
        MapMessage(kMsgSum, [this](WPARAM w, LPARAM l) {
            sumThread = QThread::currentThread();
            ++sums;
            return static_cast<LRESULT>(w) + l;
        });
    }

    std::vector<Got> got;
    std::vector<UINT> ticks;
    int depth = 0;
    int sums = 0;
    bool killOnTick = false;
    QThread* sumThread = nullptr;

protected:
    void OnTimer(UINT id) override
    {
        ticks.push_back(id);
        if (killOnTick)
            KillTimer(id);
    }
};

// A hidden dialog that ends once the recorder holds `want` messages.
class WaitDlg : public CDialog
{
public:
    WaitDlg(Recorder& rec, size_t want) : m_rec(rec), m_want(want)
    {
        SetShowFlag(0);
        MapMessage(kMsgNest, [this](WPARAM, LPARAM) {
            if (m_rec.got.size() >= m_want)
                EndDialog(IDOK);
            else
                PostMessage(kMsgNest);
            return 0;
        });
    }

protected:
    BOOL OnInitDialog() override
    {
        ::PostMessage(m_rec.GetSafeHwnd(), kMsgA, 3, 0); // posted while the nested run is open
        PostMessage(kMsgNest);
        return 1;
    }

private:
    Recorder& m_rec;
    size_t m_want;
};

} // namespace

TEST(Window, HandlesAreUniqueLiveAndFoundByLookup)
{
    Recorder a;
    Recorder b;
    HWND ha = a.GetSafeHwnd();
    EXPECT_NE(ha, 0u);
    EXPECT_NE(ha, b.GetSafeHwnd());
    EXPECT_TRUE(qx::IsLocalHandle(ha));
    EXPECT_EQ(CWnd::FromHandle(ha), &a);
    EXPECT_TRUE(IsWindow(ha));
    a.DestroyWindow();
    EXPECT_EQ(a.GetSafeHwnd(), 0u);
    EXPECT_EQ(CWnd::FromHandle(ha), nullptr);
    EXPECT_FALSE(IsWindow(ha));
}

TEST(Window, PostsArriveInOrderInsideNestedModalLoopsAndEventLoops)
{
    Recorder rec;
    int modal = -1;
    rec.MapMessage(kMsgNest, [&](WPARAM, LPARAM) {
        ++rec.depth;
        WaitDlg dlg(rec, 3);
        modal = dlg.DoModal();
        // A plain nested QEventLoop serves posts as well.
        rec.PostMessage(kMsgA, 4);
        EXPECT_TRUE(PumpUntil([&] { return rec.got.size() == 4; }));
        --rec.depth;
        return 0;
    });
    HWND h = rec.GetSafeHwnd();
    ASSERT_TRUE(PostMessage(h, kMsgNest, 0, 0));
    ASSERT_TRUE(PostMessage(h, kMsgA, 1, 0));
    ASSERT_TRUE(rec.PostMessage(kMsgA, 2));
    ASSERT_TRUE(PumpUntil([&] { return modal != -1 && rec.depth == 0; }));
    EXPECT_EQ(modal, IDOK);
    ASSERT_EQ(rec.got.size(), 4u);
    for (size_t i = 0; i < rec.got.size(); ++i) {
        EXPECT_EQ(rec.got[i].w, i + 1) << "position " << i;
        EXPECT_EQ(rec.got[i].depth, 1) << "delivered inside the nested loops";
    }
}

TEST(Window, SendFromAnotherThreadRunsOnTheUiThreadAndReturnsItsResult)
{
    Recorder rec;
    HWND h = rec.GetSafeHwnd();
    // Same thread: a direct call, no event loop needed.
    EXPECT_EQ(SendMessage(h, kMsgSum, 1, 2), 3);
    EXPECT_EQ(rec.sums, 1);

    std::atomic<LRESULT> plain{-1};
    std::atomic<LRESULT> timed{-1};
    std::atomic<LRESULT> timedOk{-1};
    std::thread worker([&] {
        plain = SendMessage(h, kMsgSum, 40, 2);
        LRESULT r = 0;
        timedOk = SendMessageTimeout(h, kMsgSum, 5, 6, 10000, &r);
        timed = r;
    });
    bool served = PumpUntil([&] { return timed != -1; });
    worker.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(plain, 42);
    EXPECT_EQ(timedOk, 1);
    EXPECT_EQ(timed, 11);
    EXPECT_EQ(rec.sumThread, QThread::currentThread());
    EXPECT_EQ(rec.sums, 3);
}

TEST(Window, TimedOutSendIsDroppedNotRunLater)
{
    Recorder rec;
    HWND h = rec.GetSafeHwnd();
    LRESULT ok = -1;
    LRESULT result = -7;
    // The UI thread is held in join() for the whole wait: the send cannot be served in time.
    std::thread worker([&] { ok = SendMessageTimeout(h, kMsgSum, 1, 1, 30, &result); });
    worker.join();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(result, -7);
    rec.PostMessage(kMsgA, 1); // queued after the abandoned send
    ASSERT_TRUE(PumpUntil([&] { return !rec.got.empty(); }));
    EXPECT_EQ(rec.sums, 0) << "a timed-out send must not run late";
}

TEST(Window, SendTakenInTimeIsAwaitedToItsEnd)
{
    // A handler that began before the time-out acts on what the sender prepared: the sender must
    // not give up (and undo its preparation) while it runs.
    Recorder rec;
    HWND h = rec.GetSafeHwnd();
    constexpr UINT kMsgSlow = WM_USER + 9;
    // A time-out a busy machine's UI thread takes the send within, and a handler that runs until
    // well past it, however late it began.
    constexpr int kTimeoutMs = 4000;
    std::chrono::steady_clock::time_point sent; // set before the send is queued
    rec.MapMessage(kMsgSlow, [&](WPARAM, LPARAM) {
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(kTimeoutMs + 300));
        return static_cast<LRESULT>(77);
    });
    std::atomic<LRESULT> ok{-1};
    LRESULT result = 0;
    std::thread worker([&] {
        sent = std::chrono::steady_clock::now();
        ok = SendMessageTimeout(h, kMsgSlow, 0, 0, kTimeoutMs, &result);
    });
    ASSERT_TRUE(PumpUntil([&] { return ok != -1; }));
    worker.join();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(result, 77);
}

TEST(Window, DestroyedWindowGetsNoMorePostsSendsOrTimers)
{
    Recorder rec;
    HWND h = rec.GetSafeHwnd();
    ASSERT_EQ(rec.SetTimer(1300, 10), 1300u);
    ASSERT_TRUE(rec.PostMessage(kMsgA, 1));
    rec.DestroyWindow();
    EXPECT_FALSE(rec.PostMessage(kMsgA, 2));
    EXPECT_FALSE(PostMessage(h, kMsgA, 3, 0));
    EXPECT_EQ(SendMessage(h, kMsgSum, 1, 1), 0);
    LRESULT r = 0;
    EXPECT_EQ(SendMessageTimeout(h, kMsgSum, 1, 1, 1000, &r), 0);
    EXPECT_EQ(rec.SetTimer(1400, 10), 0u);

    // A window deleted with messages still queued: they vanish with it.
    auto* doomed = new Recorder;
    doomed->PostMessage(kMsgA, 9);
    doomed->SetTimer(1, 10);
    delete doomed;

    PumpFor(60);
    EXPECT_TRUE(rec.got.empty());
    EXPECT_TRUE(rec.ticks.empty());
    EXPECT_EQ(rec.sums, 0);
}

TEST(Window, TimersByIdRestartAndKill)
{
    Recorder rec;
    // The same id restarts: a short first interval replaced by a long one never ticks, ...
    ASSERT_EQ(rec.SetTimer(1300, 10), 1300u);
    ASSERT_EQ(rec.SetTimer(1300, 100000), 1300u);
    // ... a long first interval replaced by a short one ticks soon.
    ASSERT_EQ(rec.SetTimer(1600, 100000), 1600u);
    ASSERT_EQ(rec.SetTimer(1600, 10), 1600u);
    ASSERT_EQ(rec.SetTimer(1100, 10), 1100u);
    EXPECT_TRUE(rec.KillTimer(1100));
    EXPECT_FALSE(rec.KillTimer(1100));
    rec.killOnTick = true;
    ASSERT_TRUE(PumpUntil([&] { return !rec.ticks.empty(); }));
    PumpFor(50);
    EXPECT_EQ(rec.ticks, std::vector<UINT>{1600});
    EXPECT_FALSE(rec.KillTimer(1600)) << "killed from its own tick";
    EXPECT_TRUE(rec.KillTimer(1300));

    // A WM_TIMER map entry takes the ticks instead of OnTimer, with the id in wParam.
    std::vector<WPARAM> mapped;
    rec.MapMessage(WM_TIMER, [&](WPARAM id, LPARAM) {
        mapped.push_back(id);
        rec.KillTimer(static_cast<UINT>(id));
        return 0;
    });
    rec.SetTimer(1500, 10);
    ASSERT_TRUE(PumpUntil([&] { return !mapped.empty(); }));
    EXPECT_EQ(mapped, std::vector<WPARAM>{1500});
    EXPECT_EQ(rec.ticks.size(), 1u);
}

TEST(Window, CommandsRouteByTheLowWordOfWParam)
{
    Recorder rec;
    std::vector<WPARAM> cmds;
    rec.MapCommand(1071, [&](WPARAM w, LPARAM) {
        cmds.push_back(w);
        return 5;
    });
    EXPECT_EQ(rec.SendMessage(WM_COMMAND, 1071), 5);
    EXPECT_EQ(rec.SendMessage(WM_COMMAND, (1u << 16) | 1071), 5);
    EXPECT_EQ(rec.SendMessage(WM_COMMAND, 1072), 0); // no entry: the fall-back
    EXPECT_EQ(cmds, (std::vector<WPARAM>{1071, (1u << 16) | 1071}));
}
