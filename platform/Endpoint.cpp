#include "platform/Endpoint.h"

#include "platform/RuntimeDir.h"
#include "platform/Window.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <list>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qx {
namespace {

// Request frame, sender -> receiver (native byte order: both ends run on this machine).
constexpr size_t kReqMagic = 0;     // u32 kMagic
constexpr size_t kReqKind = 4;      // u32 kKindPost / kKindSend
constexpr size_t kReqHwnd = 8;      // u32 target handle
constexpr size_t kReqMsg = 12;      // u32 message
constexpr size_t kReqWParam = 16;   // u64
constexpr size_t kReqLParam = 24;   // i64
constexpr size_t kReqDeadline = 32; // i64 sender's deadline, CLOCK_MONOTONIC milliseconds
constexpr size_t kReqSize = 40;

// Reply frame, receiver -> sender.
constexpr size_t kRepStatus = 0; // u32 1 accepted / handled, 0 refused
constexpr size_t kRepResult = 8; // i64 LRESULT of a send
constexpr size_t kRepSize = 16;

constexpr std::uint32_t kMagic = 0x31575851; // "QXW1"
constexpr std::uint32_t kKindPost = 1;
constexpr std::uint32_t kKindSend = 2;

// A peer gets this long to deliver its request (bounded reads: a slow peer never holds the UI).
constexpr int kReadLimitMs = 2000;
constexpr size_t kMaxConnections = 16;

std::atomic<long> g_peerUidOverride{-1};

template <class T> T Get(const unsigned char* buf, size_t off)
{
    T v;
    std::memcpy(&v, buf + off, sizeof v);
    return v;
}

template <class T> void Put(unsigned char* buf, size_t off, T v)
{
    std::memcpy(buf + off, &v, sizeof v);
}

std::int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : m_fd(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            Reset();
            m_fd = o.Release();
        }
        return *this;
    }
    int Get() const { return m_fd; }
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

bool MakeAddress(HWND hwnd, sockaddr_un& addr)
{
    std::string path = EndpointPath(hwnd);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits for the socket until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, std::int64_t deadline)
{
    for (;;) {
        std::int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000)));
        if (r > 0)
            return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// `error` gets the errno of a failed connect (0 when it failed before trying).
Fd Connect(HWND hwnd, int* error = nullptr)
{
    if (error)
        *error = 0;
    sockaddr_un addr;
    if (!MakeAddress(hwnd, addr))
        return Fd();
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0)
        return Fd();
    // A Unix socket connects at once or fails at once (no file, no listener, full backlog).
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error)
            *error = errno;
        return Fd();
    }
    return fd;
}

// The handle of an endpoint file name "w%08x" (lower-case hex, as EndpointPath makes it); 0 if none.
HWND HandleOfName(const char* name)
{
    if (name[0] != 'w' || std::strlen(name) != 9)
        return 0;
    HWND h = 0;
    for (int i = 1; i < 9; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return 0;
        h = h << 4 | static_cast<HWND>(digit);
    }
    return h;
}

// One request and its reply; false when refused, unanswered in time or the peer is gone.
bool Exchange(HWND hwnd, std::uint32_t kind, UINT msg, WPARAM w, LPARAM l, int timeoutMs, LRESULT* result)
{
    if (hwnd == 0 || timeoutMs <= 0)
        return false;
    const std::int64_t deadline = MonotonicMs() + timeoutMs;
    Fd fd = Connect(hwnd);
    if (fd.Get() < 0)
        return false;
    unsigned char req[kReqSize] = {};
    Put<std::uint32_t>(req, kReqMagic, kMagic);
    Put<std::uint32_t>(req, kReqKind, kind);
    Put<std::uint32_t>(req, kReqHwnd, hwnd);
    Put<std::uint32_t>(req, kReqMsg, msg);
    Put<std::uint64_t>(req, kReqWParam, static_cast<std::uint64_t>(w));
    Put<std::int64_t>(req, kReqLParam, static_cast<std::int64_t>(l));
    Put<std::int64_t>(req, kReqDeadline, deadline);
    size_t sent = 0;
    while (sent < kReqSize) {
        ssize_t n = ::send(fd.Get(), req + sent, kReqSize - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd.Get(), POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    unsigned char rep[kRepSize] = {};
    size_t got = 0;
    while (got < kRepSize) {
        ssize_t n = ::recv(fd.Get(), rep + got, kRepSize - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd.Get(), POLLIN, deadline))
                return false;
        } else {
            return false; // closed without a verdict: refused peer or receiver gone
        }
    }
    if (Get<std::uint32_t>(rep, kRepStatus) != 1)
        return false;
    if (result)
        *result = static_cast<LRESULT>(Get<std::int64_t>(rep, kRepResult));
    return true;
}

void Reply(int fd, bool ok, LRESULT result)
{
    unsigned char rep[kRepSize] = {};
    Put<std::uint32_t>(rep, kRepStatus, ok ? 1 : 0);
    Put<std::int64_t>(rep, kRepResult, static_cast<std::int64_t>(result));
    // 16 bytes into an empty socket buffer: never blocks; a sender that left is ignored.
    (void)::send(fd, rep, kRepSize, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool PeerIsOwnUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    long uid = g_peerUidOverride.load();
    if (uid < 0)
        uid = static_cast<long>(cred.uid);
    return uid == static_cast<long>(::getuid());
}

// Runs queued request handling outside any socket notifier's signal; lives for the process (a
// handler may destroy the endpoint that received its request).
QObject* ProcessContext()
{
    static QObject* context = new QObject;
    return context;
}

} // namespace

bool EndpointFilter::Accepts(UINT msg, WPARAM wParam) const
{
    if (msg == WM_COMMAND) {
        if ((wParam >> 16) != 0)
            return false;
        UINT id = static_cast<UINT>(wParam & 0xFFFF);
        return std::find(commandIds.begin(), commandIds.end(), id) != commandIds.end();
    }
    return std::find(messages.begin(), messages.end(), msg) != messages.end();
}

std::string EndpointPath(HWND hwnd)
{
    char name[16];
    std::snprintf(name, sizeof name, "w%08x", static_cast<unsigned>(hwnd));
    std::string dir = RuntimeDir();
    if (dir.empty())
        return {};
    return dir + "/" + name;
}

struct Endpoint::Impl : std::enable_shared_from_this<Endpoint::Impl>
{
    enum class State { Reading, Ready, Dead };
    struct Connection
    {
        Fd fd;
        std::unique_ptr<QSocketNotifier> notifier;
        unsigned char buf[kReqSize] = {};
        size_t got = 0;
        std::int64_t readBy = 0;
        State state = State::Reading;
    };

    HWND hwnd = 0;
    EndpointFilter filter;
    std::string path;
    Fd listenFd;
    std::unique_ptr<QSocketNotifier> listenNotifier;
    std::unique_ptr<QTimer> sweep;
    std::list<std::unique_ptr<Connection>> connections;
    bool processQueued = false;

    ~Impl()
    {
        connections.clear();
        listenNotifier.reset();
        if (listenFd.Get() >= 0)
            ::unlink(path.c_str());
    }

    void OnAcceptable()
    {
        for (;;) {
            Fd fd(::accept4(listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (fd.Get() < 0)
                return;
            if (!PeerIsOwnUser(fd.Get()) || connections.size() >= kMaxConnections)
                continue; // closed unanswered: the sender sees failure
            auto conn = std::make_unique<Connection>();
            Connection* c = conn.get();
            c->fd = std::move(fd);
            c->readBy = MonotonicMs() + kReadLimitMs;
            c->notifier = std::make_unique<QSocketNotifier>(c->fd.Get(), QSocketNotifier::Read);
            QObject::connect(c->notifier.get(), &QSocketNotifier::activated, [this, c] { OnReadable(c); });
            connections.push_back(std::move(conn));
            OnReadable(c);
        }
    }

    // Takes what the peer has sent so far; never waits.
    void OnReadable(Connection* c)
    {
        if (c->state != State::Reading)
            return;
        while (c->got < kReqSize) {
            ssize_t n = ::recv(c->fd.Get(), c->buf + c->got, kReqSize - c->got, 0);
            if (n > 0) {
                c->got += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                StartSweep();
                return;
            }
            c->state = State::Dead; // closed early or failed
            break;
        }
        if (c->state == State::Reading)
            c->state = State::Ready;
        c->notifier->setEnabled(false);
        QueueProcess();
    }

    void StartSweep()
    {
        if (!sweep) {
            sweep = std::make_unique<QTimer>();
            sweep->setInterval(100);
            QObject::connect(sweep.get(), &QTimer::timeout, [this] { Sweep(); });
        }
        if (!sweep->isActive())
            sweep->start();
    }

    void Sweep()
    {
        const std::int64_t now = MonotonicMs();
        connections.remove_if([&](const std::unique_ptr<Connection>& c) {
            return c->state == State::Dead || (c->state == State::Reading && now >= c->readBy);
        });
        if (connections.empty())
            sweep->stop();
    }

    void QueueProcess()
    {
        if (processQueued)
            return;
        processQueued = true;
        std::weak_ptr<Impl> weak = shared_from_this();
        QTimer::singleShot(0, ProcessContext(), [weak] {
            if (auto self = weak.lock())
                Impl::ProcessOne(std::move(self));
        });
    }

    // Handles one complete request. The handler may destroy this endpoint: nothing of it is
    // touched once the handler runs.
    static void ProcessOne(std::shared_ptr<Impl> self)
    {
        self->processQueued = false;
        self->connections.remove_if([](const std::unique_ptr<Connection>& c) { return c->state == State::Dead; });
        auto it = std::find_if(self->connections.begin(), self->connections.end(),
                               [](const std::unique_ptr<Connection>& c) { return c->state == State::Ready; });
        if (it == self->connections.end())
            return;
        std::unique_ptr<Connection> conn = std::move(*it);
        self->connections.erase(it);
        if (std::any_of(self->connections.begin(), self->connections.end(),
                        [](const std::unique_ptr<Connection>& c) { return c->state == State::Ready; }))
            self->QueueProcess();

        EndpointFrame f;
        const bool valid = ReadEndpointFrame(conn->buf, conn->got, f) && f.target == self->hwnd &&
                           self->filter.Accepts(f.msg, f.wParam);
        self.reset();
        // A request whose sender has given up is dropped, never acted on late.
        if (!valid || MonotonicMs() >= f.deadlineMs || !::IsWindow(f.target)) {
            Reply(conn->fd.Get(), false, 0);
            return;
        }
        if (!f.send) {
            Reply(conn->fd.Get(), ::PostMessage(f.target, f.msg, f.wParam, f.lParam) != 0, 0);
            return;
        }
        LRESULT r = ::SendMessage(f.target, f.msg, f.wParam, f.lParam); // same thread: a direct call
        Reply(conn->fd.Get(), true, r);
    }
};

Endpoint::Endpoint(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Endpoint::~Endpoint() = default;

std::unique_ptr<Endpoint> Endpoint::Publish(HWND hwnd, const EndpointFilter& filter)
{
    sockaddr_un addr;
    if (hwnd == 0 || !MakeAddress(hwnd, addr))
        return nullptr;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0)
        return nullptr;
    // The name is this live window's own: whatever is there is left over from a dead process.
    ::unlink(addr.sun_path);
    // The runtime directory is 0700 already; the socket itself is narrowed too (no umask change:
    // that would be process-wide).
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return nullptr;
    if (::chmod(addr.sun_path, 0600) != 0 || ::listen(fd.Get(), 16) != 0) {
        ::unlink(addr.sun_path);
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->hwnd = hwnd;
    impl->filter = filter;
    impl->path = addr.sun_path;
    impl->listenFd = std::move(fd);
    impl->listenNotifier = std::make_unique<QSocketNotifier>(impl->listenFd.Get(), QSocketNotifier::Read);
    Impl* raw = impl.get();
    QObject::connect(impl->listenNotifier.get(), &QSocketNotifier::activated, [raw] { raw->OnAcceptable(); });
    return std::unique_ptr<Endpoint>(new Endpoint(std::move(impl)));
}

bool EndpointPost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs)
{
    return Exchange(hwnd, kKindPost, msg, wParam, lParam, timeoutMs, nullptr);
}

bool EndpointSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs, LRESULT* result)
{
    return Exchange(hwnd, kKindSend, msg, wParam, lParam, timeoutMs, result);
}

bool EndpointAlive(HWND hwnd)
{
    return Connect(hwnd).Get() >= 0;
}

bool EndpointGone(HWND hwnd)
{
    int error = 0;
    if (hwnd == 0 || Connect(hwnd, &error).Get() >= 0)
        return hwnd == 0;
    // A full backlog (EAGAIN) is a busy receiver, not a gone one.
    return error == ENOENT || error == ECONNREFUSED;
}

int RemoveStaleEndpoints()
{
    const std::string dir = RuntimeDir();
    if (dir.empty())
        return 0;
    DIR* folder = ::opendir(dir.c_str());
    if (!folder)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const HWND h = HandleOfName(entry->d_name);
        if (h == 0)
            continue;
        const std::string path = dir + "/" + entry->d_name;
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // The handle carries its process id. A live process keeps its sockets, even one that is
        // still between bind and listen; EPERM is another user's process, so not the socket's maker.
        const auto pid = static_cast<pid_t>(HandleProcessId(h));
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || (errno != ESRCH && errno != EPERM))
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(folder);
    return removed;
}

size_t EndpointFrameSize()
{
    return kReqSize;
}

bool ReadEndpointFrame(const unsigned char* data, size_t size, EndpointFrame& out)
{
    out = {};
    if (data == nullptr || size != kReqSize || Get<std::uint32_t>(data, kReqMagic) != kMagic)
        return false;
    const std::uint32_t kind = Get<std::uint32_t>(data, kReqKind);
    if (kind != kKindPost && kind != kKindSend)
        return false;
    out.send = kind == kKindSend;
    out.target = Get<std::uint32_t>(data, kReqHwnd);
    out.msg = Get<std::uint32_t>(data, kReqMsg);
    out.wParam = static_cast<WPARAM>(Get<std::uint64_t>(data, kReqWParam));
    out.lParam = static_cast<LPARAM>(Get<std::int64_t>(data, kReqLParam));
    out.deadlineMs = Get<std::int64_t>(data, kReqDeadline);
    return true;
}

void SetEndpointPeerUidForTest(long uid)
{
    g_peerUidOverride.store(uid);
}

} // namespace qx
