/*
 * Runs one approval exchange with the configured server. A request telegram is checked against its
 * rule, wrapped in a frame header and sent over a new TCP connection; the answer's telegram is
 * copied back to the caller, or a reject record is written in its place. When the exchange fails
 * after the request went out and its code has a cancel code, the request is rewritten in place
 * into its cancel telegram and sent again as a network cancel. A process-wide watch, guarded by
 * its mutex, keeps a copy of the last approved cancellable request so that another thread can take
 * it and later cancel it through CancelApproval. The member buffers hold the request, the framed
 * send, the received frame and the stripped answer, and each call reuses them in turn.
 */
#include "relay/core/AuthProc.h"

#include "platform/Clock.h"
#include "relay/core/AuthLog.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SocketEX.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kCr = 0x0D;
constexpr char kFepMarkByte = 0x12;
constexpr char kFepPfcText[] = "PFC";
constexpr char kFepVersionText[] = "D.03.024";
// RunCheck turns this into length - 1, so a 600-byte telegram needs its carriage return at
// position 599.
constexpr int kCrLast = -1; // the carriage return ends the telegram, whatever its length

// The cash cancel also carries this character at this position.
constexpr int kCashCancelCode = 5010;
// When AuthMsgCoCheck turns a 5010 request into its cancel, it writes the mark here only if the
// request is longer than 243 bytes.
constexpr int kCashCancelMarkAt = 243;
constexpr char kCashCancelMark = '3';

// Ports of retired servers: a relay configured for them must not send anything.
constexpr int kRetiredPorts[] = {11702, 11712};

using ReqLogFn = void (*)(const char*, int);

// SERVER_IP as text without surrounding blanks.
std::string ServerIp()
{
    // strnlen stops at the field's size, so a SERVER_IP that fills its array without a terminator
    // is still read in bounds. Leading and trailing blanks are cut, so "  host " gives "host", and
    // an all-blank field gives an empty text.
    const char* ip = EnvRegConfig.SERVER_IP;
    std::string text(ip, strnlen(ip, sizeof EnvRegConfig.SERVER_IP));
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

using authlog::DmReqLogCash;
using authlog::DmReqLogCashICAuth;
using authlog::DmReqLogCashICQry;
using authlog::DmReqLogCredit;
using authlog::DmReqLogEtc;
using authlog::DmReqLogKeyDukpt;
using authlog::DmReqLogMember;
using authlog::DmReqLogPoint;

// One row per accepted request code: its check, its cancel code (0: never cancelled), where the
// check wants the carriage return, and the writer that logs the request.
struct Rule
{
    int code;
    const char* check;
    int cancelCode;
    int crAt;
    ReqLogFn log;
};

// Each code appears once, so FindRule's first match is the only one. Requests may share a cancel
// code: 1012 and 1014 both cancel as 1092, and 8046 and 8048 both cancel as 8049. A crAt other
// than kCrLast also acts as a minimum length, because RunCheck refuses any request not longer than
// that position.
constexpr Rule kRules[] = {
    {1010, "MakeCredit", 1090, kCrLast, DmReqLogCredit},
    {1011, "MakeCredit", 1091, kCrLast, DmReqLogCredit},
    {1012, "MakeCredit", 1092, kCrLast, DmReqLogCredit},
    {1014, "MakeCredit", 1092, kCrLast, DmReqLogCredit},
    {1050, "MakeCredit", 0, kCrLast, DmReqLogCredit},
    {1051, "MakeCredit", 0, kCrLast, DmReqLogCredit},
    {1052, "MakeCredit", 0, kCrLast, DmReqLogCredit},
    {1060, "MakeCredit", 0, kCrLast, DmReqLogCredit},
    {1070, "MakeCredit", 0, kCrLast, DmReqLogCredit},
    {3010, "MakePoint", 3090, 443, DmReqLogPoint},
    {3011, "MakePoint", 3091, 443, DmReqLogPoint},
    {3050, "MakePoint", 0, 443, DmReqLogPoint},
    {3051, "MakePoint", 0, 443, DmReqLogPoint},
    {3080, "MakePoint", 0, 443, DmReqLogPoint},
    {3081, "MakePoint", 0, 443, DmReqLogPoint},
    {4010, "MakeMember", 4090, 428, DmReqLogMember},
    {4050, "MakeMember", 0, 428, DmReqLogMember},
    {4080, "MakeMember", 0, 428, DmReqLogMember},
    {5010, "MakeCash", 5090, 439, DmReqLogCash},
    {5050, "MakeCash", 0, 439, DmReqLogCash},
    {6080, "MakeCheck", 0, 149, DmReqLogEtc},
    {8020, "MakeLPay", 8022, kCrLast, DmReqLogEtc},
    {8021, "MakeLPay", 0, kCrLast, DmReqLogEtc},
    {8030, "MakeSSGPay", 8039, 769, DmReqLogEtc},
    {8031, "MakeSSGPay", 0, 769, DmReqLogEtc},
    {8035, "MakeSSGPayQ", 0, 648, DmReqLogEtc},
    {8036, "MakeSSGPayC", 0, 682, DmReqLogEtc},
    {8040, "MakeKakaoPay", 0, 714, DmReqLogEtc},
    {8041, "MakeKakaoPay", 0, 714, DmReqLogEtc},
    {8042, "MakeKakaoPay", 8044, 714, DmReqLogEtc},
    {8043, "MakeKakaoPay", 0, 714, DmReqLogEtc},
    {8046, "MakeAliPay", 8049, 974, DmReqLogEtc},
    {8047, "MakeAliPay", 0, 974, DmReqLogEtc},
    {8048, "MakeAliPay", 8049, 974, DmReqLogEtc},
    {8050, "MakeZeroPay", 8054, 454, DmReqLogEtc},
    {8051, "MakeZeroPay", 0, 454, DmReqLogEtc},
    {8053, "MakeZeroPay", 0, 454, DmReqLogEtc},
    {8056, "MakeWeChatPay", 8059, 1004, DmReqLogEtc},
    {8057, "MakeWeChatPay", 0, 1004, DmReqLogEtc},
    {8058, "MakeWeChatPay", 8059, 1004, DmReqLogEtc},
    {8060, "MakeKeyChange", 0, 99, DmReqLogEtc},
    {8061, "MakeKeyDukpt", 0, 620, DmReqLogKeyDukpt},
    {8066, "MakePayPro", 8069, kCrLast, DmReqLogEtc},
    {8067, "MakePayPro", 0, kCrLast, DmReqLogEtc},
    {8068, "MakePayPro", 8069, kCrLast, DmReqLogEtc},
    {8071, "MakeMerchant", 0, 124, DmReqLogEtc},
    {8072, "MakeSiteStart", 0, 668, DmReqLogEtc},
    {8080, "MakeCashICAuth", 8086, 483, DmReqLogCashICAuth},
    {8081, "MakeCashICAuth", 0, 483, DmReqLogCashICAuth},
    {8082, "MakeCashICRAuth", 0, 319, DmReqLogCashICQry},
    {8084, "MakeCashICQry", 0, 415, DmReqLogCashICQry},
    {8085, "MakeCashICRnd", 0, 235, DmReqLogEtc},
    {8099, "MakeTotalEasyPayQ", 0, 325, DmReqLogEtc},
};

// A linear scan of kRules that returns nullptr for a code without a row. SetMsgChk reports that as
// 8202, and AuthMsgCoCheck treats it as not cancellable.
const Rule* FindRule(int code)
{
    for (const Rule& rule : kRules) {
        if (rule.code == code)
            return &rule;
    }
    return nullptr;
}

// The approval kept for the current watch (CAuthProc::WatchApprovals). Exchanges run on the main
// window's thread; the front end takes and cancels on its request threads.
constexpr int kReplyAt = 96; // the answer's response code, "0000" approved
constexpr char kReplyApproved[] = "0000";

// Shared by every CAuthProc in the process; each function below reads and writes its fields only
// while holding mutex.
struct ApprovalWatch
{
    std::mutex mutex;
    int current = 0; // 0: none
    int lastId = 0;
    // The original request bytes (not the answer) of the latest approved cancellable exchange
    // while a watch runs; empty otherwise.
    std::string kept;
    void Drop()
    {
        // The kept bytes are wiped in place before clear, so a dropped approval leaves no readable
        // copy in the string's storage.
        GFWipeBuffer(kept.data(), kept.size());
        kept.clear();
    }
};

ApprovalWatch& Watch()
{
    // A function-local static is built once, on first use, with thread-safe initialisation, so the
    // request threads and the exchange thread all reach the same watch.
    static ApprovalWatch watch;
    return watch;
}

} // namespace

CAuthProc::CAuthProc()
{
    AuthInit();
}

CAuthProc::~CAuthProc()
{
    // The socket is released first. Then each buffer that held telegrams of the last exchange is
    // passed to GFWipeBuffer before the object goes away.
    m_socket.reset();
    GFWipeBuffer(m_request, sizeof m_request);
    GFWipeBuffer(m_answer, sizeof m_answer);
    GFWipeBuffer(m_sendFrame, sizeof m_sendFrame);
    GFWipeBuffer(m_recvFrame, sizeof m_recvFrame);
}

void CAuthProc::AuthInit()
{
    QXLOG('I', "CAuthProc::AuthInit", "AuthInit Start");
    // m_netCancel starts at 1. SetMsgChk sets it from the matching rule before anything is sent.
    m_requestCode = 0;
    m_netCancel = 1;
    m_answerWait = kAnswerWaitSeconds;
    m_errorCode = 0;
    std::memset(m_request, 0, sizeof m_request);
    std::memset(m_answer, 0, sizeof m_answer);
    std::memset(m_sendFrame, 0, sizeof m_sendFrame);
    std::memset(m_recvFrame, 0, sizeof m_recvFrame);
    m_requestLen = m_answerLen = m_sendLen = m_recvLen = 0;
}

// Returns 1 with the answer telegram in answer, or 0 with a reject record there and the code in
// m_errorCode. Without an answer buffer nothing is done, not even a reject. answerLength may be
// null.
int CAuthProc::AuthProc(const char* request, int length, char* answer, int* answerLength)
{
    QXLOG('I', "CAuthProc::AuthProc", "AuthProc Start");
    if (!answer)
        return 0;
    // a failure left by an earlier exchange on a reused object must not fail this one
    m_errorCode = 0;
    // Each failure after SetMsgChk passes the m_errorCode left by the failing step. The reject
    // record therefore carries 8202 for a bad request, 8401, 8405 or 8406 for a transport failure,
    // or 8402 or 8403 once a network cancel was tried.
    auto reject = [&](int code) {
        m_errorCode = code;
        int n = GFRejectMsg(answer, code);
        if (answerLength)
            *answerLength = n;
        return 0;
    };

    // A frame must fit its buffer; refused before anything is copied.
    if (!request || length < 1 || length > kMaxTelegram) {
        QXLOG('E', "CAuthProc::AuthProc", "요청 전문 길이[%d] 오류"_cp, length);
        return reject(8202);
    }
    // The buffer is zeroed first, so bytes past the new length never carry over from an earlier,
    // longer request.
    std::memset(m_request, 0, sizeof m_request);
    std::memcpy(m_request, request, static_cast<std::size_t>(length));
    m_requestLen = length;

    // This runs before SetMsgChk, so a relay set to a retired port neither logs the request nor
    // opens a connection. Its answer is an error record of kErrMsgRecordLen bytes, not a reject
    // record.
    for (int port : kRetiredPorts) {
        if (EnvRegConfig.SERVER_PORT == port) {
            m_errorCode = 8401;
            GFSetErrMsg(8401, "데몬 D.03.xxx 버전 서버 포트 정보 오류"_cp, answer);
            if (answerLength)
                *answerLength = kErrMsgRecordLen;
            return 0;
        }
    }

    // Besides checking the request, SetMsgChk builds m_sendFrame and m_sendLen, which AuthTcpProc
    // then sends.
    if (SetMsgChk(m_request, m_requestLen) != 1)
        return reject(m_errorCode);

    if (AuthTcpProc(m_requestCode, m_answerWait, m_sendFrame, m_sendLen) != 1)
        return reject(m_errorCode);

    // A request is kept only if it has a cancel code, its answer carries "0000" at position 96,
    // and a watch is running (current nonzero). The new bytes replace any approval kept earlier,
    // so a watch always holds the latest one.
    if (m_netCancel == 1 && m_answerLen >= kReplyAt + 4 && std::memcmp(m_answer + kReplyAt, kReplyApproved, 4) == 0) {
        ApprovalWatch& watch = Watch();
        std::lock_guard lock(watch.mutex);
        if (watch.current != 0) {
            watch.Drop();
            watch.kept.assign(m_request, static_cast<std::size_t>(m_requestLen));
        }
    }

    // The caller's buffer must hold m_answerLen bytes, which is the received frame size minus
    // kFepOverhead.
    std::memcpy(answer, m_answer, static_cast<std::size_t>(m_answerLen));
    if (answerLength)
        *answerLength = m_answerLen;
    return 1;
}

// Starts a new watch. Any kept approval is wiped, and the id grows by one and wraps from 1000000
// to 1, so it is never 0 and 0 keeps meaning none. An id from an earlier watch no longer matches
// current.
int CAuthProc::WatchApprovals()
{
    ApprovalWatch& watch = Watch();
    std::lock_guard lock(watch.mutex);
    watch.Drop();
    watch.lastId = watch.lastId >= 1000000 ? 1 : watch.lastId + 1;
    watch.current = watch.lastId;
    return watch.current;
}

std::string CAuthProc::TakeApproval(int watchId)
{
    ApprovalWatch& watch = Watch();
    std::lock_guard lock(watch.mutex);
    // Gives an empty text when the id is 0 or is not the running watch. Otherwise it hands over
    // the kept request, which is still empty if nothing was approved, and ends the watch, so a
    // second take with the same id gets nothing.
    if (watchId == 0 || watch.current != watchId)
        return std::string();
    std::string approval = std::move(watch.kept);
    // clear puts the moved-from string into a known empty state.
    watch.kept.clear();
    watch.current = 0;
    return approval;
}

// Works on a fresh CAuthProc, so the calling object and its buffers stay untouched. Returns 0 when
// the text is shorter than a code, too long, or its code has no cancel code; otherwise 8402 when
// the cancel was answered and 8403 when it was not.
int CAuthProc::CancelApproval(const std::string& approval)
{
    QXLOG('I', "CAuthProc::CancelApproval", "CancelApproval Start");
    if (approval.size() < 4 || approval.size() > static_cast<std::size_t>(kMaxTelegram))
        return 0;
    CAuthProc proc;
    std::memcpy(proc.m_request, approval.data(), approval.size());
    // m_requestLen must be set before AuthMsgCoCheck, which uses it to decide whether the 5010
    // cancel mark fits.
    proc.m_requestLen = static_cast<int>(approval.size());
    proc.m_requestCode = GFDigitsToInt(proc.m_request, 4);
    if (proc.AuthMsgCoCheck(proc.m_requestCode, proc.m_request) != 1)
        return 0;
    // The same pause AuthTcpProc takes before its own network cancel.
    qx::SleepMs(kCancelPauseMs);
    proc.m_errorCode = proc.AuthRCanTcpProc(proc.m_request, proc.m_requestLen) == 1 ? 8402 : 8403;
    return proc.m_errorCode;
}

// Sends the caller's telegram unchanged on the cancel path: there is no rule check, CR check,
// rewrite to a cancel code or request log. Returns AuthRCanTcpProc's 1 or 0.
int CAuthProc::AuthCoProc(const char* request, int length)
{
    QXLOG('I', "CAuthProc::AuthCoProc", "AuthCoProc Start");
    {
        // the job cancels on its own: nothing it approved is left to cancel
        ApprovalWatch& watch = Watch();
        std::lock_guard lock(watch.mutex);
        watch.Drop();
    }
    if (!request || length < 1 || length > kMaxTelegram) {
        QXLOG('E', "CAuthProc::AuthCoProc", "요청 전문 길이[%d] 오류"_cp, length);
        return 0;
    }
    std::memset(m_request, 0, sizeof m_request);
    std::memcpy(m_request, request, static_cast<std::size_t>(length));
    m_requestLen = length;
    return AuthRCanTcpProc(m_request, m_requestLen);
}

// The code is read before the length is checked, so m_requestCode is set even for a refused
// request. For example, a request starting "5010" finds the row with cancel code 5090, which sets
// m_netCancel to 1, and RunCheck then wants the carriage return at 439.
int CAuthProc::SetMsgChk(const char* request, int length)
{
    m_requestCode = GFDigitsToInt(request, 4);
    const Rule* rule = length >= 4 ? FindRule(m_requestCode) : nullptr;
    if (!rule) {
        QXLOG('E', "CAuthProc::SetMsgChk", "전문 메시지 타입[%d] 오류"_cp, m_requestCode);
        m_errorCode = 8202;
        return 0;
    }
    m_netCancel = rule->cancelCode != 0 ? 1 : 0;
    m_answerWait = kAnswerWaitSeconds;
    return RunCheck(rule->check, rule->crAt, rule->log);
}

// The request is logged through its masking writer before the CR check, so a refused telegram
// still appears in the log. On success m_sendFrame holds the framed telegram and m_sendLen its
// size.
int CAuthProc::RunCheck(const char* check, int crAt, void (*logRequest)(const char*, int))
{
    const std::string function = std::string("CAuthProc::") + check;
    QXLOG('I', function.c_str(), "%s Start", check);
    logRequest(m_request, m_requestLen);

    if (crAt == kCrLast)
        crAt = m_requestLen - 1;
    // The bounds are tested before the byte is read. For example, a 400-byte 3010 request fails
    // here, because 443 >= 400.
    if (crAt < 0 || crAt >= m_requestLen || m_request[crAt] != kCr) {
        QXLOG('E', function.c_str(), "데몬 요청 전문 CR체크 오류!"_cp);
        m_errorCode = 8202;
        return 0;
    }
    std::memset(m_sendFrame, 0, sizeof m_sendFrame);
    m_sendLen = SetFepHeadMsg(m_request, m_requestLen, m_sendFrame);
    return 1;
}

// Fills the fixed header at the kFep offsets and puts the telegram at kFepHeadLen with an ETX
// right after it. It then writes length + kFepOverhead as four zero-padded digits (345 gives
// "0345") into the length field. That same number is returned and is the count of bytes sent.
// frame must hold kFepHeadLen + length + 1 bytes.
int CAuthProc::SetFepHeadMsg(const char* telegram, int length, char* frame)
{
    frame[kFepStx] = kStx;
    frame[kFepMark] = kFepMarkByte;
    frame[kFepMark + 1] = kFepMarkByte;
    std::memcpy(frame + kFepPfc, kFepPfcText, 3);
    std::memcpy(frame + kFepVersion, kFepVersionText, kFepVersionWidth);
    frame[kFepBlanks] = ' ';
    frame[kFepBlanks + 1] = ' ';
    std::memcpy(frame + kFepHeadLen, telegram, static_cast<std::size_t>(length));
    frame[kFepHeadLen + length] = kEtx;
    const int frameLength = length + kFepOverhead;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", frameLength);
    std::memcpy(frame + kFepLength, digits, kFepLengthWidth);
    // Only the kFepHeadLen header bytes are dumped, so no telegram content reaches this log line.
    QXLOG_DATA('I', "CAuthProc::SetFepHeadMsg", "통신헤더전문"_cp, frame, kFepHeadLen);
    return frameLength;
}

// Makes two attempts with kRetryPauseMs between them, each on a new CSocketEX; Connect returning 0
// counts as success. After two failures m_socket is left null.
bool CAuthProc::ConnectServer(const char* ip, int port)
{
    m_socket = std::make_unique<CSocketEX>();
    if (m_socket->Connect(static_cast<unsigned int>(port), ip, kConnectSeconds, 2, 1) == 0)
        return true;
    qx::SleepMs(kRetryPauseMs);
    // a fresh object: a failed connect leaves nothing worth keeping
    m_socket = std::make_unique<CSocketEX>();
    if (m_socket->Connect(static_cast<unsigned int>(port), ip, kConnectSeconds, 2, 1) == 0)
        return true;
    m_socket.reset();
    return false;
}

// Sends the prepared frame over a new connection and waits up to answerWait seconds for one frame.
// A failed connect or send returns 0 with 8401 and no network cancel. A receive failure (8405 or
// 8406) leads to a network cancel when the code has a cancel code, and m_errorCode then becomes
// 8402 or 8403.
int CAuthProc::AuthTcpProc(int requestCode, int answerWait, const char* frame, int frameLength)
{
    QXLOG('I', "CAuthProc::AuthTcpProc", "AuthTcpProc Start");
    const std::string ip = ServerIp();
    const long port = EnvRegConfig.SERVER_PORT;
    QXLOG('I', "CAuthProc::AuthTcpProc", "소켓 접속 정보[%s %ld]"_cp, ip.c_str(), port);

    if (!ConnectServer(ip.c_str(), static_cast<int>(port))) {
        m_errorCode = 8401;
        QXLOG('E', "CAuthProc::AuthTcpProc", "소켓 접속 오류[%s %ld]"_cp, ip.c_str(), port);
        return 0;
    }

    const int sent = m_socket->SendAll(frame, frameLength);
    if (sent < frameLength) {
        m_socket.reset();
        m_errorCode = 8401;
        QXLOG('E', "CAuthProc::AuthTcpProc", "소켓 송신 오류[%d %d]"_cp, sent, frameLength);
        return 0;
    }

    std::memset(m_recvFrame, 0, sizeof m_recvFrame);
    m_recvLen = m_socket->ReceiveTelegram(m_recvFrame, answerWait);
    if (m_recvLen <= 0) {
        m_errorCode = 8405;
        QXLOG('E', "CAuthProc::AuthTcpProc", "소켓 수신 오류[결과값:%d]"_cp, m_recvLen);
    } else {
        // The frame's length field must equal the number of bytes received, or the error is 8406.
        // Only a matching frame is then checked against kMinAnswerFrame.
        const int lengthField = GFDigitsToInt(m_recvFrame + kFepLength, kFepLengthWidth);
        if (lengthField != m_recvLen) {
            m_errorCode = 8406;
            QXLOG('E', "CAuthProc::AuthTcpProc", "HOST 수신 전문 길이[수신길이:%d, 전문길이:%d] 불일치 오류"_cp,
                  m_recvLen, lengthField);
        } else if (m_recvLen < kMinAnswerFrame) {
            // too short to carry the answer code and message: not an answer
            m_errorCode = 8405;
            QXLOG('E', "CAuthProc::AuthTcpProc", "소켓 수신 오류[결과값:%d]"_cp, m_recvLen);
        } else {
            // Strips the frame: m_answerLen bytes are copied from kFepHeadLen, so m_answer holds
            // only the telegram.
            m_answerLen = m_recvLen - kFepOverhead;
            std::memcpy(m_answer, m_recvFrame + kFepHeadLen, static_cast<std::size_t>(m_answerLen));
        }
        // Every received frame is logged, including those refused above, through the masking
        // writer chosen by its code.
        authlog::DmResMsgWrite(m_recvFrame, m_recvLen);
    }
    // The connection is closed for every outcome before any cancel, which opens a connection of
    // its own.
    m_socket.reset();

    if (m_errorCode == 0)
        return 1;
    // After AuthMsgCoCheck succeeds, m_request holds the cancel telegram instead of the original
    // request.
    if (m_netCancel == 1 && AuthMsgCoCheck(requestCode, m_request) == 1) {
        qx::SleepMs(kCancelPauseMs);
        m_errorCode = AuthRCanTcpProc(m_request, m_requestLen) == 1 ? 8402 : 8403;
    }
    return 0;
}

// Returns 0 and leaves request unchanged when the code has no row or a zero cancel code. Otherwise
// it overwrites the first four bytes with the cancel code (1010 becomes "1090") and, for 5010,
// also sets the mark at 243, editing the caller's buffer in place.
int CAuthProc::AuthMsgCoCheck(int requestCode, char* request)
{
    QXLOG('I', "CAuthProc::AuthMsgCoCheck", "AuthMsgCoCheck Start");
    const Rule* rule = FindRule(requestCode);
    if (!rule || rule->cancelCode == 0) {
        QXLOG('W', "CAuthProc::AuthMsgCoCheck", "망 취소 업무구분코드 Set 예외 데이터로 Skip 처리"_cp);
        return 0;
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", rule->cancelCode);
    std::memcpy(request, digits, 4);
    if (requestCode == kCashCancelCode && kCashCancelMarkAt < m_requestLen)
        request[kCashCancelMarkAt] = kCashCancelMark;
    return 1;
}

// Frames request anew into m_sendFrame, connects, sends and waits kCancelWaitSeconds for an
// answer. Any frame whose length field matches its size counts as success; its content is not
// checked, not copied into m_answer and not passed to DmResMsgWrite. m_errorCode is left to the
// caller.
int CAuthProc::AuthRCanTcpProc(char* request, int length)
{
    QXLOG('I', "CAuthProc::AuthRCanTcpProc", "AuthRCanTcpProc Start");
    std::memset(m_sendFrame, 0, sizeof m_sendFrame);
    m_sendLen = SetFepHeadMsg(request, length, m_sendFrame);

    const std::string ip = ServerIp();
    const long port = EnvRegConfig.SERVER_PORT;
    QXLOG('I', "CAuthProc::AuthRCanTcpProc", "망 취소 소켓 접속 정보[%s %ld]"_cp, ip.c_str(), port);
    if (!ConnectServer(ip.c_str(), static_cast<int>(port))) {
        QXLOG('E', "CAuthProc::AuthRCanTcpProc", "망 취소 소켓 접속 오류[%s %ld]"_cp, ip.c_str(), port);
        return 0;
    }

    QXLOG('I', "CAuthProc::AuthRCanTcpProc", "망 취소 전문 요청[송신길이:%d]"_cp, m_sendLen);
    const int sent = m_socket->SendAll(m_sendFrame, m_sendLen);
    if (sent < m_sendLen) {
        m_socket.reset();
        QXLOG('E', "CAuthProc::AuthRCanTcpProc", "망 취소 소켓 송신 오류[%d %d]"_cp, sent, m_sendLen);
        return 0;
    }

    std::memset(m_recvFrame, 0, sizeof m_recvFrame);
    m_recvLen = m_socket->ReceiveTelegram(m_recvFrame, kCancelWaitSeconds);
    // The socket is closed right after the receive, before any check of the result.
    m_socket.reset();
    if (m_recvLen <= 0) {
        QXLOG('E', "CAuthProc::AuthRCanTcpProc", "망 취소 소켓 수신 오류[%d]"_cp, m_recvLen);
        return 0;
    }
    const int lengthField = GFDigitsToInt(m_recvFrame + kFepLength, kFepLengthWidth);
    if (lengthField != m_recvLen) {
        QXLOG('E', "CAuthProc::AuthRCanTcpProc", "HOST 수신 전문 길이[수신길이:%d, 전문길이:%d] 오류"_cp, m_recvLen,
              lengthField);
        return 0;
    }
    QXLOG('I', "CAuthProc::AuthRCanTcpProc", "R거래 서버 정상 수신 응답[수신길이:%d]"_cp, m_recvLen);
    return 1;
}
