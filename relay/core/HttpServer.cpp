#include "relay/core/HttpServer.h"

#include "platform/CpLiteral.h"
#include "platform/Paths.h"
#include "relay/core/Log.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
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

// Browser pages that call 127.0.0.1 ask first (CORS preflight, private-network access).
void AnswerPreflight(const httplib::Request& req, httplib::Response& res)
{
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "POST");
    const std::string asked = req.get_header_value("Access-Control-Request-Headers");
    if (!asked.empty())
        res.set_header("Access-Control-Allow-Headers", asked);
    if (Lower(req.get_header_value("Access-Control-Request-Private-Network")) == "true")
        res.set_header("Access-Control-Allow-Private-Network", "true");
    res.set_header("Access-Control-Max-Age", "600");
}

} // namespace

struct HttpServer::Impl
{
    std::unique_ptr<httplib::Server> server;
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
        auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!server->is_valid()) {
            QXLOG('E', fn, "HttpInitialize failed (https)");
            QXLOG('E', fn, "HTTPS 인증서 또는 키 읽기 오류 [%s]"_cp, dir.c_str());
            return EINVAL;
        }
        m_impl->server = std::move(server);
    } else {
        m_impl->server = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *m_impl->server;
    server.set_socket_options(ListenSocketOptions);
    server.set_payload_max_length(kMaxBody);
    // One request per connection: an idle kept-alive browser connection would hold a request thread.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);

    for (const std::string& path : m_paths) {
        const std::string pattern = PathPattern(path);
        server.Post(pattern, [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(m_impl->mutex);
                ++m_impl->pending;
            }
            HttpRequest request;
            request.method = req.method;
            request.path = req.path;
            for (const auto& [name, value] : req.headers)
                request.headers.emplace(Lower(name), value);
            request.body = req.body;
            HttpReply reply;
            if (m_handler)
                m_handler(request, reply);
            res.status = reply.status != 0 ? reply.status : 500;
            res.set_header("Access-Control-Allow-Origin", "*");
            if (reply.body.empty()) {
                if (reply.onSent)
                    reply.onSent(true);
                m_impl->Done();
                return;
            }
            // Sent through a provider so that the front end learns whether the answer went out.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            auto onSent = std::move(reply.onSent);
            res.set_content_provider(
                body->size(), kJsonType,
                [body](size_t offset, size_t length, httplib::DataSink& sink) {
                    return sink.write(body->data() + offset, length);
                },
                [onSent, impl = m_impl.get()](bool success) {
                    if (onSent)
                        onSent(success);
                    impl->Done();
                });
        });
        server.Options(pattern, AnswerPreflight);
    }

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
        return error;
    }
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
    m_impl->stopRequested = false;
    m_impl->bound = false;
    m_nPort = 0;
}
