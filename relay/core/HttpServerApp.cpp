/*
 * Bridges the local HTTP listener to the main window. Each POST reaches HttpSessionThread on a
 * request thread of its own. That thread registers a session under HttpMutex and turns the JSON
 * body into a telegram. It then either answers at once or writes the telegram into the shared
 * command block (m_pMsgMap) and notifies the main window with the session id. The request thread
 * then waits on m_answered until SendHttpPostResponse removes the session or the server stops, and
 * returns the session's m_strJson as the reply. Once the connection is done, AfterResponse cancels
 * an approval that did not reach the client.
 */
#include "relay/core/HttpServerApp.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/Window.h"
#include "relay/core/AuthProc.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/HttpServer.h"
#include "relay/core/JsonText.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "shared/ui/QXMessageBox.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// Ids wrap around: after 9999 the next session gets 1.
constexpr int kSessionIdMax = 9999;
// Session ids run 1 to 9999 over the program's life, across restarts of the front end.
int g_sessionCounter = 0;

// Builds the "CHttpServerApp::" function name used in log lines.
std::string Fn(const char* name)
{
    return std::string("CHttpServerApp::") + name;
}

} // namespace

// Function-local static that guards m_sessions, m_nInFlight, m_bRunning and each session's
// m_bAnswered; m_answered waits with it.
std::mutex& HttpMutex()
{
    static std::mutex mutex;
    return mutex;
}

CHttpServerSession::CHttpServerSession() : m_pParams(std::make_unique<Json::Value>()) {}

CHttpServerSession::~CHttpServerSession()
{
    // The telegram and answer held card data.
    GFWipeBuffer(m_strTelegram.data(), m_strTelegram.size());
    GFWipeBuffer(m_strAnswer.data(), m_strAnswer.size());
    // Body and approval are wiped too; this runs when the last shared owner (m_sessions or the
    // reply's onSent) lets go.
    GFWipeBuffer(m_strBody.data(), m_strBody.size());
    GFWipeBuffer(m_strApproval.data(), m_strApproval.size());
}

CHttpServerApp::CHttpServerApp() = default;

CHttpServerApp::~CHttpServerApp()
{
    // Stopped first so no request thread still touches the sessions cleared below.
    StopServer();
    std::lock_guard lock(HttpMutex());
    m_sessions.clear();
    m_nInFlight = 0;
}

// Returns 1 when already running or when Start fails, 0 once listening. The paths must be set
// before Start, which registers its routes from them.
int CHttpServerApp::StartServer(const std::string& prefix, int port)
{
    {
        std::lock_guard lock(HttpMutex());
        if (m_bRunning)
            return 1;
    }
    if (!m_pServer)
        m_pServer = std::make_unique<HttpServer>();
    m_pServer->SetPaths(m_paths);
    // The handler runs on the listener's request threads, never on the caller's.
    m_pServer->SetHandler([this](const HttpRequest& request, HttpReply& reply) { HttpSessionThread(request, reply); });
    if (m_pServer->Start(prefix, port) != 0)
        return 1;
    std::lock_guard lock(HttpMutex());
    m_bRunning = 1;
    return 0;
}

int CHttpServerApp::RunHttpServerAppThread()
{
    // Needs a successful StartServer; the thread's body is Run(), which returns only after Stop.
    if (!IsRunning() || !m_pServer)
        return 1;
    try {
        // The raw pointer stays valid because StopServer joins this thread before it resets
        // m_pServer.
        m_receiveThread = std::thread([server = m_pServer.get()] {
            QXLOG('I', "CHttpServerApp::HttpServerThread", "HTTP Request 수신 대기"_cp);
            server->Run();
            QXLOG('I', "CHttpServerApp::HttpServerThread", "HTTP 수신 서버 종료로 인한 쓰레드 자동 종료"_cp);
        });
    } catch (const std::system_error&) {
        const std::string text("HTTP 수신을 위한 쓰레드가\n생성되지 못하였습니다"_cp);
        QXLOG('E', Fn("RunHttpServerAppThread").c_str(), "%s", text.c_str());
        CQXMessageBox box(text, 0, 0, 0);
        box.DoModal();
        return 1;
    }
    return 0;
}

// The order matters. m_bRunning is cleared under the mutex and waiters are woken before Stop. Stop
// waits for every request thread, and a request thread parked on m_answered would otherwise never
// return.
int CHttpServerApp::StopServer()
{
    {
        std::lock_guard lock(HttpMutex());
        m_bRunning = 0;
    }
    // Requests that wait for the main window's answer are released first: the listener waits for
    // every request thread before it closes.
    m_answered.notify_all();
    if (m_pServer)
        m_pServer->Stop();
    if (m_receiveThread.joinable())
        m_receiveThread.join();
    // m_paths is emptied, so a later start needs the paths set again.
    m_pServer.reset();
    m_paths.clear();
    return 0;
}

int CHttpServerApp::InFlightCount() const
{
    std::lock_guard lock(HttpMutex());
    return m_nInFlight;
}

bool CHttpServerApp::IsRunning() const
{
    std::lock_guard lock(HttpMutex());
    return m_bRunning != 0;
}

int CHttpServerApp::Port() const
{
    // 0 while no server object exists.
    return m_pServer ? m_pServer->Port() : 0;
}

// ---- sessions ------------------------------------------------------------------------------------

std::shared_ptr<CHttpServerSession> CHttpServerApp::AddSession(const HttpRequest& request)
{
    // The request's fields are copied outside the lock. Only the in-flight count, the id and the
    // list change under it.
    auto session = std::make_shared<CHttpServerSession>();
    session->m_strVerb = request.method;
    session->m_strRawPath = request.path;
    session->m_strBody = request.body;
    std::lock_guard lock(HttpMutex());
    ++m_nInFlight;
    // With the counter at 9999 the new session gets id 1; with it at 41 it gets 42.
    g_sessionCounter = g_sessionCounter >= kSessionIdMax ? 1 : g_sessionCounter + 1;
    session->m_nId = g_sessionCounter;
    m_sessions.push_back(session);
    return session;
}

std::shared_ptr<CHttpServerSession> CHttpServerApp::FindSession(int sessionId) const
{
    // Linear scan that returns nullptr for an unknown or already removed id. The returned
    // shared_ptr keeps the session alive after removal.
    std::lock_guard lock(HttpMutex());
    for (const auto& session : m_sessions)
        if (session->m_nId == sessionId)
            return session;
    return nullptr;
}

void CHttpServerApp::RemoveSession(int sessionId)
{
    {
        std::lock_guard lock(HttpMutex());
        auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                               [sessionId](const auto& session) { return session->m_nId == sessionId; });
        // A second removal of the same id does nothing, so m_nInFlight drops once per session.
        if (it == m_sessions.end())
            return;
        (*it)->m_bAnswered = true;
        m_sessions.erase(it);
        --m_nInFlight;
    }
    // Notified after m_bAnswered is set under the lock, so the waiting predicate sees it.
    m_answered.notify_all();
    QXLOG('I', Fn("RemoveSession").c_str(), "HTTP session #%d 제거"_cp, sessionId);
}

// ---- the request thread --------------------------------------------------------------------------

void CHttpServerApp::HttpSessionThread(const HttpRequest& request, HttpReply& reply)
{
    const std::string fn = Fn("HttpSessionThread");
    QXLOG('I', fn.c_str(), "HTTP Request 수신 처리 시작"_cp);
    QXLOG('I', fn.c_str(), "HTTP 세션 처리 스레드 시작"_cp);
    // No session is made, and the reply carries the status alone.
    if (request.body.empty()) {
        // Nothing to convert: refused like a body that could not be received.
        QXLOG('E', fn.c_str(), "HTTP Request 에러, ERROR HANDLE EOF"_cp);
        reply.status = 400;
        return;
    }
    const std::shared_ptr<CHttpServerSession> session = AddSession(request);
    const int id = session->m_nId;
    QXLOG('I', fn.c_str(), "HTTP session #%d 등록됨"_cp, id);

    // Either answers at once (every error and busy path ends in RemoveSession) or hands the job to
    // the main window.
    ProcessSession(session);

    bool answered = false;
    {
        std::unique_lock lock(HttpMutex());
        // Woken by RemoveSession or by StopServer clearing m_bRunning.
        m_answered.wait(lock, [&] { return session->m_bAnswered || m_bRunning == 0; });
        answered = session->m_bAnswered;
    }
    if (!answered) {
        // The front end stops: the main window's answer can no longer reach this request.
        if (session->m_nApprovalWatch != 0) {
            // The approval is taken and wiped, so m_strApproval stays empty and AfterResponse
            // cancels nothing for this session.
            std::string kept = CAuthProc::TakeApproval(session->m_nApprovalWatch);
            GFWipeBuffer(kept.data(), kept.size());
        }
        SetErrorAnswer(session, kNoticeCode, "HTTP 서버 종료로 인한 응답 처리 불가"_cp);
        ConvertAnswer(*session);
        RemoveSession(id);
    }
    // Always 200 here; errors travel as a code inside the JSON body.
    reply.status = 200;
    reply.body = session->m_strJson;
    // The capture keeps the session alive until the listener reports delivery.
    reply.onSent = [session](bool sent) { AfterResponse(*session, sent); };
    QXLOG('I', fn.c_str(), "HTTP session #%d 처리 스레드 종료"_cp, id);
}

void CHttpServerApp::ProcessSession(const std::shared_ptr<CHttpServerSession>& session)
{
    const int id = session->m_nId;
    // The count includes this session, so more than 1 means another request is in flight; it is
    // answered busy.
    if (InFlightCount() > 1) {
        SendHttpPostResponseError(id, kBusyCode, "http 데몬 처리 중, 잠시 후 다시 시도해주세요"_cp);
        return;
    }
    HttpRequestCheck check = CheckRequest(session->m_strRawPath, session->m_strBody, *session->m_pParams);
    if (check.code != 0) {
        SendHttpPostResponseError(id, check.code, check.text.c_str());
        return;
    }
    session->m_strTelegram = std::move(check.telegram);
    const int minutes = check.minutes;
    QXLOG('I', Fn("HttpSessionThread").c_str(), "HTTP session #%d 데몬 처리 시작"_cp, id);
    const std::string& telegram = session->m_strTelegram;
    // A telegram shorter than two bytes gives a shorter kind that matches no branch.
    const std::string kind = telegram.substr(0, 2);
    if (kind == "DC") {
        SendHttpPostResponseError(id, 0, "데몬 정상 작동"_cp);
    } else if (kind == "LG") {
        SendEtcCommand(session, 1002);
    } else if (kind == "UP") {
        SendEtcCommand(session, 1001);
    } else if (m_pMsgMap == nullptr || m_pMsgMap->CmdKind == 'P') {
        SendHttpPostResponseError(id, kBusyCode, "데몬 작업 처리 중입니다. 잠시 후 거래 바랍니다."_cp);
    } else {
        // what the job approves from here on is kept until its answer is handed over
        session->m_nApprovalWatch = CAuthProc::WatchApprovals();
        // The block is filled before the notice, since the notice tells the main window to read
        // it.
        WriteCommandBlock(session, minutes);
        SendRequestNotice(session);
    }
}

void CHttpServerApp::AfterResponse(CHttpServerSession& session, bool sent)
{
    const char* fn = "CHttpServerApp::SendHttpPostResponse";
    const int id = session.m_nId;
    if (sent)
        QXLOG('I', fn, "HTTP session #%d Response 송신 성공"_cp, id);
    else
        QXLOG('E', fn, "HTTP session #%d Response 송신 오류 code = %d"_cp, id, -1);
    // Only an approval that reached the page as one ("S") moves money the page does not know of;
    // refusals and error records leave nothing to cancel.
    const bool approved =
        !session.m_strApproval.empty() && !session.m_strAnswer.empty() && session.m_strAnswer[0] == 'S';
    // Only an undelivered answer whose text starts with 'S' and that holds an approval is
    // cancelled.
    if (!sent && approved) {
        QXLOG('W', fn, "HTTP session #%d 승인 응답 전달 불가(연결 종료)로 망 취소 처리"_cp, id);
        const int result = CAuthProc::CancelApproval(session.m_strApproval);
        // A result of 8402 is logged as information, any other as an error.
        QXLOG(result == 8402 ? 'I' : 'E', fn, "HTTP session #%d 망 취소 결과 [%d]"_cp, id, result);
    }
    // Cleared either way, so a second call cannot cancel the same approval again.
    GFWipeBuffer(session.m_strApproval.data(), session.m_strApproval.size());
    session.m_strApproval.clear();
}

HttpRequestCheck CHttpServerApp::CheckRequest(std::string_view path, std::string_view body, Json::Value& params)
{
    HttpRequestCheck check;
    // A conversion failure without its own code gets the general format code; check.code 0 means
    // the request goes on.
    if (CvtJsonToText(path, body, params, check) == 0) {
        if (check.code == 0) {
            check.code = kFormatCode;
            check.text = "HTTP json 전문 포맷 오류"_cp;
        }
        return check;
    }
    // A negative value marks a bad TIMEOUT.
    check.minutes = SetAPIParameter(params);
    if (check.minutes < 0) {
        check.code = kFormatCode;
        check.text = "HTTP session 처리 파라미터 오류"_cp;
        // the telegram held card data
        GFWipeBuffer(check.telegram.data(), check.telegram.size());
        check.telegram.clear();
    }
    return check;
}

int CHttpServerApp::CvtJsonToText(std::string_view path, std::string_view body, Json::Value& params,
                                  HttpRequestCheck& check)
{
    const std::string fn = Fn("CvtJsonToText");
    CJsonText converter;
    // The first pass writes no output and only checks the size. The converter's own error code and
    // text are passed on to the page.
    const int size = converter.JsonToText(body, nullptr, path, params, 1);
    if (size <= 0) {
        QXLOG('E', fn.c_str(), "전문 크기 확인 오류"_cp);
        if (converter.m_nErrCode != 0) {
            check.code = converter.m_nErrCode;
            check.text = converter.m_strErrMsg;
        }
        return 0;
    }
    std::string telegram;
    const int length = converter.JsonToText(body, &telegram, path, params, 0);
    // A telegram longer than the command block's data area fails with check.code left 0, so
    // CheckRequest reports a format error.
    if (length <= 0 || length > kCommandDataSize)
        return 0;
    check.telegram = std::move(telegram);
    QXLOG('I', fn.c_str(), "json %d bytes -> 요청 전문 %d bytes 변환됨"_cp, static_cast<int>(body.size()), length);
    return length;
}

int CHttpServerApp::SetAPIParameter(const Json::Value& params)
{
    const std::string fn = Fn("SetAPIParameter");
    std::string timeout;
    // TIMEOUT must be exactly two digits: "05" gives 5 and "30" gives 30, while "5" or "5a" give
    // -1.
    if (!CJsonText::GetJsonString(params, "TIMEOUT", timeout) || timeout.size() != 2) {
        QXLOG('E', fn.c_str(), "타임아웃 항목 없음 에러"_cp);
        return -1;
    }
    if (timeout[0] < '0' || timeout[0] > '9' || timeout[1] < '0' || timeout[1] > '9') {
        QXLOG('E', fn.c_str(), "타임아웃 설정 값 에러"_cp);
        return -1;
    }
    return (timeout[0] - '0') * 10 + (timeout[1] - '0');
}

void CHttpServerApp::WriteCommandBlock(const std::shared_ptr<CHttpServerSession>& session, int timeoutMinutes)
{
    CommandBlock* block = m_pMsgMap;
    // The whole block is cleared, so nothing from an earlier job survives in unused fields.
    std::memset(block, 0, kCommandBlockSize);
    block->CmdKind = 'Q';
    // An exact match only: a raw path with a query string gets 'M'.
    block->CmdType = session->m_strRawPath == kHttpPathAbil ? 'A' : 'M';
    // The deadline is the timeout plus 2 seconds: 3 minutes gives now + 182 s, written as the 14
    // digits YYYYMMDDhhmmss.
    const qx::LocalTime deadline = qx::ToLocal(qx::Now() + std::chrono::seconds(timeoutMinutes * 60 + 2));
    char text[32];
    QXFIELD(text, sizeof text, "%04d%02d%02d%02d%02d%02d", deadline.year, deadline.month, deadline.day, deadline.hour,
            deadline.minute, deadline.second);
    std::memcpy(block->CmdDate, text, kCmdDateWidth);
    // Clamped to the data area and written as four digits: a 250-byte telegram gives "0250".
    const int length = static_cast<int>(std::min<std::size_t>(session->m_strTelegram.size(), kCommandDataSize));
    QXFIELD(text, sizeof text, "%04d", length);
    std::memcpy(block->InMsgLen, text, kInMsgLenWidth);
    std::memcpy(block->InMsg, session->m_strTelegram.data(), static_cast<std::size_t>(length));
}

int CHttpServerApp::SendRequestNotice(const std::shared_ptr<CHttpServerSession>& session)
{
    // The session id travels with the notice, so the answer goes back to this request.
    LRESULT result = 0;
    const LRESULT sent = ::SendMessageTimeout(m_hMainWnd, WM_VELABROKER_MSG_REQ, static_cast<WPARAM>(session->m_nId),
                                              kReqOriginHttp, kNoticeTimeoutMs, &result);
    // Only a delivered notice that the main window answered with 1 counts as accepted.
    if (sent != 0 && result == 1)
        return 1;
    // A notice that timed out is dropped by the main window: nothing will read the block.
    std::memset(m_pMsgMap, 0, kCommandBlockSize);
    // A failed send and a refusing answer get different texts.
    SendHttpPostResponseError(session->m_nId, kNoticeCode,
                              sent == 0 ? "데몬 메시지 송신 처리 오류"_cp : "데몬 메시지 송신 결과 오류"_cp);
    return 0;
}

void CHttpServerApp::SendEtcCommand(const std::shared_ptr<CHttpServerSession>& session, WPARAM command)
{
    LRESULT result = 0;
    // 1002 comes from "LG" and 1001 from "UP". A result of 1 is answered 'S', any other 'F'.
    if (::SendMessageTimeout(m_hMainWnd, WM_VELABROKER_MSG_ETC, command, 0, kNoticeTimeoutMs, &result) == 0) {
        SendHttpPostResponseError(session->m_nId, kNoticeCode, "데몬 메시지 송신 처리 오류"_cp);
        return;
    }
    SendHttpPostResponseSimpleError(session->m_nId, result == 1 ? 'S' : 'F');
}

// ---- answers -------------------------------------------------------------------------------------

void CHttpServerApp::ReadCommandAnswer(int sessionId)
{
    const std::shared_ptr<CHttpServerSession> session = FindSession(sessionId);
    if (!session || m_pMsgMap == nullptr)
        return;
    int length = 0;
    // Each byte's low four bits are taken as a decimal digit: "0123" gives 123, which is then
    // clamped to the data area.
    for (int i = 0; i < kOutMsgLenWidth; ++i)
        length = length * 10 + (m_pMsgMap->OutMsgLen[i] & 0x0F);
    length = std::min(length, kCommandDataSize);
    // The answer starts with 'S' when CmdStatus is 'R', otherwise with 'E', followed by the output
    // bytes.
    session->m_strAnswer.assign(1, m_pMsgMap->CmdStatus == 'R' ? 'S' : 'E');
    session->m_strAnswer.append(m_pMsgMap->OutMsg, static_cast<std::size_t>(length));
}

int CHttpServerApp::ConvertAnswer(CHttpServerSession& session)
{
    CJsonText converter;
    std::string json;
    // The converter also gets the raw path and the request telegram. On failure m_strJson is left
    // as it was and 0 is returned.
    if (converter.TextToJson(session.m_strAnswer, &json, session.m_strRawPath, session.m_strTelegram) <= 0) {
        QXLOG('E', Fn("CvtTextToJson").c_str(), "UTF-8 할당 오류"_cp);
        return 0;
    }
    // The converter's text is CP949 and is turned into UTF-8 for the reply.
    session.m_strJson = qx::Cp949ToUtf8(json);
    QXLOG('I', Fn("CvtTextToJson").c_str(), "MultiByte (%d) -> UTF-8 (%d) 변환됨"_cp, static_cast<int>(json.size()),
          static_cast<int>(session.m_strJson.size()));
    return static_cast<int>(session.m_strJson.size());
}

int CHttpServerApp::CvtTextToJson(int sessionId)
{
    const std::shared_ptr<CHttpServerSession> session = FindSession(sessionId);
    return session ? ConvertAnswer(*session) : 0;
}

int CHttpServerApp::SendHttpPostResponse(int sessionId)
{
    const std::shared_ptr<CHttpServerSession> session = FindSession(sessionId);
    // Writes nothing itself: removing the session releases the waiting request thread, which sends
    // m_strJson. Returning 1 leaves the session registered.
    if (!session || !IsRunning() || !m_pServer)
        return 1;
    if (session->m_strVerb != "POST") {
        QXLOG('E', Fn("SendHttpPostResponse").c_str(), "HTTP session #%d Request verbose 종류 오류"_cp, sessionId);
        return 1;
    }
    // The approval of this request, taken before any other job can run (the main window's thread
    // hands the answer over).
    if (session->m_nApprovalWatch != 0)
        session->m_strApproval = CAuthProc::TakeApproval(session->m_nApprovalWatch);
    // Removed before the bytes go out, so a client that sends its next request at once is not
    // refused as concurrent.
    RemoveSession(sessionId);
    return 0;
}

void CHttpServerApp::SetErrorAnswer(const std::shared_ptr<CHttpServerSession>& session, int code, const char* text)
{
    char answer[80];
    // 70 bytes: 'S' for code 0 else 'E', four digits of code, the text padded or cut to 64, then
    // '\r'. Code 12 gives "E0012" and so on.
    QXFIELD(answer, sizeof answer, "%c%4.4d%-64.64s%c", code == 0 ? 'S' : 'E', code, text, '\r');
    session->m_strAnswer.assign(answer, 70);
    QXLOG('I', Fn("SendHttpPostResponseError").c_str(), "(%04d) HTTP POS응답전문 %s"_cp, 70, answer);
}

void CHttpServerApp::SendHttpPostResponseError(int sessionId, int code, const char* text)
{
    const std::shared_ptr<CHttpServerSession> session = FindSession(sessionId);
    if (!session)
        return;
    SetErrorAnswer(session, code, text);
    ConvertAnswer(*session);
    SendHttpPostResponse(sessionId);
}

void CHttpServerApp::SendHttpPostResponseSimpleError(int sessionId, char result)
{
    const std::shared_ptr<CHttpServerSession> session = FindSession(sessionId);
    if (!session)
        return;
    char answer[24];
    // 19 bytes: 'S', the result letter, 16 spaces, '\r'.
    QXFIELD(answer, sizeof answer, "S%c%-16.16s%c", result, "", '\r');
    session->m_strAnswer.assign(answer, 19);
    QXLOG('I', Fn("SendHttpPostResponseError").c_str(), "(%04d) HTTP POS응답전문 %s"_cp, 19, answer);
    // If conversion fails, the session is answered with a JSON-conversion error instead.
    if (CvtTextToJson(sessionId) == 0) {
        SendHttpPostResponseError(sessionId, kAnswerJsonCode, "JSON 응답 전문 변환 오류"_cp);
        return;
    }
    SendHttpPostResponse(sessionId);
}
