#include "relay/core/SocketEX.h"

#include "platform/Clock.h"
#include "tests/relay/socket/LoopbackPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using qx::test::LoopbackPeer;
using qx::test::PeerChunk;

namespace {

// Every wait of the client runs at a tenth (3 s gap = 300 ms), set before the first time call.
const bool kScaled = [] {
    setenv("QX_TIME_SCALE", "0.1", 1);
    return true;
}();

// A frame of total length n: STX, "%04d", 15 head bytes, body of 'A', ETX.
std::string Frame(int n)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", n);
    std::string f = std::string("\x02") + digits + "\x12\x12PFCD.03.024  ";
    f += std::string(static_cast<size_t>(n - 21), 'A');
    f += '\x03';
    return f;
}

void ConnectTo(CSocketEX& s, const LoopbackPeer& peer)
{
    ASSERT_EQ(s.Connect(peer.Port(), "127.0.0.1", 5, 2, 1), 0);
}

} // namespace

struct TelegramCase
{
    const char* name;
    std::vector<PeerChunk> chunks;
    bool closeAtEnd;
    int waitSeconds;
    int expected;          // ReceiveTelegram's result
    std::string remainder; // bytes still waiting afterwards (not consumed)
};

void PrintTo(const TelegramCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiveTelegramTest : public ::testing::TestWithParam<TelegramCase>
{
};

TEST_P(ReceiveTelegramTest, EndsExactlyAtTheFrameOrFails)
{
    ASSERT_TRUE(kScaled);
    const TelegramCase& c = GetParam();
    LoopbackPeer peer;
    ASSERT_NE(peer.Port(), 0);
    peer.Serve(c.chunks, c.closeAtEnd);
    CSocketEX s;
    ConnectTo(s, peer);

    char buffer[CSocketEX::kFrameMax];
    std::memset(buffer, 0, sizeof buffer);
    int n = s.ReceiveTelegram(buffer, c.waitSeconds);
    EXPECT_EQ(n, c.expected);
    if (c.expected > 0) {
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), Frame(c.expected));
    }
    if (!c.remainder.empty()) {
        char rest[64] = {};
        int r = s.Receive(rest, sizeof rest, 1);
        EXPECT_EQ(std::string(rest, static_cast<size_t>(r > 0 ? r : 0)), c.remainder);
    }
    s.CloseSocket();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveTelegramTest,
    ::testing::Values(
        TelegramCase{"ExactLength", {{0, Frame(26) + "NEXT"}}, false, 2, 26, "NEXT"},
        TelegramCase{"JunkBeforeStx", {{0, "\x11\x22junk" + Frame(30)}}, false, 2, 30, ""},
        TelegramCase{"LengthBelowFive",
                     {{0, "\x02"
                          "0003REST"}},
                     false,
                     2,
                     0,
                     "REST"},
        TelegramCase{"LengthAbove4096",
                     {{0, "\x02"
                          "5000REST"}},
                     false,
                     2,
                     0,
                     "REST"},
        TelegramCase{
            "GapOverThreeSeconds", {{0, Frame(40).substr(0, 4)}, {1000, Frame(40).substr(4)}}, false, 2, 0, ""},
        TelegramCase{"PeerClosesMidFrame", {{0, Frame(40).substr(0, 10)}}, true, 2, 0, ""},
        TelegramCase{"NothingWithinTheWait", {}, false, 1, 0, ""},
        // a block read must stop at the ETX: the next frame written with it stays on the socket
        TelegramCase{"FrameAndNextFrameInOneWrite", {{0, Frame(26) + Frame(26)}}, false, 2, 26, Frame(26)},
        TelegramCase{"JunkFrameAndTrailingHeadInOneWrite",
                     {{0, "zz" + Frame(30) +
                              "\x02"
                              "0026"}},
                     false,
                     2,
                     30,
                     "\x02"
                     "0026"},
        // cut inside the length field and inside the body, each gap well under the byte wait
        TelegramCase{
            "ThreeWritesWithGapsUnderTheByteWait",
            {{0, Frame(300).substr(0, 3)}, {80, Frame(300).substr(3, 100)}, {80, Frame(300).substr(103) + "END"}},
            false,
            2,
            300,
            "END"},
        // junk every 150 ms never leaves a 3 s gap, but the STX must still come within the wait
        TelegramCase{"TrickledJunkUsesUpTheWait",
                     {{0, "x"},
                      {150, "x"},
                      {150, "x"},
                      {150, "x"},
                      {150, "x"},
                      {150, "x"},
                      {150, "x"},
                      {150, "x"},
                      {150, Frame(30)}},
                     false,
                     5,
                     0,
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SocketEX, ConnectOnAConnectedObjectKeepsTheConnection)
{
    LoopbackPeer peer;
    peer.Serve({}, false);
    CSocketEX s;
    ConnectTo(s, peer);
    const int fd = s.GetSocket();
    EXPECT_EQ(s.Connect(peer.Port(), "127.0.0.1", 5, 2, 1), 12);
    EXPECT_STREQ(s.GetLastErrorText(), "The socket is already opened or in use.");
    EXPECT_EQ(s.GetSocket(), fd);
    EXPECT_EQ(s.SendAll("", 0), 0);
    EXPECT_EQ(s.SendAll("abc", 3), 3);
    s.CloseSocket();
    EXPECT_EQ(s.GetSocket(), CSocketEX::kInvalidSocket);
    EXPECT_EQ(peer.Join(), "abc"); // the empty send put nothing on the wire
}

TEST(SocketEX, RefusedConnectFailsAtOnceAndLeavesNoSocket)
{
    uint16_t port;
    {
        LoopbackPeer closed; // bound, then closed: nothing listens on the port
        port = closed.Port();
    }
    CSocketEX s;
    EXPECT_EQ(s.Connect(port, "127.0.0.1", 5, 2, 1), 15);
    EXPECT_EQ(s.GetSocket(), CSocketEX::kInvalidSocket);
}

// A socket bound to the port it then connects to meets itself, as a connect to a free loopback
// port can when the kernel picks that port as its own.
class SelfBoundSocket : public CSocketEX
{
public:
    explicit SelfBoundSocket(uint16_t port) : m_port(port) {}
    int CreateSocket(int& socket, int family, int type, int protocol) override
    {
        if (CSocketEX::CreateSocket(socket, family, type, protocol) != 0)
            return 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(m_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : 1;
    }

private:
    uint16_t m_port;
};

TEST(SocketEX, ConnectionToItselfIsRefused)
{
    uint16_t port;
    {
        LoopbackPeer closed;
        port = closed.Port();
    }
    SelfBoundSocket s(port);
    EXPECT_EQ(s.Connect(port, "127.0.0.1", 5, 2, 1), 15);
    EXPECT_EQ(s.GetSocket(), CSocketEX::kInvalidSocket);
}

TEST(SocketEX, ConnectTimesOutWhenNothingIsAccepted)
{
    // backlog 0 holds one pending connection; later connects get no answer to their SYN
    LoopbackPeer peer(0);
    std::vector<std::unique_ptr<CSocketEX>> clients;
    int code = 0;
    for (int i = 0; i < 6 && code == 0; ++i) {
        clients.push_back(std::make_unique<CSocketEX>());
        code = clients.back()->Connect(peer.Port(), "127.0.0.1", 5, 2, 1);
    }
    EXPECT_EQ(code, 6);
    EXPECT_EQ(clients.back()->GetSocket(), CSocketEX::kInvalidSocket);
}

TEST(SocketEX, NamesResolveByTheTextAfterTheLastAtSign)
{
    struct Row
    {
        const char* name;
        int code;
        const char* address;
    } rows[] = {
        {"x@127.0.0.1", 0, "127.0.0.1"},
        {"a@b@127.0.0.2", 0, "127.0.0.2"},
        {"x@localhost", 0, "127.0.0.1"},
        {"x@", 8, ""},
    };
    for (const Row& row : rows) {
        CSocketEX s;
        char address[CSocketEX::kAddressSize] = {};
        EXPECT_EQ(s.ResolveAddress(row.name, address), row.code) << row.name;
        EXPECT_STREQ(address, row.address) << row.name;
    }

    LoopbackPeer peer;
    peer.Serve({}, false);
    CSocketEX s;
    EXPECT_EQ(s.Connect(peer.Port(), "pos@127.0.0.1", 5, 2, 1), 0);
    EXPECT_STREQ(s.GetAddress(), "127.0.0.1");
}

TEST(SocketEX, ErrorTextsAreTheWindowsSocketsDescriptions)
{
    struct Row
    {
        int err;
        const char* text;
    } rows[] = {
        {0, "Last error not available"},
        {ECONNREFUSED, "Connection refused."},
        {ETIMEDOUT, "Connection timed out."},
        {ECONNRESET, "Connection reset by peer."},
        {EAGAIN, "Resource temporarily unavailable."},
        {EWOULDBLOCK, "Resource temporarily unavailable."},
        {ENOENT, "Unknown socket error."},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(CSocketEX::SocketErrorText(row.err), row.text) << row.err;
    EXPECT_STREQ(CSocketEX::ResultText(20), "A client socket closure  caused a failure.");
    EXPECT_STREQ(CSocketEX::ResultText(99), "Unknown message error.");

    CSocketEX s; // no socket: the error status cannot be read
    EXPECT_EQ(s.SocketErrorText(), "GetSockOpt error: WSAENOTSOCK");
}
