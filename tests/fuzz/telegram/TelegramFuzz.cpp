// Feeds arbitrary bytes, as the approval server would send them, to the framed receive over a
// socket pair. It must stay inside its buffer; a frame it returns is STX, a length field that reads
// as its length, and the bytes that followed in the input, and nothing after it is taken.
#include "relay/core/CommonFn.h"
#include "relay/core/SocketEX.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Frame head: STX, then the total length in four digits (each read by its low four bits).
constexpr char kStx = 0x02;
constexpr size_t kLengthAt = 1;
constexpr int kLengthWidth = 4;
constexpr size_t kMaxInput = 3 * CSocketEX::kFrameMax; // well inside a socket pair's buffer

// Waits are never reached (the input is written whole and the sending side closed), but a
// regression must not hang a run.
const bool kScaled = [] {
    setenv("QX_TIME_SCALE", "0.01", 1);
    return true;
}();

std::string ReadRest(int fd)
{
    std::string rest;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
        rest.append(chunk, static_cast<size_t>(n));
    return rest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!kScaled || size > kMaxInput)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    if (!input.empty() && ::send(pair[1], input.data(), input.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        std::abort();
    ::shutdown(pair[1], SHUT_WR);

    CSocketEX socket;
    socket.Attach(pair[0]);
    // exactly the buffer the receive is given, so a write past it is caught
    auto buffer = std::make_unique<char[]>(CSocketEX::kFrameMax);
    const int n = socket.ReceiveTelegram(buffer.get(), 1);
    if (n < 0 || n > CSocketEX::kFrameMax)
        std::abort();
    if (n > 0) {
        const size_t stx = input.find(kStx);
        const auto length = static_cast<size_t>(n);
        if (n < 5 || stx == std::string::npos || GFDigitsToInt(buffer.get() + kLengthAt, kLengthWidth) != n)
            std::abort();
        if (input.compare(stx, length, buffer.get(), length) != 0)
            std::abort();
        if (ReadRest(pair[0]) != input.substr(stx + length))
            std::abort();
    }
    socket.CloseSocket();
    ::close(pair[1]);
    return 0;
}
