// Window endpoints: stand in for the HWNDs that other processes hold (the handles stored as SHANDLE
// and CHANDLE) and for cross-process PostMessage / SendMessageTimeout with abort-if-hung.
// A window that other processes address publishes a Unix-domain socket named after its handle in the
// runtime directory. The receiver takes only peers of its own uid and only the messages of its filter;
// it reads on the UI thread without ever blocking it. Every descriptor is close-on-exec.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qx {

// What a window accepts from other processes.
struct EndpointFilter
{
    std::vector<UINT> messages;   // accepted messages (WM_COMMAND is governed by commandIds alone)
    std::vector<UINT> commandIds; // accepted WM_COMMAND ids (low word of wParam, high word 0)

    bool Accepts(UINT msg, WPARAM wParam) const;
};

// The socket path of a handle: <runtime>/w%08x.
std::string EndpointPath(HWND hwnd);

// The receiving side of one window; owned by the window (CWnd::PublishEndpoint). Accepted posts are
// queued to the window, accepted sends are handled at once and answered with their LRESULT.
class Endpoint
{
public:
    // Binds the socket (a stale file of that name is replaced); nullptr on failure. UI thread.
    static std::unique_ptr<Endpoint> Publish(HWND hwnd, const EndpointFilter& filter);
    ~Endpoint(); // closes the socket and removes its file

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    struct Impl;

private:
    explicit Endpoint(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// Sending side, any thread; time-outs in milliseconds of real time (the callers scale them).
// False (or 0) when the handle has no endpoint, its process is gone, the receiver refused the
// message or did not answer in time; a message that timed out is dropped by the receiver.
bool EndpointPost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs);
bool EndpointSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs, LRESULT* result);
// True when a live endpoint listens for the handle.
bool EndpointAlive(HWND hwnd);
// True when nobody can ever answer on the handle: its socket is missing or refuses (a window that
// ended, or a process that died without removing it). False while it listens, even when busy.
bool EndpointGone(HWND hwnd);

// Removes the endpoint sockets of the runtime directory whose process has ended (a killed program
// leaves its socket behind); the sockets of live processes stay. Returns how many were removed.
int RemoveStaleEndpoints();

// One request frame as it arrives on an endpoint socket (sender -> receiver).
struct EndpointFrame
{
    bool send = false; // SendMessage (an answer is awaited), else PostMessage
    HWND target = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    long long deadlineMs = 0; // the sender's deadline, CLOCK_MONOTONIC milliseconds
};
// The size of a request frame.
size_t EndpointFrameSize();
// Decodes what a peer sent; false unless it is exactly one frame with our mark and a known kind.
// The receiver still checks the target, its filter and the deadline.
bool ReadEndpointFrame(const unsigned char* data, size_t size, EndpointFrame& out);

// Test seam: the receivers of this process take every peer for this uid (-1: the real peer uid).
void SetEndpointPeerUidForTest(long uid);

} // namespace qx
