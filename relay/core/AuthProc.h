// One approval-server exchange: checks a request telegram by its code, frames it, sends it on a
// new connection to SERVER_IP:SERVER_PORT and returns the server's answer telegram or a 69-byte
// error record; cancels a sent approval on the network when its answer did not arrive intact.
#pragma once

#include <memory>
#include <string>

class CSocketEX;

class CAuthProc
{
public:
    static constexpr int kBufferSize = 4096;
    static constexpr int kMaxTelegram = 4075; // a frame of kBufferSize bytes

    // FepFrame layout (both directions): STX, "%04d" total length, 0x12 0x12, "PFC", version,
    // two blanks, the telegram, ETX.
    static constexpr int kFepStx = 0;
    static constexpr int kFepLength = 1;
    static constexpr int kFepLengthWidth = 4;
    static constexpr int kFepMark = 5; // two bytes 0x12
    static constexpr int kFepPfc = 7;
    static constexpr int kFepVersion = 10;
    static constexpr int kFepVersionWidth = 8;
    static constexpr int kFepBlanks = 18;
    static constexpr int kFepHeadLen = 20;      // the telegram starts here
    static constexpr int kFepOverhead = 21;     // head and ETX
    static constexpr int kMinAnswerFrame = 157; // head + answer code and message of the answer head

    static constexpr int kAnswerWaitSeconds = 22;
    static constexpr int kCancelWaitSeconds = 5;
    static constexpr int kConnectSeconds = 5;
    static constexpr int kRetryPauseMs = 1000;
    static constexpr int kCancelPauseMs = 1000;

    CAuthProc();
    virtual ~CAuthProc();
    CAuthProc(const CAuthProc&) = delete;
    CAuthProc& operator=(const CAuthProc&) = delete;

    void AuthInit();
    // 1: answer holds the server's telegram and *answerLength its length. 0: answer holds the
    // 69-byte error record (and a zero after it) and *answerLength is 69. answer holds 4096 bytes.
    int AuthProc(const char* request, int length, char* answer, int* answerLength);
    // Sends a ready cancel telegram once; 1 when a frame of consistent length came back.
    int AuthCoProc(const char* request, int length);

    // The failure code of the last exchange (8202, 8401, 8402, 8403, 8405, 8406), 0 while none.
    int ErrorCode() const { return m_errorCode; }

    // Approvals watched for one local HTTP request: from WatchApprovals until TakeApproval with its
    // id, the last telegram approved ("0000") under a code that has a network cancel is kept, so
    // that an approval whose answer never reached its page can be cancelled like one whose server
    // answer was lost. A new watch ends the one before; a cancel sent by a job drops what was kept.
    // The id of the new watch (never 0).
    static int WatchApprovals();
    // The telegram kept under this watch (empty when none) and the watch ended; empty and nothing
    // ended when the watch is not the current one.
    static std::string TakeApproval(int watch);
    // The network cancel of an approved telegram, as after a lost answer: its cancel code, sent
    // once. 8402 the cancel was answered, 8403 it was not, 0 when the code has no cancel.
    static int CancelApproval(const std::string& approval);

private:
    int SetMsgChk(const char* request, int length);
    // The check of one row: logs the request with its writer, wants the CR at crAt (-1: last).
    int RunCheck(const char* check, int crAt, void (*logRequest)(const char*, int));
    int SetFepHeadMsg(const char* telegram, int length, char* frame);
    int AuthTcpProc(int requestCode, int answerWait, const char* frame, int frameLength);
    int AuthMsgCoCheck(int requestCode, char* request);
    int AuthRCanTcpProc(char* request, int length);
    // Two tries a pause apart; false leaves no socket.
    bool ConnectServer(const char* ip, int port);

    std::unique_ptr<CSocketEX> m_socket;
    int m_requestCode = 0;
    int m_netCancel = 1;
    int m_answerWait = kAnswerWaitSeconds;
    int m_errorCode = 0;
    char m_request[kBufferSize];
    int m_requestLen = 0;
    char m_answer[kBufferSize];
    int m_answerLen = 0;
    char m_sendFrame[kBufferSize];
    int m_sendLen = 0;
    char m_recvFrame[kBufferSize];
    int m_recvLen = 0;
};
