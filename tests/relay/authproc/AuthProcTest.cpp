/*
 * Tests CAuthProc's exchange with the approval server simulator over loopback. It covers how a
 * request is framed and logged, which requests are refused before any connection and with which
 * error record, and what follows a failed answer or a failed connect: a cancel telegram on a new
 * connection, or no cancel at all. SetUp starts ApprovalServerSim on a free port and points the
 * global EnvRegConfig at it. Run makes one AuthProc call and returns the answer bytes. All relay
 * waits run at a tenth through QX_TIME_SCALE, which is set during static initialization, before
 * any test reads the clock.
 */
#include "relay/core/AuthProc.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "tests/fixtures/SimScripts.h"
#include "tools/sim/ApprovalServerSim.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using qx::sim::ApprovalServerSim;
using qx::sim::FepFault;
using qx::sim::FepScript;

namespace {

using simscript::Fault;

// Every wait of the exchange runs at a tenth (22 s answer wait = 2.2 s), set before the first
// time call of the process.
const bool kScaled = [] {
    // The last argument, 1, overwrites any value already in the environment, so the tenth scale
    // always applies here.
    setenv("QX_TIME_SCALE", "0.1", 1);
    return true;
}();

constexpr char kCr = 0x0D;

// A telegram of `length` bytes: the code, blanks, and a carriage return at crAt (-1: none).
std::string Telegram(const char* code, int length, int crAt)
{
    // Every byte after the code gets '0' + i % 10, so the blank fill never survives, and a shifted
    // or dropped byte shows up in a compare. For example, length 8 gives the code followed by
    // "4567".
    std::string t(static_cast<size_t>(length), ' ');
    t.replace(0, 4, code, 4);
    for (int i = 4; i < length; ++i)
        t[static_cast<size_t>(i)] = static_cast<char>('0' + i % 10);
    // A crAt of -1 leaves the telegram with no CR anywhere. The refusal cases use this. crAt must
    // be below length.
    if (crAt >= 0)
        t[static_cast<size_t>(crAt)] = kCr;
    return t;
}

// The error record as the answer carries it: "%04d", the text padded to 64, CR.
std::string Record(const char* code, const std::string& text)
{
    // The record is always 4 + 64 + 1 = 69 bytes, the size the net test asserts. The text is
    // measured in encoded bytes (the _cp .str() form), and it must not exceed 64 bytes.
    return std::string(code) + text + std::string(64 - text.size(), ' ') + "\r";
}

class AuthProcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScaled);
        // Port 0 lets the simulator pick a free port, which Port() then reads back. EnvRegConfig
        // is process-wide, so every test sets it again, and a check case may overwrite the port
        // afterwards.
        ASSERT_TRUE(m_sim.Start(0));
        std::snprintf(EnvRegConfig.SERVER_IP, sizeof EnvRegConfig.SERVER_IP, "127.0.0.1");
        EnvRegConfig.SERVER_PORT = m_sim.Port();
    }

    // Runs one exchange; the answer as bytes.
    int Run(const std::string& request, std::string& answer, int length = -1)
    {
        std::vector<char> buffer(4096, '\0');
        // Starting at -1 means a call that never sets the length leaves the answer empty instead
        // of producing a negative size.
        int answerLength = -1;
        CAuthProc auth;
        // A length below 0 passes the request's own size. The LengthZero case passes 0 to reach
        // the length refusal.
        int r = auth.AuthProc(request.data(), length < 0 ? static_cast<int>(request.size()) : length, buffer.data(),
                              &answerLength);
        answer.assign(buffer.data(), static_cast<size_t>(answerLength > 0 ? answerLength : 0));
        return r;
    }

    ApprovalServerSim m_sim;
};

} // namespace

TEST_F(AuthProcTest, HundredByteTelegramTravelsInTheGoldenFrame)
{
    const std::string request = Telegram("1010", 100, 99);
    FepScript script;
    script.body = Telegram("1010", 180, 179);
    m_sim.QueueConnection(script);
    SetLogThreshold(50);

    std::string answer;
    ASSERT_EQ(Run(request, answer), 1);
    EXPECT_EQ(answer, script.body);

    // The frame is STX, the total length "0121", two 0x12 bytes, "PFC", the 8-byte version field,
    // two blanks, the telegram and ETX. That sums to 1+4+2+3+8+2+100+1 = 121.
    const std::string golden = std::string("\x02") + "0121" + "\x12\x12" + "PFC" + "D.03.024" + "  " + request + "\x03";
    auto received = m_sim.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].frame, golden);
    EXPECT_EQ(received[0].frame.size(), 121u);

    // the head of every frame sent is logged as data
    const qx::LocalTime now = qx::NowLocal();
    char day[16];
    // The log file is named after today's date as YYYYMMDD. The modulos keep each field to its
    // printf width, so the result fits in day.
    std::snprintf(day, sizeof day, "%04d%02d%02d", now.year % 10000, now.month % 100, now.day % 100);
    std::ifstream in(LogFilePath(day), std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    // The log is written in the code-page encoding, so the search for the header title uses the
    // _cp bytes.
    const size_t title = log.str().find("통신헤더전문"_cp.str());
    ASSERT_NE(title, std::string::npos);
    const std::string line = log.str().substr(title, log.str().find('\n', title) - title);
    // The first 20 frame bytes (1+4+2+3+8+2) are exactly the head. The head must be on the title's
    // line, and the request's first 20 bytes must not be.
    EXPECT_NE(line.find(golden.substr(0, 20)), std::string::npos) << line;
    EXPECT_EQ(line.find(request.substr(0, 20)), std::string::npos) << "only the head is logged";
}

// One case checked before connecting: the request, an optional length or port override, AuthProc's
// expected result, and the 69-byte record expected on refusal.
struct CheckCase
{
    const char* name;
    std::string request;
    int length; // -1: the request's size
    int port;   // 0: the simulator's
    int result;
    std::string record; // expected answer when refused
};

// gtest prints parameters through PrintTo, so failures show the case name instead of the telegram
// bytes.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class AuthProcCheckTest : public AuthProcTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(AuthProcCheckTest, AcceptsOrRefusesBeforeConnecting)
{
    const CheckCase& c = GetParam();
    if (c.port != 0)
        EnvRegConfig.SERVER_PORT = c.port;
    std::string answer;
    EXPECT_EQ(Run(c.request, answer, c.length), c.result);
    // A refused request must not reach the server. An accepted one must arrive at the simulator
    // byte for byte.
    if (c.result == 0) {
        EXPECT_EQ(answer, c.record);
        EXPECT_TRUE(m_sim.Received().empty());
    } else {
        ASSERT_EQ(m_sim.Received().size(), 1u);
        EXPECT_EQ(m_sim.Received()[0].telegram, c.request);
    }
}

// Credit (1010) requires its CR as the last byte. Cash (5010) is accepted with its CR at 439 even
// when the telegram is longer, but refused when the only CR is at the end. 8052, unknown codes,
// length 0 and 4076 bytes are refused with 8202. Ports 11702 and 11712 give 8401. Port11712
// carries an 8052 telegram without a CR and still gets 8401, so the port check comes before the
// telegram check.
INSTANTIATE_TEST_SUITE_P(Cases, AuthProcCheckTest,
                         ::testing::Values(CheckCase{"CreditCrLast", Telegram("1010", 333, 332), -1, 0, 1, ""},
                                           CheckCase{"CreditCrMissing", Telegram("1010", 100, -1), -1, 0, 0,
                                                     Record("8202", "송/수신 전문 체크 오류"_cp.str())},
                                           CheckCase{"CashCrAt439", Telegram("5010", 440, 439), -1, 0, 1, ""},
                                           CheckCase{"CashLongerCrAt439", Telegram("5010", 500, 439), -1, 0, 1, ""},
                                           CheckCase{"CashCrOnlyAtEnd", Telegram("5010", 500, 499), -1, 0, 0,
                                                     Record("8202", "송/수신 전문 체크 오류"_cp.str())},
                                           CheckCase{"KeyChangeCrAt99", Telegram("8060", 100, 99), -1, 0, 1, ""},
                                           CheckCase{"Code8052", Telegram("8052", 455, 454), -1, 0, 0,
                                                     Record("8202", "송/수신 전문 체크 오류"_cp.str())},
                                           CheckCase{"UnknownCode", Telegram("9999", 100, 99), -1, 0, 0,
                                                     Record("8202", "송/수신 전문 체크 오류"_cp.str())},
                                           CheckCase{"LengthZero", Telegram("1010", 100, 99), 0, 0, 0,
                                                     Record("8202", "송/수신 전문 체크 오류"_cp.str())},
                                           CheckCase{"LengthOver4075", Telegram("1010", 4076, 4075), -1, 0, 0,
                                                     Record("8202", "송/수신 전문 체크 오류"_cp.str())},
                                           CheckCase{"Port11702", Telegram("1010", 100, 99), -1, 11702, 0,
                                                     Record("8401", "데몬 D.03.xxx 버전 서버 포트 정보 오류"_cp.str())},
                                           CheckCase{
                                               "Port11712", Telegram("8052", 100, -1), -1, 11712, 0,
                                               Record("8401", "데몬 D.03.xxx 버전 서버 포트 정보 오류"_cp.str())}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the server sees and what the caller gets when the answer fails.
struct NetCase
{
    const char* name;
    const char* code;
    int length;
    int crAt;
    std::vector<FepScript> connections; // scripts of the accepted connections, in order
    int refuseMs;                       // > 0: connects refused for this long first
    bool neverAccept;
    int result;
    const char* recordCode; // of the answer when result is 0
    std::vector<std::string> sentCodes;
    const char* cancelCode; // the cancel telegram: the request with this code ...
    int markAt;             // ... and '3' here (-1: none)
};

void PrintTo(const NetCase& c, std::ostream* os)
{
    *os << c.name;
}

class AuthProcNetTest : public AuthProcTest, public ::testing::WithParamInterface<NetCase>
{
};

// A 135-byte answer travels in a 156-byte frame (135 + 21 framing bytes). The relay treats it as a
// failed answer and cancels the request.
FepScript ShortAnswer()
{
    FepScript s;
    s.body = Telegram("1010", 135, 134); // a 156-byte frame
    return s;
}

// The peer sends 4 bytes and then goes quiet. The relay gives up on the answer and sends the
// cancel for the request's code.
FepScript Stall()
{
    FepScript s;
    s.fault = FepFault::LongPause;
    s.partialBytes = 4;
    s.pauseMs = 1500; // 5 gaps of the scaled 3 s
    return s;
}

TEST_P(AuthProcNetTest, CancelsOnlyWhatWasSentAndHasACancelCode)
{
    const NetCase& c = GetParam();
    for (const FepScript& s : c.connections)
        m_sim.QueueConnection(s);
    if (c.refuseMs > 0)
        m_sim.RefuseFor(c.refuseMs);
    if (c.neverAccept)
        m_sim.StopAccepting();

    const std::string request = Telegram(c.code, c.length, c.crAt);
    std::string answer;
    timespec cpu0{}, cpu1{};
    // This measures the process's CPU time, not wall time, around the one exchange. A stalled peer
    // then costs wall time but not CPU.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    EXPECT_EQ(Run(request, answer), c.result);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    if (c.result == 0) {
        // A failed exchange answers with the 69-byte record, whose first four bytes are the error
        // code.
        ASSERT_EQ(answer.size(), 69u);
        EXPECT_EQ(answer.substr(0, 4), c.recordCode);
    }
    // waiting is poll, not a loop: the process stays nearly idle however long the peer stalls
    const double cpuSeconds = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_LT(cpuSeconds, 0.5);

    auto received = m_sim.Received();
    ASSERT_EQ(received.size(), c.sentCodes.size());
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_TRUE(received[i].frameOk) << received[i].frameError;
        EXPECT_EQ(received[i].code, c.sentCodes[i]);
        // Connections are counted from 1, so the cancel must arrive on connection 2 and never
        // reuse the request's socket.
        EXPECT_EQ(received[i].connection, static_cast<int>(i + 1)); // every send on its own connection
    }
    EXPECT_EQ(received[0].telegram, request);
    // The cancel is the request with its code replaced and, for cash, a '3' at byte 243. It
    // arrives at least one scaled second (100 ms here) after the request.
    if (c.cancelCode) {
        ASSERT_EQ(received.size(), 2u);
        std::string cancel = request;
        cancel.replace(0, 4, c.cancelCode);
        if (c.markAt >= 0)
            cancel[static_cast<size_t>(c.markAt)] = '3';
        EXPECT_EQ(received[1].telegram, cancel);
        EXPECT_GE(received[1].at - received[0].at, std::chrono::milliseconds(qx::ScaledMs(1000)));
    }
}

// Silent server with an answered cancel gives 8402, and a silent cancel too gives 8403. A cash
// early close cancels with 5090 marked at 243. 1050 has no cancel code, so it is sent once and
// answered 8405. The stalled 1014 is cancelled with 1092. Junk before STX is skipped and the
// exchange succeeds without a cancel.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthProcNetTest,
    ::testing::Values(
        NetCase{"SilentServerCancelAnswered",
                "1010",
                300,
                299,
                {Fault(FepFault::Silence), FepScript{}},
                0,
                false,
                0,
                "8402",
                {"1010", "1090"},
                "1090",
                -1},
        NetCase{"SilentCancel",
                "1010",
                300,
                299,
                {Fault(FepFault::Silence), Fault(FepFault::Silence)},
                0,
                false,
                0,
                "8403",
                {"1010", "1090"},
                "1090",
                -1},
        NetCase{"CashCancelMarked",
                "5010",
                440,
                439,
                {Fault(FepFault::EarlyClose), FepScript{}},
                0,
                false,
                0,
                "8402",
                {"5010", "5090"},
                "5090",
                243},
        NetCase{
            "NoCancelCode", "1050", 300, 299, {Fault(FepFault::Silence)}, 0, false, 0, "8405", {"1050"}, nullptr, -1},
        NetCase{"TooShortAnswer",
                "1010",
                300,
                299,
                {ShortAnswer(), FepScript{}},
                0,
                false,
                0,
                "8402",
                {"1010", "1090"},
                "1090",
                -1},
        NetCase{
            "StalledPeer", "1014", 300, 299, {Stall(), FepScript{}}, 0, false, 0, "8402", {"1014", "1092"}, "1092", -1},
        NetCase{"JunkBeforeStx",
                "1010",
                300,
                299,
                {Fault(FepFault::JunkBeforeStx)},
                0,
                false,
                1,
                "",
                {"1010"},
                nullptr,
                -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConnectCase
{
    const char* name;
    int refuseMs;
    bool neverAccept;
};

class AuthProcConnectTest : public AuthProcTest, public ::testing::WithParamInterface<ConnectCase>
{
};

void PrintTo(const ConnectCase& c, std::ostream* os)
{
    *os << c.name;
}

// Refusing for 60000 ms covers both connect tries, and never accepting covers them too. Either way
// the caller gets the socket 8401 record and the server logs nothing, so no cancel is ever
// attempted.
TEST_P(AuthProcConnectTest, NoConnectionGives8401AndNoCancel)
{
    const ConnectCase& c = GetParam();
    if (c.refuseMs > 0)
        m_sim.RefuseFor(c.refuseMs);
    if (c.neverAccept)
        m_sim.StopAccepting();
    std::string answer;
    EXPECT_EQ(Run(Telegram("1010", 300, 299), answer), 0);
    EXPECT_EQ(answer, Record("8401", "소켓 통신 송/수신 오류"_cp.str()));
    if (c.neverAccept)
        m_sim.AcceptAgain();
    EXPECT_TRUE(m_sim.Received().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AuthProcConnectTest,
                         ::testing::Values(ConnectCase{"RefusedTwice", 60000, false},
                                           ConnectCase{"NeverAccepted", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthProcTest, ReadyCancelIsSentOnceAndReportsTheAnswer)
{
    // The connection scripts are used in order: the first call's cancel is answered, the second
    // call's meets silence.
    m_sim.QueueConnection(FepScript{});
    m_sim.QueueConnection(Fault(FepFault::Silence));
    const std::string cancel = Telegram("1090", 300, 299);
    CAuthProc auth;
    EXPECT_EQ(auth.AuthCoProc(cancel.data(), static_cast<int>(cancel.size())), 1);
    auth.AuthInit();
    // After AuthInit, the cancel goes to the silent connection and the call returns 0. There is no
    // second try, so two calls make exactly two telegrams.
    EXPECT_EQ(auth.AuthCoProc(cancel.data(), static_cast<int>(cancel.size())), 0);
    auto received = m_sim.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].telegram, cancel);
    EXPECT_EQ(received[1].telegram, cancel);
}
