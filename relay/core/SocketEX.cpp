/*
 * Wraps one POSIX TCP socket. Connect resolves the address, connects with an optional time limit
 * and applies the stored receive and send time-outs. Send, Receive, their All forms and
 * ReceiveTelegram wait with poll before each system call. SocketRecv and SocketSend store errno in
 * m_lastSysError, which SocketErrorText reads and clears when OnError turns a result code into
 * m_lastError and m_lastErrorText. Connect needs a closed socket; CloseSocket, which the
 * destructor and Attach also run, resets the descriptor, port, address and blocking flag.
 */
#include "relay/core/SocketEX.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kStx = 0x02;
constexpr int kLengthFieldEnd = 5; // STX and the four length digits
// A frame is at least its STX and four length digits, so a length field below 5 is refused.
constexpr int kFrameMin = 5;

using SteadyClock = std::chrono::steady_clock;

int MsLeft(SteadyClock::time_point deadline)
{
    // Clamped to 0 once the deadline has passed and to INT_MAX for poll's int argument, so poll
    // never receives a negative value, which it would take as an endless wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Program seconds plus microseconds as scaled milliseconds.
int ScaledWaitMs(long seconds, long microseconds)
{
    // For example, 2 s and 500000 µs give 2500 ms before scaling; leftover microseconds under one
    // millisecond are dropped, and a total of 0 or less returns 0 without scaling, so poll does
    // not wait.
    long long ms = static_cast<long long>(seconds) * 1000 + microseconds / 1000;
    if (ms <= 0)
        return 0;
    return qx::ScaledMs(static_cast<int>(std::min<long long>(ms, INT_MAX)));
}

// poll for one event, retried on EINTR until the time is used up. 1 ready, 0 time-out, -1 error.
int PollFor(int fd, short events, int timeoutMs)
{
    if (fd < 0)
        return -1;
    // Each retry after EINTR polls only for the time left before the first deadline, so signals
    // cannot stretch the wait.
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, MsLeft(deadline));
        if (r > 0)
            return 1; // hang-up and error count as ready: the next call reports them
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// A connect to a free loopback port can pick that same port as its own and connect to itself;
// the "answer" would then be our own request.
bool IsSelfConnected(int fd)
{
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    // Only IPv4 port and address are compared; when either name cannot be read, the socket counts
    // as not self-connected.
    return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

} // namespace

CSocketEX::CSocketEX() = default;

CSocketEX::~CSocketEX()
{
    // Destruction closes whatever descriptor the object holds, including one handed to Attach.
    CloseSocket();
}

int CSocketEX::OnConnect(int, const char*)
{
    // Runs after every successful Connect; a nonzero return makes Connect close the socket and
    // report that code, and this version accepts every connection.
    return 0;
}

int CSocketEX::SocketClose(int socket)
{
    return ::close(socket);
}

int CSocketEX::SocketShutDown(int socket, int how)
{
    return ::shutdown(socket, how);
}

int CSocketEX::SocketRecv(int socket, char* buffer, int length, int flags)
{
    ssize_t n;
    do {
        n = ::recv(socket, buffer, static_cast<size_t>(length), flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        m_lastSysError = errno;
    return static_cast<int>(n);
}

int CSocketEX::SocketSend(int socket, const char* buffer, int length, int flags)
{
    ssize_t n;
    do {
        // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE; the failure comes back
        // as EPIPE instead.
        n = ::send(socket, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        m_lastSysError = errno;
    return static_cast<int>(n);
}

int CSocketEX::IsDataWaiting()
{
    // A zero wait gives a non-blocking check; hang-up and error also count as data waiting, so the
    // recv that follows reports them.
    return PollFor(m_socket, POLLIN, 0) == 1 ? 1 : 0;
}

int CSocketEX::SocketWaitForReceive(int socket, long seconds, long microseconds)
{
    // The sense is reversed: 0 when data is ready, 1 on time-out or error.
    return PollFor(socket, POLLIN, ScaledWaitMs(seconds, microseconds)) == 1 ? 0 : 1;
}

int CSocketEX::Connect(unsigned int port, const char* address, long timeoutSeconds, int family, int type)
{
    // A second connect is refused while a socket is open; CloseSocket must come first.
    if (m_socket != kInvalidSocket)
        return OnError(kAlreadyOpen);
    if (!address)
        return OnError(kInvalidAddress);

    in_addr probe{};
    // Dotted IPv4 text is used as given; anything else goes to ResolveAddress, which also accepts
    // a user@host form.
    if (::inet_pton(AF_INET, address, &probe) == 1) {
        std::snprintf(m_address, sizeof m_address, "%s", address);
    } else if (ResolveAddress(address, m_address, sizeof m_address) != kOk) {
        return OnError(kInvalidAddress);
    }

    m_family = family;
    m_type = type;
    sockaddr_in remote{};
    remote.sin_family = static_cast<sa_family_t>(family);
    remote.sin_port = htons(static_cast<uint16_t>(port));
    // Parsed again from m_address because a resolved name is stored there as text.
    if (::inet_pton(AF_INET, m_address, &remote.sin_addr) != 1)
        return OnError(kInvalidAddress);

    if (CreateSocket(m_socket, family, type, 0) != 0) {
        m_socket = kInvalidSocket;
        return OnError(kCreateFailed);
    }
    // A negative time-out gives a plain blocking connect; otherwise the socket goes non-blocking
    // so the connect can be waited on with poll.
    const bool timed = timeoutSeconds >= 0;
    if (timed)
        SetNonBlocking(1);

    int code = kOk;
    int r;
    // A blocking connect is restarted on EINTR; a non-blocking one interrupted by a signal carries
    // on, so it reaches the wait below with EINPROGRESS or EINTR.
    do {
        r = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    } while (r != 0 && errno == EINTR && !timed);
    if (r == 0) {
        // Blocking mode is restored before the stored time-outs are applied to the new descriptor.
        if (timed)
            SetNonBlocking(0);
        SetReceiveTimeout(m_receiveTimeout);
        SetSendTimeout(m_sendTimeout);
    } else if (!timed || (errno != EINPROGRESS && errno != EINTR)) {
        m_lastSysError = errno;
        SocketClose(m_socket);
        m_socket = kInvalidSocket;
        code = kSocketConnectFailed;
    } else if (WaitForSend(timeoutSeconds, 0) != 0) {
        SocketClose(m_socket);
        m_socket = kInvalidSocket;
        code = kConnectTimeout;
    } else {
        // a refused connect also wakes the wait for writing: the outcome is in SO_ERROR
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            m_lastSysError = err;
            QXLOG('E', "CSocketEX::Connect", "%s", SocketErrorText(err));
            SocketClose(m_socket);
            m_socket = kInvalidSocket;
            code = kSocketConnectFailed;
        } else {
            SetNonBlocking(0);
            SetReceiveTimeout(m_receiveTimeout);
            SetSendTimeout(m_sendTimeout);
            m_port = static_cast<int>(port);
        }
    }

    // Checked on each successful path; storing ECONNREFUSED makes the error text read as a refused
    // connection.
    if (code == kOk && IsSelfConnected(m_socket)) {
        m_lastSysError = ECONNREFUSED;
        CloseSocket();
        code = kSocketConnectFailed;
    }
    if (code == kOk) {
        code = OnConnect(m_socket, address);
        if (code != kOk)
            CloseSocket();
    }
    // Passing kOk through OnError also sets m_lastError to 0 and stores the success text.
    return OnError(code);
}

void CSocketEX::Attach(int socket)
{
    // Any socket held before is closed first; the type is set to stream so that CloseSocket will
    // shut the new one down.
    CloseSocket();
    m_socket = socket;
    m_type = SOCK_STREAM;
}

int CSocketEX::CreateSocket(int& socket, int family, int type, int protocol)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec; on failure the result
    // is 1 and the descriptor is kInvalidSocket.
    socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (socket < 0) {
        m_lastSysError = errno;
        socket = kInvalidSocket;
        return 1;
    }
    m_nonBlocking = 0;
    return 0;
}

int CSocketEX::CloseSocket()
{
    int result = 0;
    if (m_socket != kInvalidSocket) {
        // Only stream sockets are shut down before close; if either step fails, the other still
        // runs and every field is still reset.
        if (m_type == SOCK_STREAM && SocketShutDown(m_socket, SHUT_RDWR) != 0)
            result = 1;
        if (SocketClose(m_socket) != 0)
            result = 1;
    }
    m_socket = kInvalidSocket;
    m_port = 0;
    m_address[0] = '\0';
    m_nonBlocking = 0;
    return result;
}

int CSocketEX::Send(const char* data, int length)
{
    if (!data)
        return 0;
    // A length below 1 treats data as text and sends its strlen, so Send("ABC", 0) sends 3 bytes.
    if (length < 1)
        length = static_cast<int>(std::strlen(data));
    if (length < 1)
        return 0;
    // the wait is ours (poll), so a full send buffer cannot block past the send time-out
    if (PollFor(m_socket, POLLOUT, qx::ScaledMs(m_sendTimeout)) != 1) {
        if (m_socket != kInvalidSocket)
            m_lastSysError = ETIMEDOUT;
        OnError(kSocketError);
        return 0;
    }
    // Because poll found room, MSG_DONTWAIT sends what fits without blocking; the count may be
    // partial, and it is what is returned.
    int n = SocketSend(m_socket, data, length, MSG_DONTWAIT);
    if (n < 0) {
        OnError(kSocketError);
        return 0;
    }
    return n;
}

int CSocketEX::SendAll(const char* data, int length)
{
    if (!data || length < 1)
        return 0;
    // Stops at the first send that fails or times out and returns the bytes sent so far, so a
    // count below length means failure.
    int sent = 0;
    while (sent < length) {
        int n = Send(data + sent, length - sent);
        if (n <= 0)
            break;
        sent += n;
    }
    return sent;
}

int CSocketEX::WaitForSend(long seconds, long microseconds)
{
    // 0 when the socket is writable in time; otherwise the code OnError returns for kSocketError.
    if (PollFor(m_socket, POLLOUT, ScaledWaitMs(seconds, microseconds)) == 1)
        return 0;
    return OnError(kSocketError);
}

int CSocketEX::Receive(char* buffer, int length, int timeoutSeconds)
{
    if (!buffer || length < 1)
        return 0;
    // With timeoutSeconds of 0 or less there is no poll wait, and the recv blocks up to the
    // receive time-out set on the socket.
    if (timeoutSeconds > 0 && SocketWaitForReceive(m_socket, timeoutSeconds, 0) != 0)
        return 0;
    return SocketRecv(m_socket, buffer, length, 0);
}

int CSocketEX::ReceiveAll(char* buffer, int length, int timeoutSeconds)
{
    if (!buffer || length < 1)
        return 0;
    int received = 0;
    while (received < length) {
        // The wait starts over for each chunk, so the whole read can take several times
        // timeoutSeconds.
        if (timeoutSeconds > 0 && SocketWaitForReceive(m_socket, timeoutSeconds, 0) != 0)
            break;
        int n = SocketRecv(m_socket, buffer + received, length - received, 0);
        if (n <= 0)
            break;
        received += n;
    }
    return received;
}

int CSocketEX::ClearReceive()
{
    char scratch[256];
    // Drains what is queued, 256 bytes at a time, without blocking; stops on an empty, closed or
    // failing read.
    while (IsDataWaiting()) {
        if (SocketRecv(m_socket, scratch, sizeof scratch, MSG_DONTWAIT) <= 0)
            break;
    }
    return 0;
}

int CSocketEX::WaitForReceive(long seconds, long microseconds)
{
    if (SocketWaitForReceive(m_socket, seconds, microseconds) == 0)
        return 0;
    return OnError(kSocketError);
}

int CSocketEX::OnError(int code)
{
    // For kSocketError the text comes from the socket's pending error or the last stored errno,
    // and m_lastError then holds 2.
    std::string text = code == kSocketError ? SocketErrorText() : std::string(ResultText(code));
    std::snprintf(m_lastErrorText, sizeof m_lastErrorText, "%s", text.c_str());
    m_lastError = code == kSocketError ? 2 : code;
    if (code == kOk)
        return code;
    // This one text is not logged; every other failure is logged with its text.
    if (text != "GetSockOpt error: WSAENOTSOCK")
        QXLOG_DATA('E', "CSocketEX::OnError", nullptr, text.data(), static_cast<int>(text.size()));
    return code;
}

int CSocketEX::ReceiveTelegram(char* buffer, int waitSeconds)
{
    if (!buffer)
        return 0;
    auto start = SteadyClock::now();
    // First wait for data; with no data in time, the result is 0 and kSocketError is recorded.
    if (waitSeconds > 0 && WaitForReceive(waitSeconds, 0) != 0)
        return 0;

    // The socket's receive time-out is lowered to kByteWaitMs for the frame; fail() and a complete
    // frame put the saved value back.
    const int savedTimeout = m_receiveTimeout;
    if (SetReceiveTimeout(kByteWaitMs) != 0)
        return 0;
    auto fail = [&] {
        SetReceiveTimeout(savedTimeout);
        return 0;
    };

    // Junk before the STX does not restart the answer wait: the STX must come within it (or
    // within one byte gap when there is no answer wait), however the junk trickles in.
    const int stxWaitMs = qx::ScaledMs(std::max(waitSeconds, kByteWaitMs / 1000) * 1000);
    const auto stxDeadline = start + std::chrono::milliseconds(stxWaitMs);
    const int byteWaitMs = qx::ScaledMs(kByteWaitMs);

    int count = 0;
    int frameLength = 0;
    while (count < kFrameMax) {
        auto byteDeadline = SteadyClock::now() + std::chrono::milliseconds(byteWaitMs);
        // Until the STX is stored, each byte wait is also cut short at the STX deadline.
        if (count == 0)
            byteDeadline = std::min(byteDeadline, stxDeadline);
        // As much as the kernel has, but never past the frame: up to the end of the length field
        // until it is read, then up to the frame length. What follows stays on the socket.
        const int want = frameLength > 0 ? frameLength - count : kLengthFieldEnd - count;
        int n;
        for (;;) {
            int ready = PollFor(m_socket, POLLIN, MsLeft(byteDeadline));
            if (ready != 1) {
                m_lastSysError = ready == 0 ? ETIMEDOUT : errno;
                return fail();
            }
            n = SocketRecv(m_socket, buffer + count, want, 0);
            // EAGAIN after a ready poll is retried after a short sleep until the byte deadline
            // passes; any other error leaves the loop.
            if (n >= 0 || (m_lastSysError != EAGAIN && m_lastSysError != EWOULDBLOCK))
                break;
            if (MsLeft(byteDeadline) == 0)
                return fail();
            qx::SleepMs(kWouldBlockMs);
        }
        if (n < 0)
            return fail();
        if (n == 0)
            return 0; // peer closed
        // Byte by byte as they came; stored bytes move down over dropped junk.
        const int end = count + std::min(n, want);
        for (int i = count; i < end; ++i) {
            const char byte = buffer[i];
            // Bytes before the first STX are dropped, and count stays 0 until one arrives.
            if (count == 0 && byte != kStx)
                continue;
            buffer[count++] = byte;
            if (count == kLengthFieldEnd) {
                // The four digits give the frame's whole length, STX included: STX followed by
                // "0012" means 12 bytes in all.
                frameLength = GFDigitsToInt(buffer + 1, 4);
                if (frameLength < kFrameMin || frameLength > kFrameMax)
                    return 0;
            }
            // The count of 5 or more stops a frame from ending before its length is known.
            if (count >= kLengthFieldEnd && count == frameLength) {
                SetReceiveTimeout(savedTimeout);
                return count;
            }
        }
    }
    // Reached when kFrameMax bytes are stored without a complete frame.
    return fail();
}

namespace {

// Sets SO_RCVTIMEO or SO_SNDTIMEO to ms of program time; the caller stores ms on success.
bool SetTimeoutOption(int socket, int option, int ms)
{
    const int scaled = qx::ScaledMs(ms);
    // For example, a scaled 2500 ms becomes 2 s and 500000 µs.
    timeval tv{scaled / 1000, static_cast<suseconds_t>((scaled % 1000) * 1000)};
    // Fails on a closed socket, so the stored time-out stays unchanged; Connect applies the stored
    // values to each new socket.
    return socket != CSocketEX::kInvalidSocket && ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

} // namespace

int CSocketEX::SetReceiveTimeout(int ms)
{
    if (!SetTimeoutOption(m_socket, SO_RCVTIMEO, ms))
        return 1;
    m_receiveTimeout = ms;
    return 0;
}

int CSocketEX::SetSendTimeout(int ms)
{
    if (!SetTimeoutOption(m_socket, SO_SNDTIMEO, ms))
        return 1;
    m_sendTimeout = ms;
    return 0;
}

int CSocketEX::SetNonBlocking(int flag)
{
    if (m_socket == kInvalidSocket)
        return 1;
    // Other file status flags are kept; only O_NONBLOCK is set or cleared, and m_nonBlocking
    // changes only when fcntl succeeds.
    int flags = ::fcntl(m_socket, F_GETFL, 0);
    if (flags < 0)
        return 1;
    flags = flag ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(m_socket, F_SETFL, flags) != 0)
        return 1;
    m_nonBlocking = flag ? 1 : 0;
    return 0;
}

int CSocketEX::ResolveAddress(const char* name, char* address, int addressSize)
{
    if (!name || !address || addressSize < 1)
        return OnError(kLookupFailed);
    const char* at = std::strrchr(name, '@');
    const char* host = at ? at + 1 : name;
    if (!*host)
        return OnError(kLookupFailed);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Only IPv4 stream results are asked for, and the first result is used.
    if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
        return OnError(kLookupFailed);
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(list);
    if (!ok)
        return OnError(kLookupFailed);
    if (static_cast<int>(std::strlen(text)) >= std::min(addressSize, kAddressSize))
        return OnError(kBufferTooShort);
    std::snprintf(address, static_cast<size_t>(addressSize), "%s", text);
    return kOk;
}

std::string CSocketEX::SocketErrorText()
{
    int err = 0;
    socklen_t len = sizeof err;
    // When getsockopt itself fails, for example with EBADF on a closed descriptor, a fixed text is
    // picked by its errno.
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        switch (errno) {
        case EINVAL:
            return "GetSockOpt error: WSAEINVAL";
        case EINPROGRESS:
            return "GetSockOpt error: WSAEINPROGRESS";
        case EBADF:
        case ENOTSOCK:
            return "GetSockOpt error: WSAENOTSOCK";
        case ENOPROTOOPT:
            return "GetSockOpt error: WSAENOPROTOOPT";
        case ENETDOWN:
            return "GetSockOpt error: WSAENETDOWN";
        default:
            return "GetSockOpt error.";
        }
    }
    // Linux reports most failures through errno only, leaving SO_ERROR clear
    if (err == 0)
        err = m_lastSysError;
    // The stored errno is used once and then cleared, so a later error text does not repeat it.
    m_lastSysError = 0;
    return SocketErrorText(err);
}

const char* CSocketEX::SocketErrorText(int err)
{
    // Both values get the EAGAIN text, so the switch needs no EWOULDBLOCK case of its own.
    if (err == EWOULDBLOCK)
        err = EAGAIN;
    switch (err) {
    case 0:
        return "Last error not available";
    case EINTR:
        return "Interrupted function call.";
    case EACCES:
        return "Permission denied.";
    case EFAULT:
        return "Bad address.";
    case EINVAL:
        return "Invalid argument.";
    case EMFILE:
        return "Too many open files.";
    case EAGAIN:
        return "Resource temporarily unavailable.";
    case EINPROGRESS:
        return "Operation now in progress.";
    case EALREADY:
        return "Operation already in progress.";
    case ENOTSOCK:
    case EBADF:
        return "Socket operation on nonsocket.";
    case EDESTADDRREQ:
        return "Destination address required.";
    case EMSGSIZE:
        return "Message too long.";
    case EPROTOTYPE:
        return "Protocol wrong type for socket.";
    case ENOPROTOOPT:
        return "Bad protocol option.";
    case EPROTONOSUPPORT:
        return "Protocol not supported.";
    case ESOCKTNOSUPPORT:
        return "Socket type not supported.";
    case EOPNOTSUPP:
        return "Operation not supported.";
    case EPFNOSUPPORT:
        return "Protocol family not supported.";
    case EAFNOSUPPORT:
        return "Address family not supported by protocol family.";
    case EADDRINUSE:
        return "Address already in use.";
    case EADDRNOTAVAIL:
        return "Cannot assign requested address.";
    case ENETDOWN:
        return "Network is down.";
    case ENETUNREACH:
        return "Network is unreachable.";
    case ENETRESET:
        return "Network dropped connection on reset.";
    case ECONNABORTED:
        return "Software caused connection abort.";
    case ECONNRESET:
        return "Connection reset by peer.";
    case ENOBUFS:
        return "No buffer space available.";
    case EISCONN:
        return "Socket is already connected.";
    case ENOTCONN:
        return "Socket is not connected.";
    case ESHUTDOWN:
        return "Cannot send after socket shutdown.";
    case ETIMEDOUT:
        return "Connection timed out.";
    case ECONNREFUSED:
        return "Connection refused.";
    case EHOSTDOWN:
        return "Host is down.";
    case EHOSTUNREACH:
        return "No route to host.";
    case ENOMEM:
        return "Insufficient memory available.";
    default:
        return "Unknown socket error.";
    }
}

const char* CSocketEX::ResultText(int code)
{
    // Indexed by result code; entries 1 and 2 are null, and the kSocketError text comes from
    // SocketErrorText instead.
    static const char* const kTexts[] = {
        "Operation completed successfully.",
        nullptr, // 1: the socket's pending error
        nullptr,
        "The connection failed.",
        "The connection was rejected.",
        "The connection was terminated.",
        "The connection timed-out.",
        "There was no connection.",
        "Name lookup failed.",
        "Data port could not be opened.",
        "Accept failed.",
        "The socket is not opened.",
        "The socket is already opened or in use.",
        "The socket creation failed.",
        "The socket binding to local port failed.",
        "The socket connection failed.",
        "A timeout occurred.",
        "A receive socket error occurred.",
        "Winsock send command failed.",
        "The listen process failed.",
        "A client socket closure  caused a failure.",
        "A server socket closure caused failure.",
        "The address is not valid.",
        "An error resulted due to the buffer being too short.",
    };
    constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
    // A code out of range or with a null entry, such as 2 or 24, gets the fallback text.
    if (code >= 0 && code < kCount && kTexts[code])
        return kTexts[code];
    return "Unknown message error.";
}
