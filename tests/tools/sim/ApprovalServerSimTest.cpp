#include "tools/sim/ApprovalServerSim.h"

#include "tests/fixtures/Pump.h"
#include "tests/tools/sim/RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using qx::sim::ApprovalServerSim;
using qx::sim::FepFault;
using qx::sim::FepScript;
using qx::test::FepFrameOf;
using qx::test::RawClient;

// A request of a code without a layout of its own: code, TID, MSGNO, then the rest of the telegram ending in CR.
const std::string kRequest = std::string("9010") + "1234567890" + "000000000001" + std::string(50, 'A') + "\r";

// The default answer to kRequest: code, TID and MSGNO echoed, blanks to 96, "0000", blanks, CR at 199.
const std::string kDefaultAnswer =
    std::string("9010") + "1234567890" + "000000000001" + std::string(70, ' ') + "0000" + std::string(99, ' ') + "\r";

std::string WithReply(std::string telegram, const char* reply)
{
    return telegram.replace(96, 4, reply);
}

// Sends one request and reads the whole answer up to the server's close.
std::string Exchange(uint16_t port, const std::string& frame)
{
    RawClient client(port);
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(frame));
    return client.Read(65536);
}

int NonBlockingConnect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(FepSim, DefaultAnswerEchoesTheRequestHead)
{
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_NE(sim.Port(), 0);

    std::string golden = "\x02"
                         "0221"
                         "\x12\x12"
                         "PFCD.03.024  " +
                         kDefaultAnswer + "\x03";
    EXPECT_EQ(Exchange(sim.Port(), FepFrameOf(kRequest)), golden);
    ASSERT_EQ(qx::sim::DefaultAnswer(kRequest).size(), 200u);

    ASSERT_TRUE(sim.WaitForReceived(1, qx::test::kHangBoundMs));
    auto got = sim.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].connection, 1);
    EXPECT_TRUE(got[0].frameOk) << got[0].frameError;
    EXPECT_EQ(got[0].code, "9010");
    EXPECT_EQ(got[0].telegram, kRequest);
    EXPECT_EQ(got[0].frame, FepFrameOf(kRequest));
}

TEST(FepSim, QueuedScriptsComeFirstThenPerCodeThenDefault)
{
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    FepScript perCode;
    perCode.responseCode = "8001";
    sim.SetAnswer("9010", perCode);
    FepScript silent;
    silent.fault = FepFault::Silence;
    FepScript queued;
    queued.body = "9010 queued answer\r";
    queued.responseCode = "7777"; // pads the short body to 100
    sim.QueueConnection(silent);
    sim.QueueConnection(queued);

    // the silent first connection stays open while the next ones are served
    RawClient first(sim.Port());
    ASSERT_TRUE(first.Send(FepFrameOf(kRequest)));
    ASSERT_TRUE(sim.WaitForReceived(1, qx::test::kHangBoundMs));

    std::string queuedBody = "9010 queued answer\r" + std::string(77, ' ') + "7777";
    EXPECT_EQ(Exchange(sim.Port(), FepFrameOf(kRequest)), FepFrameOf(queuedBody));
    EXPECT_EQ(Exchange(sim.Port(), FepFrameOf(kRequest)), FepFrameOf(WithReply(kDefaultAnswer, "8001")));
    std::string other = "9020" + kRequest.substr(4);
    EXPECT_EQ(Exchange(sim.Port(), FepFrameOf(other)), FepFrameOf("9020" + kDefaultAnswer.substr(4)));
    EXPECT_TRUE(first.QuietFor(50));

    auto got = sim.Received();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].connection, static_cast<int>(i) + 1);

    // Stop ends the connection that is still open
    sim.Stop();
    EXPECT_TRUE(first.ClosedByPeer());
}

TEST(FepSim, ChecksTheRequestFrame)
{
    std::string good = FepFrameOf(kRequest);
    auto with = [&](size_t at, const std::string& bytes) { return std::string(good).replace(at, bytes.size(), bytes); };
    struct Row
    {
        const char* name;
        std::string bytes;
        bool ok;
        const char* reason; // a word of frameError
    };
    const Row rows[] = {
        {"well-formed", good, true, ""},
        {"junk before the STX is dropped", "\x11zz" + good, true, ""},
        {"length field longer than the frame", with(1, "0110"), false, "cut"},
        {"length field shorter than the frame", with(1, "0090"), false, "beyond"},
        {"length field not digits", with(1, "00a8"), false, "digits"},
        {"length field below the head", with(1, "0010"), false, "below"},
        {"no 0x12 0x12", with(5, "\x12 "), false, "0x12"},
        {"not PFC", with(7, "PFX"), false, "PFC"},
        {"other version", with(10, "D.03.023"), false, "version"},
        {"no blanks after the version", with(18, " 0"), false, "blanks"},
        {"no ETX", good.substr(0, good.size() - 1) + "X", false, "ETX"},
        {"no STX", good.substr(1), false, "STX"},
    };
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    size_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client(sim.Port());
        ASSERT_TRUE(client.Send(row.bytes));
        client.EndSend();
        ASSERT_TRUE(sim.WaitForReceived(++n, qx::test::kHangBoundMs));
        auto rec = sim.Received().back();
        EXPECT_EQ(rec.frameOk, row.ok) << rec.frameError;
        if (row.ok) {
            EXPECT_EQ(rec.frame, good);
            EXPECT_EQ(rec.telegram, kRequest);
        } else {
            EXPECT_NE(rec.frameError.find(row.reason), std::string::npos) << rec.frameError;
        }
    }
}

TEST(FepSim, FaultsAsSeenByTheClient)
{
    std::string golden = FepFrameOf(kDefaultAnswer);
    enum class End { Closed, Open };
    struct Row
    {
        const char* name;
        FepScript script;
        std::string expected; // the bytes the client gets
        End end;
        size_t quietAfter = 0; // a pause is expected after this many bytes
    };
    auto script = [](FepFault fault, auto&& set) {
        FepScript s;
        s.fault = fault;
        set(s);
        return s;
    };
    auto none = [](FepScript&) {};
    const Row rows[] = {
        {"none", script(FepFault::None, none), golden, End::Closed},
        {"silence", script(FepFault::Silence, none), "", End::Open},
        {"partial frame", script(FepFault::PartialFrame, [](FepScript& s) { s.partialBytes = 7; }), golden.substr(0, 7),
         End::Open},
        {"long pause", script(FepFault::LongPause, [](FepScript& s) { s.partialBytes = 5, s.pauseMs = 1500; }), golden,
         End::Closed, 5},
        {"bad length", script(FepFault::BadLength, [](FepScript& s) { s.lengthField = "0999"; }),
         std::string(golden).replace(1, 4, "0999"), End::Closed},
        {"bad length by default one more", script(FepFault::BadLength, none), std::string(golden).replace(1, 4, "0222"),
         End::Closed},
        {"early close", script(FepFault::EarlyClose, none), "", End::Closed},
        {"junk before STX", script(FepFault::JunkBeforeStx, [](FepScript& s) { s.junk = "ab\x11"; }), "ab\x11" + golden,
         End::Closed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ApprovalServerSim sim;
        ASSERT_TRUE(sim.Start());
        sim.SetAnswer("9010", row.script);
        RawClient client(sim.Port());
        ASSERT_TRUE(client.Send(FepFrameOf(kRequest)));
        ASSERT_TRUE(sim.WaitForReceived(1, qx::test::kHangBoundMs));
        std::string got;
        if (row.quietAfter) {
            got = client.Read(row.quietAfter);
            EXPECT_TRUE(client.QuietFor(100));
        }
        got += client.Read(row.expected.size() - got.size());
        EXPECT_EQ(got, row.expected);
        if (row.end == End::Closed)
            EXPECT_TRUE(client.ClosedByPeer());
        else
            EXPECT_TRUE(client.QuietFor(200));
    }
}

TEST(FepSim, RefuseForThenListensAgainOnTheSamePort)
{
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    uint16_t port = sim.Port();
    sim.RefuseFor(1500);
    EXPECT_FALSE(RawClient(port).Connected());
    bool back = false;
    for (int i = 0; i < 400 && !back; ++i) {
        back = RawClient(port).Connected();
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(sim.Port(), port);
    EXPECT_EQ(Exchange(port, FepFrameOf(kRequest)), FepFrameOf(kDefaultAnswer));
}

TEST(FepSim, StopAcceptingMakesConnectsTimeOut)
{
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    sim.StopAccepting();
    int fd = NonBlockingConnect(sim.Port());
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "the connect completed or failed instead of hanging";
    close(fd);

    sim.AcceptAgain();
    EXPECT_EQ(Exchange(sim.Port(), FepFrameOf(kRequest)), FepFrameOf(kDefaultAnswer));
    // the simulator's own backlog connections are not requests
    auto got = sim.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].connection, 1);
}

// The tag, then the digits 1..9, 0 repeated.
std::string Tagged(char tag, size_t width)
{
    std::string s(1, tag);
    for (size_t i = 1; i < width; ++i)
        s += static_cast<char>('0' + i % 10);
    return s;
}

TEST(FepSim, KeyExchangeRequestsGetAnswersWithKeyMaterial)
{
    struct Field
    {
        size_t At;
        size_t Width;
        char Tag;
    };
    struct Row
    {
        const char* Code;
        size_t Size; // with the CR
        std::vector<Field> Fields;
    } rows[] = {
        {"8060", 793, {{136, 14, 'A'}, {150, 2, 'B'}, {152, 128, 'C'}, {280, 512, 'D'}}},
        {"8061", 397, {{136, 4, 'A'}, {140, 256, 'B'}}},
    };
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Code);
        const std::string request = std::string(row.Code) + "VELABROKER" + "QXTEST000123" + std::string(70, ' ') + "\r";
        const std::string answer = qx::sim::DefaultAnswer(request);
        ASSERT_EQ(answer.size(), row.Size);
        EXPECT_EQ(answer.substr(0, 26), request.substr(0, 26));
        EXPECT_EQ(answer.substr(26, 70), std::string(70, ' '));
        EXPECT_EQ(answer.substr(96, 4), "0000");
        EXPECT_NE(answer[100], ' ') << "a message at 100";
        for (const auto& f : row.Fields)
            EXPECT_EQ(answer.substr(f.At, f.Width), Tagged(f.Tag, f.Width)) << f.At;
        EXPECT_EQ(answer.back(), '\r');
        EXPECT_EQ(Exchange(sim.Port(), FepFrameOf(request)), FepFrameOf(answer));
    }
}

// Requests of the codes with an answer layout of their own, each its head of 96 and its fields.
std::string Head(const char* code)
{
    return std::string(code) + "TID0000077" + "QXTEST000321" + std::string(70, ' ');
}

std::string Padded(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

// 8072: business number 10 at 96, POS device number 42 at 106, opening day 8 at 148, reserved
// 512 at 156, CR at 668.
const std::string kOpenRequest =
    Head("8072") + "2148612345" + Padded("DEVICE-OF-THE-POS", 42) + "20261215" + std::string(512, ' ') + "\r";
// 8071: equipment kind, serial check, business number 10 at 98, filler 16, CR at 124.
const std::string kMerchantRequest = Head("8071") + "1" + "0" + "2148612345" + std::string(16, ' ') + "\r";
// A credit request: the head, then its body to the final CR (the answer echoes only the head).
std::string CreditRequest(const char* code)
{
    return Head(code) + std::string(458, 'B') + "\r";
}

struct Field
{
    size_t at;
    std::string text;
};

// A QR payment telegram of `size` bytes: the head, the fields, blanks elsewhere and a final CR.
std::string QrRequest(const char* code, size_t size, const std::vector<Field>& fields)
{
    std::string t = Head(code) + std::string(size - 96, ' ');
    for (const Field& f : fields)
        t.replace(f.at, f.text.size(), f.text);
    t.back() = '\r';
    return t;
}

// Alipay (975): entry kind 96, BARCODEDATA 24 at 97, AMOUNT 12 at 121, SHOPODERCODE 12 at 161.
std::string AlipayRequest(const char* code)
{
    return QrRequest(code, 975, {{96, "Q"}, {97, "281234567890123456"}, {121, "000000050000"}, {161, "ORDER0000042"}});
}
// PayPro (1018): WCC 96, TRACK2DATA 30 at 97, AMOUNT 12 at 127, PAYKIND 3 at 163, SHOPODERCODE
// 12 at 170.
std::string PayProRequest(const char* code)
{
    return QrRequest(
        code, 1018,
        {{96, "B"}, {97, "6212345678901234567890"}, {127, "000000012300"}, {163, "ALP"}, {170, "ORDER0000043"}});
}

// KakaoPay (715): entry kind 96, BARCODEDATA 24 at 97, AMOUNT 12 at 121; a completion's reference
// 12 at 206.
std::string KakaoPayRequest(const char* code)
{
    return QrRequest(code, 715,
                     {{96, "B"}, {97, "281006012345678901234567"}, {121, "000000015000"}, {206, "REF000000042"}});
}
// ZeroPay (455): WCC 96, TRACK2DATA 100 at 97, STORERANDOMDATA 50 at 276.
std::string ZeroPayRequest(const char* code)
{
    return QrRequest(code, 455, {{96, "Q"}, {97, "ZP0123456789"}, {276, "RANDOM-OF-THE-STORE"}});
}

TEST(FepSim, DefaultAnswersFollowTheLayoutOfTheirCode)
{
    // CreditAnswer: EMV_FCDO 202, TRACK2DATA 20 at 526, EMV_REPLY 400 at 714 (4-digit length first)
    const std::vector<Field> credit = {{96, "0000"},
                                       {202, "Y"},
                                       {526, Padded("9410010000001234", 20)},
                                       {714, Padded("0024910A00112233445566778899", 400)},
                                       {1114, "\r"}};
    FepScript noEmv;
    noEmv.emv = false;
    FepScript ownEmv;
    ownEmv.issuerData = "9F0102AB";
    struct Row
    {
        const char* name;
        std::string request;
        FepScript script;
        size_t size;
        std::vector<Field> fields;
    };
    const Row rows[] = {
        {"1010", CreditRequest("1010"), {}, 1115, credit},
        {"1011", CreditRequest("1011"), {}, 1115, credit},
        {"1012", CreditRequest("1012"), {}, 1115, credit},
        {"1050", CreditRequest("1050"), {}, 1115, credit},
        {"1051", CreditRequest("1051"), {}, 1115, credit},
        {"1052", CreditRequest("1052"), {}, 1115, credit},
        {"1060", CreditRequest("1060"), {}, 1115, credit},
        {"1070", CreditRequest("1070"), {}, 1115, credit},
        {"1014", CreditRequest("1014"), {}, 1115, credit},
        {"credit without EMV data",
         CreditRequest("1010"),
         noEmv,
         1115,
         {{202, "N"}, {714, std::string(400, ' ')}, {1114, "\r"}}},
        {"credit with its own issuer data",
         CreditRequest("1050"),
         ownEmv,
         1115,
         {{202, "Y"}, {714, Padded("00089F0102AB", 400)}}},
        // OpenTrAnswer: POSNATURALNO 16 at 136, BUSINESSNO 152, POSDEVICENO 162, CROSCHKTYPE 204,
        // SITESTARTDAY 205, RESERVED 512 at 213, CR at 725
        {"8072",
         kOpenRequest,
         {},
         726,
         {{96, "0000"},
          {136, "QXSimPosNo000001"},
          {152, "2148612345"},
          {162, Padded("DEVICE-OF-THE-POS", 42)},
          {204, "1"},
          {205, "20261215"},
          {213, std::string(512, ' ')},
          {725, "\r"}}},
        // shop information: SITEBIZNO 10 at 136, the fields to ADDINFO3 at 492, CR at 556
        {"8071", kMerchantRequest, {}, 557, {{96, "0000"}, {136, "2148612345"}, {556, "\r"}}},
        // the network cancels: the plain answer
        {"1090", CreditRequest("1090"), {}, 200, {{96, "0000"}, {100, std::string(99, ' ')}, {199, "\r"}}},
        {"1092", CreditRequest("1092"), {}, 200, {{96, "0000"}, {199, "\r"}}},
    };
    // Alipay: AMOUNT 136, SHOPODERCODE 196, CURRENCYCODE 336, DEALAMOUNT 356, RESERVED 512 at 432,
    // CR at 944; PayPro: AMOUNT 136, CUSTPAYAMT 148, CUPONAMT 160, SHOPODERCODE 232, PAYKIND 244,
    // WCC 247, TRACK2DATA 30 at 248, RESERVED 512 at 305, CR at 817; WeChat Pay: the head and CR.
    const std::vector<Field> alipay = {{96, "0000"}, {136, "000000050000"}, {196, "ORDER0000042"},
                                       {336, "KRW"}, {356, "000000050000"}, {432, std::string(512, ' ')},
                                       {944, "\r"}};
    const std::vector<Field> payPro = {{96, "0000"},
                                       {136, "000000012300"},
                                       {148, "000000012300"},
                                       {160, "000000000000"},
                                       {232, "ORDER0000043"},
                                       {244, "ALP"},
                                       {247, "B"},
                                       {248, Padded("6212345678901234567890", 30)},
                                       {305, std::string(512, ' ')},
                                       {817, "\r"}};
    const std::vector<Field> weChat = {{96, "0000"}, {136, "\r"}};
    std::vector<Row> qrRows;
    for (const char* code : {"8046", "8047", "8048", "8049"})
        qrRows.push_back({code, AlipayRequest(code), {}, 945, alipay});
    for (const char* code : {"8066", "8067", "8068", "8069"})
        qrRows.push_back({code, PayProRequest(code), {}, 818, payPro});
    for (const char* code : {"8056", "8057", "8058", "8059"})
        qrRows.push_back({code, QrRequest(code, 1005, {{96, "Q"}}), {}, 137, weChat});
    // the neighbours of these families keep the plain answer
    // KakaoPay: PAYMENTTYPE 136, VANUNIQUENO 12 at 137, AMOUNT 12 at 149, DISCOUNT 161, CARDNUM 100
    // at 221, TRID 16 at 321, CARDPREFIX 8 at 337, NOTIFICATION 50 at 381, RESERVED 470 at 431,
    // BARCODETYPE 901, BARCODEDATA 37 at 902, CR at 939
    const std::vector<Field> kakaoPay = {{96, "0000"},
                                         {136, "M"},
                                         {149, "000000015000"},
                                         {161, "000000000000"},
                                         {221, Padded("9410010000001234", 100)},
                                         {321, "QXKKOTRID0000001"},
                                         {337, "94100100"},
                                         {381, std::string(50 + 470, ' ')},
                                         {901, std::string(38, ' ')},
                                         {939, "\r"}};
    for (const char* code : {"8040", "8041"}) {
        std::vector<Field> fields = kakaoPay;
        fields.push_back({137, "QXVAN0000001"});
        qrRows.push_back({code, KakaoPayRequest(code), {}, 940, fields});
    }
    for (const char* code : {"8042", "8043"}) {
        std::vector<Field> fields = kakaoPay;
        fields.push_back({137, "REF000000042"}); // the completion's own reference
        qrRows.push_back({code, KakaoPayRequest(code), {}, 940, fields});
    }
    // ZeroPay: REPCODE 96, REFUNDAMOUNT 12 at 199, STOREFEES 12 at 211, ADDINFO 20 at 276,
    // STORERANDOMDATA 50 at 296, RESERVED1 and 2 64 at 346 and 410, CR at 642
    const std::vector<Field> zeroPay = {{96, "0000"},
                                        {199, "000000000000000000000000"},
                                        {276, std::string(20, ' ')},
                                        {296, Padded("RANDOM-OF-THE-STORE", 50)},
                                        {346, std::string(128, ' ')},
                                        {642, "\r"}};
    for (const char* code : {"8050", "8051", "8053"})
        qrRows.push_back({code, ZeroPayRequest(code), {}, 643, zeroPay});
    // LPay: REPCODE 96, PAYKIND 160, PAYTOTAMT 12 at 161 (the request's AMOUNT at 123), DCAMOUNT 9
    // at 173, the points 45 from 248, WCC 293 and TRACK2DATA 24 at 294 (blank), RESERVED1 and 2
    // from 338, CR at 530
    const std::vector<Field> lPay = {{96, "0000"},
                                     {160, "L"},
                                     {161, "000000015000"},
                                     {173, "000000000"},
                                     {248, std::string(45, '0')},
                                     {293, std::string(25, ' ')},
                                     {338, std::string(192, ' ')},
                                     {530, "\r"}};
    for (const char* code : {"8020", "8021"})
        qrRows.push_back({code, QrRequest(code, 525, {{96, "B"}, {97, "LPAY01234567"}, {123, "000000015000"}}), {},
                          531, lPay});
    // SSGPay (query 649, payment 770, confirmation 683: WCC 96, TRACK2DATA 22 at 97, AMOUNT 12 at
    // 119, PAYKIND 167). Query: MEANS 160, PAYINFO 40 at 161, ISSUERCD 213, ACQUIERCD 217,
    // RESERVED 64 at 280, CR at 344. Payment: AUTHORITY 15 at 100, TRANSDATE 6 at 115, RECEIPTNO 12
    // at 127, PAYKIND 160, PAYTOTAMT 12 at 161, WCC 173, TRACK2DATA 22 at 174, MONEYREAMT 12 at 196,
    // RESERVED1 and 2 at 263 and 327, CR at 455. Confirmation: REPMSG 60 at 100, RESERVED1 and 2
    // 192 at 160, CR at 352.
    const std::string ssgCode = "9350123456789012345678";
    auto ssgRequest = [&](const char* code, size_t size) {
        return QrRequest(code, size, {{78, "261215093000"}, {96, "B"}, {97, ssgCode}, {119, "000000054321"}, {167, "M"}});
    };
    qrRows.push_back({"8035",
                      ssgRequest("8035", 649),
                      {},
                      345,
                      {{96, "0000"},
                       {160, "M"},
                       {161, Padded("16QXSSGTOKEN000001", 40)},
                       {201, std::string(12, ' ')},
                       {213, "08050805"},
                       {280, std::string(64, ' ')},
                       {344, "\r"}}});
    for (const char* code : {"8030", "8031"})
        qrRows.push_back({code,
                          ssgRequest(code, 770),
                          {},
                          456,
                          {{96, "0000"},
                           {100, "QXSSGAUTH000001" "261215" "093000" "QXSSGRCPT001"},
                           {139, std::string(21, ' ')},
                           {160, "M000000054321B" + ssgCode + "000000000000"},
                           {263, std::string(192, ' ')},
                           {455, "\r"}}});
    qrRows.push_back({"8036", ssgRequest("8036", 683), {}, 353, {{96, "0000"}, {160, std::string(192, ' ')}, {352, "\r"}}});
    for (const char* code : {"8032", "8039"})
        qrRows.push_back({code, QrRequest(code, 770, {}), {}, 200, {{199, "\r"}}});
    // the integrated easy payment's query: the service letters at 136, blanks, CR at 199
    qrRows.push_back({"8099", QrRequest("8099", 326, {}), {}, 200,
                      {{96, "0000"}, {136, "KKO"}, {139, std::string(60, ' ')}, {199, "\r"}}});
    for (const char* code : {"8044", "8045", "8052", "8054", "8065", "8070", "8022"})
        qrRows.push_back({code, QrRequest(code, 1005, {}), {}, 200, {{199, "\r"}}});
    std::vector<Row> all(std::begin(rows), std::end(rows));
    all.insert(all.end(), qrRows.begin(), qrRows.end());
    for (const Row& row : all) {
        SCOPED_TRACE(row.name);
        const std::string answer = qx::sim::DefaultAnswer(row.request, row.script);
        ASSERT_EQ(answer.size(), row.size);
        EXPECT_EQ(answer.substr(0, 26), row.request.substr(0, 26));
        for (const Field& f : row.fields)
            EXPECT_EQ(answer.substr(f.at, f.text.size()), f.text) << "at " << f.at;
    }
}

TEST(FepSim, ServerAnswersCreditWithItsScriptedCodeAndEmvData)
{
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    FepScript refusal;
    refusal.responseCode = "8001";
    refusal.emv = false;
    sim.SetAnswer("1010", refusal);
    const std::string request = CreditRequest("1010");
    const std::string frame = Exchange(sim.Port(), FepFrameOf(request));
    ASSERT_EQ(frame.size(), 1115u + 21u);
    const std::string answer = frame.substr(20, 1115);
    EXPECT_EQ(answer.substr(0, 26), request.substr(0, 26));
    EXPECT_EQ(answer.substr(96, 4), "8001");
    EXPECT_EQ(answer.substr(202, 1), "N");
    EXPECT_EQ(answer.substr(714, 4), "    ");
    // another credit code keeps the defaults
    const std::string other = Exchange(sim.Port(), FepFrameOf(CreditRequest("1012")));
    ASSERT_EQ(other.size(), 1115u + 21u);
    EXPECT_EQ(other.substr(20 + 96, 4), "0000");
    EXPECT_EQ(other.substr(20 + 202, 1), "Y");
}

TEST(FepSim, PerCodeListsAreTakenInOrderAndTheLastRepeats)
{
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    FepScript pending;
    pending.responseCode = "UPAY";
    FepScript lost;
    lost.fault = FepFault::EarlyClose;
    FepScript approved; // the answer as built
    sim.SetAnswers("8048", {pending, lost, approved});
    FepScript refused;
    refused.responseCode = "8001";
    sim.QueueConnection(refused);

    auto replyOf = [&](const char* code) {
        const std::string frame = Exchange(sim.Port(), FepFrameOf(AlipayRequest(code)));
        return frame.size() == 945u + 21u ? frame.substr(20 + 96, 4) : "size " + std::to_string(frame.size());
    };
    // the queued script comes first and leaves the list where it was
    EXPECT_EQ(replyOf("8048"), "8001");
    EXPECT_EQ(replyOf("8048"), "UPAY");
    EXPECT_EQ(replyOf("8046"), "0000"); // another code has its own (default) answer
    EXPECT_EQ(replyOf("8048"), "size 0");
    EXPECT_EQ(replyOf("8048"), "0000");
    EXPECT_EQ(replyOf("8048"), "0000");

    // a new list starts again from its first entry; an empty one is the default answer again
    sim.SetAnswers("8048", {pending, approved});
    EXPECT_EQ(replyOf("8048"), "UPAY");
    sim.SetAnswers("8048", {});
    EXPECT_EQ(replyOf("8048"), "0000");
}

TEST(FepSim, FieldsSetPerCodeAreWrittenOverEveryAnswerOfThatCode)
{
    ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start());
    // a card payment: PAYMENTTYPE "C" at 136, a CARDNUM of one character at 221
    sim.SetField("8040", 136, "C");
    sim.SetField("8040", 221, Padded("4", 100));
    sim.SetField("8040", 221, "5"); // the later call wins where they overlap
    sim.SetField("8040", 935, "ABCDEFGH"); // cut at the answer's end
    FepScript refusal;
    refusal.responseCode = "8001";
    sim.SetAnswers("8040", {FepScript{}, refusal});
    auto answerOf = [&](const std::string& request) {
        const std::string frame = Exchange(sim.Port(), FepFrameOf(request));
        return frame.size() > 21 ? frame.substr(20, frame.size() - 21) : frame;
    };

    for (const char* reply : {"0000", "8001"}) {
        SCOPED_TRACE(reply);
        const std::string answer = answerOf(KakaoPayRequest("8040"));
        ASSERT_EQ(answer.size(), 940u);
        EXPECT_EQ(answer.substr(96, 4), reply);
        EXPECT_EQ(answer.substr(136, 1), "C");
        EXPECT_EQ(answer.substr(221, 100), Padded("5", 100));
        EXPECT_EQ(answer.substr(935, 5), "ABCDE");
    }
    // a scripted body takes them too; other codes keep their answers
    FepScript body;
    body.body = std::string(140, 'x') + "\r";
    sim.SetAnswer("8041", body);
    sim.SetField("8041", 136, "M");
    EXPECT_EQ(answerOf(KakaoPayRequest("8041")), std::string(136, 'x') + "Mxxx\r");
    EXPECT_EQ(answerOf(KakaoPayRequest("8042")).substr(136, 1), "M");

    sim.ClearFields("8040");
    EXPECT_EQ(answerOf(KakaoPayRequest("8040")).substr(136, 1), "M");
}

} // namespace
