// Message windows: stand in for Win32 HWNDs with their message queue (PostMessage, SendMessage,
// SendMessageTimeout, SetTimer/KillTimer, DestroyWindow, IsWindow) and for MFC's CWnd message map.
// A handle is a 32-bit number unique among this user's processes (pid in the high 22 bits); a handle
// of another process is reached through that window's endpoint (platform/Endpoint.h).
// Posting and sending work from any thread; delivery runs on the thread that created the window
// (the UI thread), inside nested modal loops and nested QEventLoops too.
#pragma once

#include "platform/WinTypes.h"

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

class QObject;

namespace qx {
class Endpoint;
struct EndpointFilter;
namespace detail {
class WndReceiver;
struct WndAccess;
} // namespace detail
} // namespace qx

// A window that receives messages: a handle, a message map and timers. Derived classes register
// their handlers in their constructors. Hidden job windows are plain objects deleted by their owner
// (never from inside one of their own handlers). Create, destroy and delete it on its UI thread.
class CWnd
{
public:
    using MsgHandler = std::function<LRESULT(WPARAM, LPARAM)>;

    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The handle; 0 once the window is destroyed.
    HWND GetSafeHwnd() const;
    // The live window of this process with that handle, else nullptr.
    static CWnd* FromHandle(HWND hwnd);

    // Message map. WM_COMMAND goes to MapCommand entries by its command id (low word of wParam) first.
    void MapMessage(UINT msg, MsgHandler handler);
    void MapCommand(UINT id, MsgHandler handler);
    template <class T> void MapMessage(UINT msg, LRESULT (T::*fn)(WPARAM, LPARAM))
    {
        T* self = static_cast<T*>(this);
        MapMessage(msg, [self, fn](WPARAM w, LPARAM l) { return (self->*fn)(w, l); });
    }
    template <class T> void MapCommand(UINT id, LRESULT (T::*fn)(WPARAM, LPARAM))
    {
        T* self = static_cast<T*>(this);
        MapCommand(id, [self, fn](WPARAM w, LPARAM l) { return (self->*fn)(w, l); });
    }

    // Queues a message (FIFO per window); any thread. 0 when the window is destroyed.
    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Same thread: a direct call. Other thread: queued, waiting for the handler's result.
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Window timers, by the caller's id; the same id restarts the timer. Interval scaled by
    // QX_TIME_SCALE, at least 10 ms as on Win32. UI thread only. SetTimer returns id, or 0.
    UINT SetTimer(UINT id, UINT ms);
    BOOL KillTimer(UINT id);

    // Drops pending posted messages and timers, closes the endpoint, frees the handle. Later messages
    // to the handle are dropped. Called by the destructor.
    void DestroyWindow();

    // Lets other processes of this user address this window through a socket in the runtime
    // directory; only the messages in the filter are accepted. UI thread only.
    bool PublishEndpoint(const qx::EndpointFilter& filter);

protected:
    // Fall-back for messages without a map entry. Default: WM_TIMER -> OnTimer(wParam), else 0.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void OnTimer(UINT id);

    // Whether queued messages and timers are delivered now (a dialog takes them only while it runs).
    virtual bool AcceptsQueued() const { return true; }
    // Drops every message queued so far and stops every timer.
    void DropQueuedAndTimers();

private:
    friend class qx::detail::WndReceiver;
    friend struct qx::detail::WndAccess;

    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnQtTimer(int qtTimerId);
    void KillAllTimers();

    HWND m_hWnd = 0;
    std::unique_ptr<qx::detail::WndReceiver> m_receiver;
    std::unordered_map<UINT, MsgHandler> m_messages;
    std::unordered_map<UINT, MsgHandler> m_commands;
    std::map<UINT, int> m_timers; // caller's id -> Qt timer id
    std::unique_ptr<qx::Endpoint> m_endpoint;
};

// Address a window of this process directly, or of another process through its endpoint.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Another process: bounded by qx::kCrossProcessSendMs (scaled); returns 0 on failure.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Waits at most timeoutMs (scaled by QX_TIME_SCALE) for another thread or process to take the message;
// a send that timed out is dropped by the target, never run later. Within this process a handler that
// began in time is awaited to its end. Returns 1 and stores the result, or 0 on time-out or failure
// ("abort if hung" is the time-out).
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result);
BOOL IsWindow(HWND hwnd);

namespace qx {

// How long a post to another process waits for the receiver's verdict, and the bound of a
// SendMessage to another process (program time).
inline constexpr int kCrossProcessPostMs = 3000;
inline constexpr int kCrossProcessSendMs = 5000;

// True when the handle was made by this process.
bool IsLocalHandle(HWND hwnd);
// The id of the process that made the handle (its high bits).
unsigned HandleProcessId(HWND hwnd);

} // namespace qx
