// Blocking TCP client of the approval-server link: connect with a time-out, send a buffer
// completely and receive one framed telegram (STX, four-digit length, ..., ETX) with time-outs.
// One object serves one connection; every failure is a result code and a line in the log.
#pragma once

#include <string>

class CSocketEX
{
public:
    // Result codes of the own operations (0 is success); OnError keeps the text of each.
    enum : int {
        kOk = 0,
        kSocketError = 1,
        kConnectFailed = 3,
        kConnectRejected = 4,
        kConnectTerminated = 5,
        kConnectTimeout = 6,
        kNoConnection = 7,
        kLookupFailed = 8,
        kDataPortFailed = 9,
        kAcceptFailed = 10,
        kNotOpen = 11,
        kAlreadyOpen = 12,
        kCreateFailed = 13,
        kBindFailed = 14,
        kSocketConnectFailed = 15,
        kTimeout = 16,
        kReceiveError = 17,
        kSendError = 18,
        kListenFailed = 19,
        kClientClosed = 20,
        kServerClosed = 21,
        kInvalidAddress = 22,
        kBufferTooShort = 23,
    };

    static constexpr int kInvalidSocket = -1;
    static constexpr int kFrameMax = 4096;    // a received frame fits this buffer
    static constexpr int kAddressSize = 30;   // address text with its terminator
    static constexpr int kByteWaitMs = 3000;  // gap allowed between the bytes of one frame
    static constexpr int kWouldBlockMs = 100; // pause after a receive that would block

    CSocketEX();
    virtual ~CSocketEX();
    CSocketEX(const CSocketEX&) = delete;
    CSocketEX& operator=(const CSocketEX&) = delete;

    // Hooks of the plain socket layer; thin wrappers over the system calls.
    virtual int OnConnect(int socket, const char* address);
    virtual int SocketClose(int socket);
    virtual int SocketShutDown(int socket, int how);
    // -1 on a socket error (errno kept for the error text), else the count (0: peer closed).
    virtual int SocketRecv(int socket, char* buffer, int length, int flags);
    virtual int SocketSend(int socket, const char* buffer, int length, int flags);
    // 1 when bytes are waiting to be read.
    virtual int IsDataWaiting();
    // 0 when readable within the (scaled) time, 1 otherwise.
    virtual int SocketWaitForReceive(int socket, long seconds, long microseconds);

    // Connects to address (dotted IPv4, or a name looked up by ResolveAddress) with a time-out in
    // seconds (below 0: a plain blocking connect). 0 when connected, else the code.
    virtual int Connect(unsigned int port, const char* address, long timeoutSeconds = 5, int family = 2, int type = 1);
    virtual int CreateSocket(int& socket, int family, int type, int protocol);
    virtual int CloseSocket();
    // One send; length below 1 sends the zero-terminated text. Bytes sent, 0 on a socket error.
    virtual int Send(const char* data, int length);
    // Sends until all is sent or a send gives 0; the count sent.
    virtual int SendAll(const char* data, int length);
    virtual int WaitForSend(long seconds, long microseconds);
    // One receive after waiting up to timeoutSeconds (when above 0); 0 on time-out, -1 on error.
    virtual int Receive(char* buffer, int length, int timeoutSeconds);
    virtual int ReceiveAll(char* buffer, int length, int timeoutSeconds);
    virtual int ClearReceive();
    virtual int WaitForReceive(long seconds, long microseconds);
    // Keeps the code and its text as the last error and logs any non-zero code; returns the code.
    virtual int OnError(int code);

    // Receives one frame into buffer (kFrameMax bytes): the first byte within waitSeconds, each
    // further byte within 3 seconds. The frame length, or 0. Reads in blocks, never past the
    // frame's end: the bytes after it stay on the socket.
    int ReceiveTelegram(char* buffer, int waitSeconds);
    int SetReceiveTimeout(int ms);
    int SetSendTimeout(int ms);
    int SetNonBlocking(int flag);
    // Looks up the text after the last '@' of name; the first IPv4 address as dotted text.
    int ResolveAddress(const char* name, char* address, int addressSize = kAddressSize);
    // The text of the socket's pending error (falling back on the last failed call's error).
    std::string SocketErrorText();
    // The Windows Sockets description of a system error number ("Unknown socket error." when
    // there is none); 0 gives "Last error not available".
    static const char* SocketErrorText(int err);
    // The table text of a result code.
    static const char* ResultText(int code);

    // Takes over a connected stream socket (closing the one it had); it is closed with the object.
    void Attach(int socket);

    int GetSocket() const { return m_socket; }
    int GetLastError() const { return m_lastError; }
    const char* GetLastErrorText() const { return m_lastErrorText; }
    const char* GetAddress() const { return m_address; }

private:
    int m_port = 0;
    char m_address[kAddressSize] = {};
    int m_family = 2;
    int m_type = 1;
    int m_socket = kInvalidSocket;
    int m_nonBlocking = 0;
    int m_sendTimeout = 10000;
    int m_receiveTimeout = 10000;
    int m_lastError = 0;
    char m_lastErrorText[256] = {};
    int m_lastSysError = 0; // errno of the last failed call; SO_ERROR is often clear on Linux
};
