/*
 * Gives each CWnd a 32-bit handle built from low process-id bits and a counter, keeps the
 * handle-to-window table under one mutex, and carries messages to the window's Qt receiver as
 * posted events. A post queues a MsgEvent; a send from the window's own thread calls Dispatch
 * directly, and from another thread posts an event carrying a shared SendState and waits on it.
 * Handles of other processes go through the Endpoint functions. Dispatch tries a command handler,
 * then a message handler, then WindowProc; Qt timers return through OnQtTimer as WM_TIMER.
 */
#include "platform/Window.h"

#include "platform/Clock.h"
#include "platform/Endpoint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace qx::detail {
namespace {

// Registered once at static initialization and shared by all receivers, so removePostedEvents can
// drop just these messages.
const QEvent::Type kMsgEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

constexpr UINT kPidBits = 22;
constexpr UINT kCounterBits = 32 - kPidBits;
// Ten counter bits allow at most 1023 live windows per process; pid 5 gives handles from 5121 (5
// << 10 | 1) upward.
constexpr UINT kCounterMax = (1u << kCounterBits) - 1; // counters 1..1023, never 0

// A cross-thread send: the waiting sender and the target meet here. A sender that gives up marks
// it abandoned, and the target then drops the message instead of running it.
struct SendState
{
    // Pending until the target takes it, Running while its handler runs, Done with a result,
    // Abandoned when the sender timed out first, Dropped when the event was destroyed unrun.
    enum class Phase { Pending, Running, Done, Abandoned, Dropped };
    std::mutex mutex;
    std::condition_variable cv;
    Phase phase = Phase::Pending;
    LRESULT result = 0;
};

class MsgEvent : public QEvent
{
public:
    MsgEvent(UINT msg, WPARAM w, LPARAM l, std::shared_ptr<SendState> state)
        : QEvent(kMsgEvent), m_msg(msg), m_w(w), m_l(l), m_state(std::move(state))
    {
    }
    // An event dropped unrun (window destroyed, run ended) releases its sender at once.
    ~MsgEvent() override
    {
        // Plain posts carry no state and have no sender to release.
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        // Done and Abandoned are final, so only an unfinished send becomes Dropped; the notify
        // wakes a sender still waiting.
        if (m_state->phase == SendState::Phase::Pending || m_state->phase == SendState::Phase::Running)
            m_state->phase = SendState::Phase::Dropped;
        m_state->cv.notify_all();
    }

    UINT m_msg;
    WPARAM m_w;
    LPARAM m_l;
    std::shared_ptr<SendState> m_state;
};

std::mutex g_mutex; // guards the handle table and every post
std::unordered_map<HWND, CWnd*> g_windows;
// Next counter to try, cycling through 1..1023; read and changed only under g_mutex.
UINT g_nextCounter = 1;

UINT OwnPidBits()
{
    // Only the low 22 bits of the process id fit in a handle; HandleProcessId returns these bits.
    return static_cast<UINT>(getpid()) & ((1u << kPidBits) - 1);
}

} // namespace

// Accessors the free functions need; kept out of the public class.
struct WndAccess
{
    static WndReceiver* Receiver(CWnd* w) { return w->m_receiver.get(); }
    static HWND Handle(const CWnd* w) { return w->m_hWnd; }
    static LRESULT Dispatch(CWnd* w, UINT msg, WPARAM wp, LPARAM lp) { return w->Dispatch(msg, wp, lp); }
    // A destroyed window (handle 0) or one whose AcceptsQueued refuses takes no queued message or
    // timer.
    static bool Accepts(const CWnd* w) { return w->m_hWnd != 0 && w->AcceptsQueued(); }
};

// The QObject side of a window: receives its queued messages and its Qt timers.
class WndReceiver : public QObject
{
public:
    explicit WndReceiver(CWnd* wnd) : m_wnd(wnd) {}

    bool event(QEvent* e) override
    {
        if (e->type() != kMsgEvent)
            return QObject::event(e);
        auto* me = static_cast<MsgEvent*>(e);
        CWnd* wnd = m_wnd;
        if (!WndAccess::Accepts(wnd))
            return true; // dropped; the event's destructor releases a waiting sender
        if (!me->m_state) {
            WndAccess::Dispatch(wnd, me->m_msg, me->m_w, me->m_l);
            return true;
        }
        std::shared_ptr<SendState> state = me->m_state;
        {
            std::lock_guard lock(state->mutex);
            if (state->phase != SendState::Phase::Pending)
                return true; // the sender timed out: never act on it late
            // Running, set under the lock, tells a sender that times out that the message was
            // taken, so it waits for the handler instead.
            state->phase = SendState::Phase::Running;
        }
        LRESULT r = WndAccess::Dispatch(wnd, me->m_msg, me->m_w, me->m_l);
        std::lock_guard lock(state->mutex);
        // If the phase changed while the handler ran, the result is not stored; the notify still
        // wakes the sender.
        if (state->phase == SendState::Phase::Running) {
            state->phase = SendState::Phase::Done;
            state->result = r;
        }
        state->cv.notify_all();
        return true;
    }

protected:
    void timerEvent(QTimerEvent* e) override { m_wnd->OnQtTimer(e->timerId()); }

private:
    CWnd* m_wnd;
};

namespace {

bool PostLocal(HWND hwnd, UINT msg, WPARAM w, LPARAM l, std::shared_ptr<SendState> state)
{
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end())
        return false;
    // Posting under g_mutex means DestroyWindow, which erases the handle and purges posted events
    // under the same lock, cannot miss an event for that window.
    QCoreApplication::postEvent(WndAccess::Receiver(it->second), new MsgEvent(msg, w, l, std::move(state)));
    return true;
}

// timeoutMs < 0: wait without limit. Same thread: a direct call.
bool SendLocal(HWND hwnd, UINT msg, WPARAM w, LPARAM l, int timeoutMs, LRESULT* result)
{
    CWnd* wnd = nullptr;
    QThread* thread = nullptr;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end())
            return false;
        wnd = it->second;
        // The receiver's thread decides between a direct call and a posted event this thread waits
        // on.
        thread = WndAccess::Receiver(wnd)->thread();
    }
    if (thread == QThread::currentThread()) {
        // Only this thread destroys the window, so it is still alive here.
        LRESULT r = WndAccess::Dispatch(wnd, msg, w, l);
        if (result)
            *result = r;
        return true;
    }
    auto state = std::make_shared<SendState>();
    if (!PostLocal(hwnd, msg, w, l, state))
        return false;
    std::unique_lock lock(state->mutex);
    auto finished = [&] { return state->phase == SendState::Phase::Done || state->phase == SendState::Phase::Dropped; };
    if (timeoutMs < 0) {
        state->cv.wait(lock, finished);
    } else if (!state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished)) {
        // Time ran out unfinished. A message the target has not taken yet is abandoned, so its
        // late delivery is skipped and the send fails.
        if (state->phase == SendState::Phase::Pending) {
            state->phase = SendState::Phase::Abandoned;
            return false;
        }
        // The target took the message in time: its handler acts on what the sender prepared, so the
        // sender waits for its end rather than undo that preparation under it.
        state->cv.wait(lock, finished);
    }
    // Dropped means the window went away or the event was discarded unrun: failure, with result
    // untouched.
    if (state->phase != SendState::Phase::Done)
        return false;
    if (result)
        *result = state->result;
    return true;
}

} // namespace
} // namespace qx::detail

using qx::detail::g_mutex;
using qx::detail::g_windows;

CWnd::CWnd() : m_receiver(std::make_unique<qx::detail::WndReceiver>(this))
{
    std::lock_guard lock(g_mutex);
    const UINT pidPart = qx::detail::OwnPidBits() << qx::detail::kCounterBits;
    // Each counter is tried at most once, starting after the last one given out, skipping handles
    // in use; with all 1023 taken the loop ends without assigning m_hWnd.
    for (UINT tries = 0; tries < qx::detail::kCounterMax; ++tries) {
        UINT counter = qx::detail::g_nextCounter;
        // 1023 wraps to 1 (1023 % 1023 + 1), so counter 0 is never used.
        qx::detail::g_nextCounter = counter % qx::detail::kCounterMax + 1;
        HWND h = pidPart | counter;
        if (!g_windows.count(h)) {
            g_windows[h] = this;
            m_hWnd = h;
            break;
        }
    }
}

CWnd::~CWnd()
{
    DestroyWindow();
}

HWND CWnd::GetSafeHwnd() const
{
    std::lock_guard lock(g_mutex);
    return m_hWnd;
}

CWnd* CWnd::FromHandle(HWND hwnd)
{
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second;
}

void CWnd::MapMessage(UINT msg, MsgHandler handler)
{
    m_messages[msg] = std::move(handler);
}

void CWnd::MapCommand(UINT id, MsgHandler handler)
{
    // Keyed by the low word of id, the same low word of wParam that Dispatch looks up for
    // WM_COMMAND.
    m_commands[id & 0xFFFF] = std::move(handler);
}

BOOL CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(g_mutex);
    if (m_hWnd == 0)
        return 0;
    // Held under g_mutex so the post cannot interleave with DestroyWindow's erase and purge.
    QCoreApplication::postEvent(m_receiver.get(), new qx::detail::MsgEvent(msg, wParam, lParam, nullptr));
    return 1;
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessage(GetSafeHwnd(), msg, wParam, lParam);
}

UINT CWnd::SetTimer(UINT id, UINT ms)
{
    // Timers belong to the receiver's thread; other threads and destroyed windows get 0.
    if (m_hWnd == 0 || QThread::currentThread() != m_receiver->thread())
        return 0;
    // Re-arming an id first kills its old Qt timer, so one id has at most one timer.
    KillTimer(id);
    // The period is raised to at least 10 ms and capped at INT_MAX before scaling; 0 becomes 10.
    const int base = static_cast<int>(std::min<UINT>(std::max<UINT>(ms, 10), INT_MAX));
    int qtId = m_receiver->startTimer(qx::ScaledMs(base), Qt::PreciseTimer);
    if (qtId == 0)
        return 0;
    m_timers[id] = qtId;
    return id;
}

BOOL CWnd::KillTimer(UINT id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return 0;
    m_receiver->killTimer(it->second);
    m_timers.erase(it);
    return 1;
}

void CWnd::KillAllTimers()
{
    for (auto& [id, qtId] : m_timers)
        m_receiver->killTimer(qtId);
    m_timers.clear();
}

void CWnd::DropQueuedAndTimers()
{
    {
        std::lock_guard lock(g_mutex);
        QCoreApplication::removePostedEvents(m_receiver.get(), qx::detail::kMsgEvent);
    }
    KillAllTimers();
}

void CWnd::DestroyWindow()
{
    if (m_hWnd == 0)
        return;
    // The published endpoint is released first; then, under the lock, the handle is erased, zeroed
    // and its queued messages purged so none runs afterwards.
    m_endpoint.reset();
    {
        std::lock_guard lock(g_mutex);
        g_windows.erase(m_hWnd);
        m_hWnd = 0;
        QCoreApplication::removePostedEvents(m_receiver.get(), qx::detail::kMsgEvent);
    }
    KillAllTimers();
}

bool CWnd::PublishEndpoint(const qx::EndpointFilter& filter)
{
    // Publishing again replaces any earlier endpoint; a destroyed window publishes nothing.
    m_endpoint.reset();
    if (m_hWnd == 0)
        return false;
    m_endpoint = qx::Endpoint::Publish(m_hWnd, filter);
    return m_endpoint != nullptr;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM /*lParam*/)
{
    if (msg == WM_TIMER)
        OnTimer(static_cast<UINT>(wParam));
    return 0;
}

void CWnd::OnTimer(UINT /*id*/) {}

LRESULT CWnd::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Handlers are copied before the call: a handler may change the map.
    if (msg == WM_COMMAND) {
        // For WM_COMMAND a handler mapped to the command id comes first; an unmapped id falls
        // through to the message map.
        if (auto it = m_commands.find(static_cast<UINT>(wParam & 0xFFFF)); it != m_commands.end()) {
            MsgHandler handler = it->second;
            return handler(wParam, lParam);
        }
    }
    if (auto it = m_messages.find(msg); it != m_messages.end()) {
        MsgHandler handler = it->second;
        return handler(wParam, lParam);
    }
    return WindowProc(msg, wParam, lParam);
}

void CWnd::OnQtTimer(int qtTimerId)
{
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const auto& t) { return t.second == qtTimerId; });
    // A Qt timer event arriving after KillTimer or destruction finds no entry or no handle and is
    // ignored.
    if (it == m_timers.end() || m_hWnd == 0 || !AcceptsQueued())
        return;
    Dispatch(WM_TIMER, it->first, 0);
}

namespace qx {

bool IsLocalHandle(HWND hwnd)
{
    // True only when the handle's upper 22 bits equal this process's masked id.
    return hwnd != 0 && (hwnd >> detail::kCounterBits) == detail::OwnPidBits();
}

unsigned HandleProcessId(HWND hwnd)
{
    return static_cast<unsigned>(hwnd >> detail::kCounterBits);
}

} // namespace qx

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == 0)
        return 0;
    if (qx::IsLocalHandle(hwnd))
        return qx::detail::PostLocal(hwnd, msg, wParam, lParam, nullptr) ? 1 : 0;
    // Any other nonzero handle goes to its owning process's endpoint, with the post timeout passed
    // through ScaledMs.
    return qx::EndpointPost(hwnd, msg, wParam, lParam, qx::ScaledMs(qx::kCrossProcessPostMs)) ? 1 : 0;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (hwnd == 0)
        return 0;
    if (qx::IsLocalHandle(hwnd)) {
        // A local send waits without limit; when it fails, result stays 0.
        qx::detail::SendLocal(hwnd, msg, wParam, lParam, -1, &result);
        return result;
    }
    if (!qx::EndpointSend(hwnd, msg, wParam, lParam, qx::ScaledMs(qx::kCrossProcessSendMs), &result))
        return 0;
    return result;
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result)
{
    if (hwnd == 0)
        return 0;
    // Values above INT_MAX are clamped so the conversion to int cannot turn negative.
    const int ms = qx::ScaledMs(static_cast<int>(std::min<UINT>(timeoutMs, INT_MAX)));
    bool ok = qx::IsLocalHandle(hwnd) ? qx::detail::SendLocal(hwnd, msg, wParam, lParam, ms, result)
                                      : qx::EndpointSend(hwnd, msg, wParam, lParam, ms, result);
    // Returns 1 or 0 for success; the handler's result goes only through `result`.
    return ok ? 1 : 0;
}

BOOL IsWindow(HWND hwnd)
{
    if (hwnd == 0)
        return 0;
    if (qx::IsLocalHandle(hwnd))
        return CWnd::FromHandle(hwnd) ? 1 : 0;
    // A remote handle's liveness is asked of its endpoint; a local one must still be in the table.
    return qx::EndpointAlive(hwnd) ? 1 : 0;
}
