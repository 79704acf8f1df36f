// The local HTTP listener (stands in for the HTTP Server API's URL registration, request queue and
// response send): binds 127.0.0.1 only, plain http or https with the certificate of the
// installation, and hands each POST to one of the registered paths to the front end's handler on
// a request thread of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A request as the listener received it, with its complete body (a body that could not be received
// or is too long never reaches the handler).
struct HttpRequest
{
    std::string method;
    std::string path;                                // the raw URL: the path and any query
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;
};

// What the handler answers; an empty body sends the status alone.
struct HttpReply
{
    int status = 0;
    std::string body; // JSON, UTF-8
    // Told once, after the connection is done, whether the response reached the client: written
    // whole and taken by the client's end (not a connection the client had closed or reset).
    std::function<void(bool sent)> onSent;
};

class HttpServer
{
public:
    using Handler = std::function<void(const HttpRequest&, HttpReply&)>;

    // Largest body taken; a longer one is refused by the listener (413).
    static constexpr std::size_t kMaxBody = 64 * 1024;

    HttpServer();
    virtual ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void SetPaths(const std::vector<std::string>& paths) { m_paths = paths; }
    void SetHandler(Handler handler) { m_handler = std::move(handler); }

    // prefix "https://127.0.0.1" or "http://127.0.0.1"; port 0 takes a free port (see Port()).
    // 0, or an error code with the failure logged; a failure leaves the server stopped.
    int Start(const std::string& prefix, int port);
    // Takes connections until Stop(); the receive thread's body. False when not started.
    bool Run();
    // Closes the listener, ends Run() and waits for the request threads. Any thread but a request
    // thread; a handler still running delays it until the handler returns.
    void Stop();

    int Port() const { return m_nPort; }

    // Folder of server.crt and server.key: qx::PexonConfigDir() + "/https" (empty when it has none).
    static std::string HttpsCertDir();

private:
    struct Impl;

    std::vector<std::string> m_paths;
    int m_nPort = 0;
    std::unique_ptr<Impl> m_impl;
    Handler m_handler;
};
