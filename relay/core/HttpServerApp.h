// The local HTTP front end: takes one JSON request at a time on 127.0.0.1, converts it to the
// telegram, writes it into the command block as the POS-side module would, announces it to the main
// window, and answers the HTTP request once the main window hands back the answer. "DC" is answered
// at once, "UP" and "LG" go to the main window as control messages.
#pragma once

#include "platform/WinTypes.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Json {
class Value;
}

struct CommandBlock;
class HttpServer;
struct HttpRequest;
struct HttpReply;

// One HTTP request in flight, from its registration until its one response.
class CHttpServerSession
{
public:
    CHttpServerSession();
    virtual ~CHttpServerSession();

    int m_nId = 0;
    std::string m_strVerb;
    std::string m_strRawPath;
    std::string m_strBody;     // UTF-8 as received
    std::string m_strJson;     // the response body, UTF-8
    std::string m_strTelegram; // the request telegram made from the body (CP949)
    std::string m_strAnswer;   // status character, then the answer telegram or error record (CP949)
    std::unique_ptr<Json::Value> m_pParams;

    // Set (under the HTTP mutex) when the response is ready for the request thread to send.
    bool m_bAnswered = false;
    // The approval watch of a request that went to the main window (0: none), and what it kept
    // when the answer was handed over: the approved telegram, cancelled when the answer cannot be
    // delivered (CP949).
    int m_nApprovalWatch = 0;
    std::string m_strApproval;
};

// What a request's path and body come to before anything is answered or written: the telegram and
// its TIMEOUT minutes, or the refusal it is answered with.
struct HttpRequestCheck
{
    int code = 0;         // 0 taken, else the refusal's code
    std::string text;     // the refusal's text (CP949)
    std::string telegram; // taken: the request telegram (CP949)
    int minutes = -1;     // taken: the TIMEOUT minutes (0 to 99)
};

class CHttpServerApp
{
public:
    // Codes and texts of the front end's own answers.
    static constexpr int kBusyCode = 7100;
    static constexpr int kNoticeCode = 7102;
    static constexpr int kFormatCode = 7104;
    static constexpr int kAnswerJsonCode = 9999;
    // How long a notice to the main window may wait to be taken.
    static constexpr UINT kNoticeTimeoutMs = 3000;

    CHttpServerApp();
    virtual ~CHttpServerApp();
    CHttpServerApp(const CHttpServerApp&) = delete;
    CHttpServerApp& operator=(const CHttpServerApp&) = delete;

    // Set by the main window before StartServer.
    void AddPath(const std::string& path) { m_paths.push_back(path); }
    void SetCommandBlock(CommandBlock* block) { m_pMsgMap = block; }
    void SetMainWindow(HWND hwnd) { m_hMainWnd = hwnd; }

    // 0 started, 1 failed (also when already running).
    int StartServer(const std::string& prefix, int port);
    // 0, or 1 when not running or the receive thread cannot be started (message box and log).
    int RunHttpServerAppThread();
    // Releases the waiting requests, closes the listener, waits for every request thread. 0.
    int StopServer();

    // Sessions registered and not yet answered.
    int InFlightCount() const;
    bool IsRunning() const;
    // The bound port (a free one when started on port 0).
    int Port() const;

    // The answer from the command block into the session's answer text.
    void ReadCommandAnswer(int sessionId);
    // The session's answer text as JSON (UTF-8); its length, 0 on failure.
    int CvtTextToJson(int sessionId);
    // Hands the JSON answer to the session's connection and removes the session. 0 handed over,
    // 1 when not running or the id is not listed.
    int SendHttpPostResponse(int sessionId);
    void SendHttpPostResponseError(int sessionId, int code, const char* text);
    void SendHttpPostResponseSimpleError(int sessionId, char result);

    // The body converted on its path and its TIMEOUT checked; params receives the parsed body. No
    // state is touched.
    static HttpRequestCheck CheckRequest(std::string_view path, std::string_view body, Json::Value& params);

private:
    // Runs on the listener's request thread: the whole life of one request.
    void HttpSessionThread(const HttpRequest& request, HttpReply& reply);
    void ProcessSession(const std::shared_ptr<CHttpServerSession>& session);
    std::shared_ptr<CHttpServerSession> AddSession(const HttpRequest& request);
    std::shared_ptr<CHttpServerSession> FindSession(int sessionId) const;
    void RemoveSession(int sessionId);
    // The telegram's length, 0 on failure (check's code and text set when the converter refused).
    static int CvtJsonToText(std::string_view path, std::string_view body, Json::Value& params,
                             HttpRequestCheck& check);
    // The TIMEOUT minutes (0 to 99), -1 when missing or malformed.
    static int SetAPIParameter(const Json::Value& params);
    void WriteCommandBlock(const std::shared_ptr<CHttpServerSession>& session, int timeoutMinutes);
    int SendRequestNotice(const std::shared_ptr<CHttpServerSession>& session);
    void SendEtcCommand(const std::shared_ptr<CHttpServerSession>& session, WPARAM command);
    // The error answer text "%c%4.4d%-64.64s\r" as the session's answer text.
    void SetErrorAnswer(const std::shared_ptr<CHttpServerSession>& session, int code, const char* text);
    // The session's answer text as its JSON answer (UTF-8); the JSON's length, 0 on failure.
    static int ConvertAnswer(CHttpServerSession& session);
    // After the response: an approved payment whose answer did not reach the page is cancelled on
    // the network, as one whose server answer was lost.
    static void AfterResponse(CHttpServerSession& session, bool sent);

    int m_nInFlight = 0;
    std::thread m_receiveThread;
    std::unique_ptr<HttpServer> m_pServer;
    int m_bRunning = 0;
    std::vector<std::shared_ptr<CHttpServerSession>> m_sessions;
    HWND m_hMainWnd = 0;
    CommandBlock* m_pMsgMap = nullptr;
    std::vector<std::string> m_paths;

    // Wakes the request threads that wait for their answer (with the HTTP mutex).
    std::condition_variable m_answered;
};

// The process-wide HTTP mutex: guards the sessions, the in-flight count and the session ids.
std::mutex& HttpMutex();
