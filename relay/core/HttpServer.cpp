#include "relay/core/HttpServer.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/Paths.h"
#include "relay/core/Log.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kJsonType = "application/json; charset=UTF-8";

// The listener's socket is never inherited by a program we start (the updater outlives us and
// would keep the port).
void ListenSocketOptions(socket_t sock)
{
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Where the path and everything below it is served (the URL registration of the original API).
std::string PathPattern(const std::string& path)
{
    std::string escaped;
    for (char c : path) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-')
            escaped += c;
        else
            escaped += std::string("\\") + c;
    }
    return escaped + "(/.*)?";
}

// Every answer carries it, the listener's own refusals too, so that a browser page sees them.
constexpr const char* kAllowOrigin = "Access-Control-Allow-Origin";

// Browser pages that call 127.0.0.1 ask first (CORS preflight, private-network access). Any path
// is answered: a page that then posts to a wrong path sees its 404.
void AnswerPreflight(const httplib::Request& req, httplib::Response& res)
{
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "POST");
    const std::string asked = req.get_header_value("Access-Control-Request-Headers");
    if (!asked.empty())
        res.set_header("Access-Control-Allow-Headers", asked);
    if (Lower(req.get_header_value("Access-Control-Request-Private-Network")) == "true")
        res.set_header("Access-Control-Allow-Private-Network", "true");
    res.set_header("Access-Control-Max-Age", "600");
}

using Clock = std::chrono::steady_clock;

// A whole request (TLS handshake, headers and body) arrives within this, program time.
constexpr int kRequestDeadlineMs = 5000;
// Each write of the answer may wait this long for room in the socket.
constexpr int kWriteTimeoutMs = 5000;
// Connections served at once, each on a thread of its own that waits in poll() and costs its small
// stack and buffer; beyond them the accept loop waits and new connections stay in the listen
// backlog while the served ones go on (each is done within its request's deadline).
constexpr std::size_t kMaxConnections = 512;
// Connections the kernel completes while every thread is taken. The library listens with a backlog
// of 5 (built into it), and a full backlog makes the clients' SYN retries wait seconds.
constexpr int kListenBacklog = 1024;
// Bytes of one request read at most (headers and body): a chunked body or one without a length is
// bounded like a body with one.
constexpr std::size_t kMaxRequestBytes = HttpServer::kMaxBody + 16 * 1024;

// One connection as the library's stream, plain or TLS. Reads wait at most until the request's
// deadline, so a client that trickles bytes or sends nothing cannot hold its thread; once a read
// missed the deadline (or the listener stops) nothing more is written and the connection closes.
// A write needs only room in the socket: a client that half-closed after its request still reads
// its answer (the library's own stream refuses to write once the peer's end of stream is seen).
// The socket is non-blocking; SIGPIPE is ignored by the library's server.
class ConnectionStream : public httplib::Stream
{
public:
    ConnectionStream(socket_t sock, SSL* ssl, int stopFd)
        : m_sock(sock), m_ssl(ssl), m_stopFd(stopFd),
          m_deadline(Clock::now() + std::chrono::milliseconds(qx::ScaledMs(kRequestDeadlineMs)))
    {
        const int flags = fcntl(sock, F_GETFL);
        fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        // The library writes the head and the body of an answer separately: without this the
        // body waits for the client's acknowledgement of the head.
        const int one = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (m_ssl)
            SSL_set_fd(m_ssl, sock);
    }

    // The TLS handshake, within the request's deadline; true at once for plain http.
    bool Handshake()
    {
        if (!m_ssl)
            return true;
        for (;;) {
            ERR_clear_error();
            const int r = SSL_accept(m_ssl);
            if (r == 1)
                return true;
            if (!WaitTls(SSL_get_error(m_ssl, r), m_deadline, true))
                return false;
        }
    }

    // TLS close_notify after an answer, without waiting for the peer's.
    void Close()
    {
        if (m_ssl && !m_abandoned) {
            ERR_clear_error();
            SSL_shutdown(m_ssl);
        }
    }

    bool is_readable() const override { return m_begin < m_end || Wait(POLLIN, m_deadline, true) > 0; }
    bool is_writable() const override
    {
        return !m_abandoned && Wait(POLLOUT, WriteDeadline(), false) > 0;
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_begin == m_end && !Fill())
            return m_eof ? 0 : -1;
        const std::size_t n = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        const ssize_t n = WriteSome(ptr, size);
        if (n < 0)
            m_writeFailed = true;
        return n;
    }

    // Whether what was written reached the client: no write failed, and the client's end took
    // every byte (acknowledged) instead of resetting the connection. A client that only
    // half-closed after its request still takes its answer; one that closed or went away answers
    // the first bytes with a reset. Waits at most a write's time.
    bool Delivered() const
    {
        if (m_writeFailed || m_abandoned)
            return false;
        const Clock::time_point until = WriteDeadline();
        for (;;) {
            tcp_info info{};
            socklen_t length = sizeof info;
            if (getsockopt(m_sock, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state == TCP_CLOSE)
                return false;
            int unacknowledged = 0;
            if (ioctl(m_sock, SIOCOUTQ, &unacknowledged) != 0)
                return false;
            if (unacknowledged == 0)
                return true;
            if (Clock::now() >= until)
                return false;
            // a reset wakes the wait at once; an acknowledgement is seen on the next round
            pollfd fd{m_sock, 0, 0};
            ::poll(&fd, 1, 2);
        }
    }

    ssize_t WriteSome(const char* ptr, size_t size)
    {
        if (m_abandoned)
            return -1;
        if (size == 0)
            return 0;
        const Clock::time_point until = WriteDeadline();
        for (;;) {
            if (m_ssl) {
                ERR_clear_error();
                const int n = SSL_write(m_ssl, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
                if (n > 0)
                    return n;
                if (!WaitTls(SSL_get_error(m_ssl, n), until, false))
                    return -1;
            } else {
                const ssize_t n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
                if (n >= 0)
                    return n;
                if (errno == EINTR)
                    continue;
                if ((errno != EAGAIN && errno != EWOULDBLOCK) || Wait(POLLOUT, until, false) <= 0)
                    return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
    socket_t socket() const override { return m_sock; }

private:
    static Clock::time_point WriteDeadline()
    {
        return Clock::now() + std::chrono::milliseconds(qx::ScaledMs(kWriteTimeoutMs));
    }

    // 1 ready, 0 time over, -1 the listener stops or the socket failed. A read that misses its
    // deadline abandons the connection.
    int Wait(short events, Clock::time_point until, bool reading) const
    {
        for (;;) {
            pollfd fds[2] = {{m_sock, events, 0}, {reading ? m_stopFd : -1, POLLIN, 0}};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                if (reading)
                    m_abandoned = true;
                return 0;
            }
            const int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT32_MAX)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || fds[1].revents != 0) {
                m_abandoned = true;
                return -1;
            }
            if (r == 0)
                continue; // the loop's check above decides
            return 1;
        }
    }

    // Waits for what TLS asked for; false when it failed or there is no time left.
    bool WaitTls(int error, Clock::time_point until, bool reading) const
    {
        if (error == SSL_ERROR_WANT_READ)
            return Wait(POLLIN, until, reading) > 0;
        if (error == SSL_ERROR_WANT_WRITE)
            return Wait(POLLOUT, until, reading) > 0;
        return false;
    }

    // The next bytes of the request into the buffer; false at its end, on failure, past the
    // deadline or past the request's size limit.
    bool Fill()
    {
        if (m_eof || m_abandoned || m_total >= kMaxRequestBytes)
            return false;
        const std::size_t room = std::min(sizeof m_buffer, kMaxRequestBytes - m_total);
        for (;;) {
            ssize_t n = -1;
            if (m_ssl) {
                ERR_clear_error();
                const int r = SSL_read(m_ssl, m_buffer, static_cast<int>(room));
                if (r > 0) {
                    n = r;
                } else {
                    const int error = SSL_get_error(m_ssl, r);
                    // a peer that closes without close_notify ends its stream all the same
                    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
                        m_eof = true;
                        return false;
                    }
                    if (!WaitTls(error, m_deadline, true))
                        return false;
                    continue;
                }
            } else {
                n = ::recv(m_sock, m_buffer, room, 0);
                if (n == 0) {
                    m_eof = true;
                    return false;
                }
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    if ((errno != EAGAIN && errno != EWOULDBLOCK) || Wait(POLLIN, m_deadline, true) <= 0)
                        return false;
                    continue;
                }
            }
            m_begin = 0;
            m_end = static_cast<std::size_t>(n);
            m_total += m_end;
            return true;
        }
    }

    void Address(bool remote, std::string& ip, int& port) const
    {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        auto* any = reinterpret_cast<sockaddr*>(&addr);
        ip.clear();
        port = 0;
        if ((remote ? getpeername(m_sock, any, &length) : getsockname(m_sock, any, &length)) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            port = ntohs(in6->sin6_port);
        }
        ip = text;
    }

    socket_t m_sock;
    SSL* m_ssl;
    int m_stopFd;
    Clock::time_point m_deadline;
    mutable bool m_abandoned = false;
    bool m_writeFailed = false;
    bool m_eof = false;
    char m_buffer[4096];
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::size_t m_total = 0;
};

// The answer of the request being served on this thread, as the path's handler left it: told once,
// after the connection is done, whether it reached the client.
struct PendingAnswer
{
    std::function<void(bool sent)> onSent;
    bool bodyWritten = true; // the library wrote the whole body
};
thread_local PendingAnswer* t_answer = nullptr;

// The library's server with our connection handling: one request per connection, read through a
// ConnectionStream. stopFd becomes readable when the listener stops.
template <class Base>
class ConnectionServer : public Base
{
public:
    template <class... Args>
    explicit ConnectionServer(const int& stopFd, Args&&... args) : Base(std::forward<Args>(args)...), m_stopFd(stopFd)
    {
    }

    // The listening socket's backlog, set again after the library's bind.
    bool SetBacklog(int backlog)
    {
        return this->svr_sock_ != INVALID_SOCKET && ::listen(this->svr_sock_, backlog) == 0;
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        bool ok = false;
        PendingAnswer answer;
        if (this->svr_sock_ != INVALID_SOCKET) {
            SSL* ssl = nullptr;
            if constexpr (std::is_base_of_v<httplib::SSLServer, Base>)
                ssl = SSL_new(this->ssl_context());
            if (ssl || !std::is_base_of_v<httplib::SSLServer, Base>) {
                ConnectionStream stream(sock, ssl, m_stopFd);
                if (stream.Handshake()) {
                    bool closed = false;
                    t_answer = &answer;
                    ok = this->process_request(stream, true, closed, nullptr);
                    t_answer = nullptr;
                    // a client that went away meanwhile resets the connection on the answer
                    const bool sent = ok && answer.bodyWritten && stream.Delivered();
                    stream.Close();
                    if (answer.onSent)
                        answer.onSent(sent);
                }
            }
            if (ssl)
                SSL_free(ssl);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    const int& m_stopFd;
};

// The backlog of either kind of listener.
bool SetBacklog(httplib::Server& server)
{
    if (auto* tls = dynamic_cast<ConnectionServer<httplib::SSLServer>*>(&server))
        return tls->SetBacklog(kListenBacklog);
    if (auto* plain = dynamic_cast<ConnectionServer<httplib::Server>*>(&server))
        return plain->SetBacklog(kListenBacklog);
    return false;
}

// A thread per connection, at most `limit` at once: beyond that the accept loop waits here.
class ConnectionThreads : public httplib::TaskQueue
{
public:
    explicit ConnectionThreads(std::size_t limit) : m_limit(limit) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_running < m_limit; });
        Reap();
        ++m_running;
        auto entry = m_threads.emplace(m_threads.end());
        try {
            entry->thread = std::thread([this, entry, fn = std::move(fn)] {
                fn();
                std::lock_guard done(m_mutex);
                entry->done = true;
                --m_running;
                m_cv.notify_all();
            });
        } catch (const std::system_error&) {
            // no thread to be had: this connection is served on the accept loop's thread
            m_threads.erase(entry);
            --m_running;
            lock.unlock();
            fn();
        }
    }

    void shutdown() override
    {
        std::list<Entry> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        for (Entry& entry : threads)
            if (entry.thread.joinable())
                entry.thread.join();
    }

private:
    struct Entry
    {
        std::thread thread;
        bool done = false;
    };

    // Joins the threads that have ended (with the mutex held; they no longer need it).
    void Reap()
    {
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->done) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_running = 0;
    std::list<Entry> m_threads;
};

} // namespace

struct HttpServer::Impl
{
    std::unique_ptr<httplib::Server> server;
    // Written once by Stop(): wakes every connection still waiting for its request.
    int stopRead = -1;
    int stopWrite = -1;
    void ClosePipe()
    {
        for (int* fd : {&stopRead, &stopWrite}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    bool bound = false;
    // Run() and Stop() meet here: a stop never misses a listener that is just starting.
    std::mutex mutex;
    std::condition_variable cv;
    bool inRun = false;
    bool stopRequested = false;
    // Responses handed to the library and not yet written: a stop waits for them, as the library
    // skips the body of a response it writes after its listener closed.
    int pending = 0;
    void Done()
    {
        std::lock_guard lock(mutex);
        --pending;
        cv.notify_all();
    }
};

HttpServer::HttpServer() : m_impl(std::make_unique<Impl>()) {}

HttpServer::~HttpServer()
{
    Stop();
    m_paths.clear();
}

std::string HttpServer::HttpsCertDir()
{
    const std::string config = qx::PexonConfigDir();
    return config.empty() ? config : config + "/https";
}

int HttpServer::Start(const std::string& prefix, int port)
{
    const char* fn = "HttpServer::Start";
    Stop();
    std::lock_guard lock(m_impl->mutex);
    if (prefix.rfind("https", 0) == 0) {
        const std::string dir = HttpsCertDir();
        const std::string cert = dir + "/server.crt";
        const std::string key = dir + "/server.key";
        errno = 0;
        if (dir.empty() || access(cert.c_str(), R_OK) != 0 || access(key.c_str(), R_OK) != 0) {
            const int error = errno != 0 ? errno : ENOENT;
            QXLOG('E', fn, "HttpInitialize failed (https)");
            QXLOG('E', fn, "HTTPS 인증서 또는 키 파일 없음 [%s]"_cp, dir.c_str());
            return error;
        }
        auto server = std::make_unique<ConnectionServer<httplib::SSLServer>>(m_impl->stopRead, cert.c_str(), key.c_str());
        if (!server->is_valid()) {
            QXLOG('E', fn, "HttpInitialize failed (https)");
            QXLOG('E', fn, "HTTPS 인증서 또는 키 읽기 오류 [%s]"_cp, dir.c_str());
            return EINVAL;
        }
        m_impl->server = std::move(server);
    } else {
        m_impl->server = std::make_unique<ConnectionServer<httplib::Server>>(m_impl->stopRead);
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        QXLOG('E', fn, "HttpCreateHttpHandle failed");
        m_impl->server.reset();
        return error;
    }
    m_impl->stopRead = pipeFds[0];
    m_impl->stopWrite = pipeFds[1];
    httplib::Server& server = *m_impl->server;
    server.set_socket_options(ListenSocketOptions);
    server.set_payload_max_length(kMaxBody);
    // on every answer, those the library makes itself (400, 404, 413, ...) included
    server.set_default_headers({{kAllowOrigin, "*"}});
    // One request per connection, each within its deadline (ConnectionServer); a thread per
    // connection, so slow or idle ones cannot take every thread.
    server.new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };

    for (const std::string& path : m_paths) {
        const std::string pattern = PathPattern(path);
        server.Post(pattern, [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(m_impl->mutex);
                ++m_impl->pending;
            }
            HttpRequest request;
            request.method = req.method;
            // the raw URL, as the original API gives it: a query makes it no longer one of the paths
            request.path = req.target.empty() ? req.path : req.target;
            for (const auto& [name, value] : req.headers)
                request.headers.emplace(Lower(name), value);
            request.body = req.body;
            HttpReply reply;
            if (m_handler)
                m_handler(request, reply);
            res.status = reply.status != 0 ? reply.status : 500;
            // Told after the connection is done whether the answer reached the client, then the
            // stop no longer waits for it.
            if (t_answer) {
                t_answer->onSent = [onSent = std::move(reply.onSent), impl = m_impl.get()](bool sent) {
                    if (onSent)
                        onSent(sent);
                    impl->Done();
                };
            } else {
                m_impl->Done();
            }
            if (reply.body.empty())
                return;
            // Sent through a provider so that the front end learns whether the body went out whole.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(
                body->size(), kJsonType,
                [body](size_t offset, size_t length, httplib::DataSink& sink) {
                    return sink.write(body->data() + offset, length);
                },
                [answer = t_answer](bool success) {
                    if (answer)
                        answer->bodyWritten = success;
                });
        });
        // The paths take POST only (and the preflight).
        const auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
            res.status = 405;
            res.set_header("Allow", "POST, OPTIONS");
        };
        server.Get(pattern, notAllowed);
        server.Put(pattern, notAllowed);
        server.Patch(pattern, notAllowed);
        server.Delete(pattern, notAllowed);
    }
    server.Options(".*", AnswerPreflight);

    bool bound = false;
    int boundPort = port;
    if (port == 0) {
        boundPort = server.bind_to_any_port(kHost);
        bound = boundPort > 0;
    } else {
        bound = server.bind_to_port(kHost, port);
    }
    if (!bound) {
        const int error = errno != 0 ? errno : EADDRINUSE;
        QXLOG('E', fn, "HttpAddUrl failed");
        QXLOG('E', fn, "HTTP 포트 사용 불가 [%s:%d] (errno %d)"_cp, prefix.c_str(), port, error);
        m_impl->server.reset();
        m_impl->ClosePipe();
        return error;
    }
    if (!SetBacklog(*m_impl->server))
        QXLOG('W', fn, "HTTP 수신 대기열 설정 실패 (errno %d)"_cp, errno);
    m_impl->bound = true;
    m_nPort = boundPort;
    QXLOG('I', fn, "HTTP 수신 주소 %s:%d"_cp, prefix.c_str(), boundPort);
    return 0;
}

bool HttpServer::Run()
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->server || !m_impl->bound || m_impl->stopRequested)
            return false;
        m_impl->inRun = true;
    }
    const bool ok = m_impl->server->listen_after_bind();
    std::lock_guard lock(m_impl->mutex);
    m_impl->inRun = false;
    m_impl->cv.notify_all();
    return ok;
}

void HttpServer::Stop()
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->stopRequested = true;
    if (m_impl->stopWrite >= 0) {
        // connections still waiting for their request end now
        const char wake = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_impl->stopWrite, &wake, 1);
    }
    if (m_impl->server) {
        // The library's stop only acts on a running listener: wait until it runs or Run() ended.
        while (m_impl->inRun && !m_impl->server->is_running())
            m_impl->cv.wait_for(lock, std::chrono::milliseconds(1));
        // Answers already handed over are written first (bounded by the write time-out).
        m_impl->cv.wait_for(lock, std::chrono::seconds(6), [this] { return m_impl->pending == 0; });
        if (m_impl->inRun)
            m_impl->server->stop();
        // Run() returns once the listener is closed and every request thread has ended.
        m_impl->cv.wait(lock, [this] { return !m_impl->inRun; });
    }
    m_impl->server.reset();
    m_impl->ClosePipe();
    m_impl->stopRequested = false;
    m_impl->bound = false;
    m_nPort = 0;
}
