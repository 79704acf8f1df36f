// The integrated easy payment (8099) end to end with every party a process of its own:
// QXVelaBroker, the POS side as qxpos (command block) or curl (HTTP), and qxsim as the approval
// server and the IC reader on COM1. The payment's service comes from the card, the EMV QR format
// or the server's query, and the POS gets the answer of that service's job alone: an IC card
// read by the easy payment is approved by the credit job from the share, a KakaoPay card answer
// runs on as a credit payment, an EMV QR code as a UnionPay payment, a ZeroPay cancellation with
// its follow-up; a refused query answers with the easy payment's own record. No road leaves the
// card number, nor the code outside the credit telegrams that carry it, in the log.
#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace roadtest;

namespace {

const char* const kDevice1 = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1";
constexpr int kReaderCom = 1;
const char* const kTimeScale = "0.2";
// the card number the simulated reader's card and the credit answers carry
const std::string kPan = "9410010000001234";

// The POS's request 8099 (1989 characters): a payment (1010) or cancellation (1050) of 30,000 won.
std::vector<Field> EasyPayRequest(const std::string& msgNo, const std::string& wcc, const std::string& code,
                                  const std::string& tradeKind = "1010", const std::string& containIc = "C")
{
    return {{"MSGTYPE", 4, "8099"},         {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},           {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, wcc},                {"TRACK2DATA", 1024, code.empty() ? "" : LengthPrefixed(code)},
            {"TRADEKIND", 4, tradeKind},    {"INSTALLMENT", 2, "00"},
            {"AMOUNT", 9, "000027000"},     {"TAX", 9, "000002700"},
            {"SERVICE", 9, "000000300"},    {"MEDIACODE", 3, ""},
            {"CARDCONTAINIC", 1, containIc}, {"CURRENCY", 3, "410"},
            {"AUTHORITY", 15, tradeKind == "1050" ? "AUTH00000001" : ""},
            {"TRANSDATE", 6, tradeKind == "1050" ? "261214" : ""},
            {"VANUNIQUENO", 12, ""},        {"PAYKIND", 1, ""},
            {"NOTAX", 9, "000000000"},      {"SITEBIZNO", 10, "2148612345"},
            {"POSRESERVED", 64, ""},        {"PRODUCTNM", 50, "QX GOODS"},
            {"RESERVED1", 78, ""},          {"RESERVED2", 128, ""},
            {"RESERVED3", 256, ""},         {"RESERVED4", 256, ""},
            {"CR", 1, "\r"}};
}
constexpr size_t kRequestWidth = 1989;

constexpr size_t kAnsMsgNoAt = 14;
constexpr size_t kAnsReplyAt = 96;

class TotalEasyPayRoadTest : public ::testing::Test
{
protected:
    // The approval server and the QR-capable IC reader on COM1.
    void StartSimulators(const QStringList& fepOptions, const QStringList& readerOptions)
    {
        ASSERT_NO_FATAL_FAILURE(StartServerAndReader(m_fep, m_fepRecord, fepOptions, m_reader, kReaderCom,
                                                     QStringList{"--capability", "INQ000CE00"} + readerOptions));
        GFSetRegString(REG_SZ, kDevice1, "QR", "Q", 1, 1);
    }

    void StartBroker(bool http) { StartTracingBroker(http, kTimeScale, m_broker, m_caFile, m_port); }

    JsonMembers Post(const std::string& body) const { return PostAuthJson(m_port, body); }

    // The telegram codes the server received, once at least n came.
    std::vector<std::string> ServerCodes(size_t n) const { return Codes(WaitFepRecords(m_fepRecord, n)); }

    // No card number and no piece of the code in the log.
    static void ExpectLogClean(const std::string& code)
    {
        const std::string log = TodaysLog();
        EXPECT_TRUE(Contains(log, "통합간편결제 분기 처리"_cp.str()));
        EXPECT_FALSE(Contains(log, kPan));
        EXPECT_FALSE(Contains(log, kUnionPayQrPan));
        // a long code is looked for in pieces of 16 characters (the last one ending with it)
        std::vector<std::string> pieces;
        for (size_t at = 0; at + 16 <= code.size(); at += 16)
            pieces.push_back(code.substr(at, 16));
        if (!code.empty())
            pieces.push_back(code.size() > 16 ? code.substr(code.size() - 16) : code);
        for (const std::string& piece : pieces) {
            for (const std::string& line : LinesWith(log, piece))
                ADD_FAILURE() << "the code is in the log: " << line;
        }
    }

    SimProcess m_fep;
    SimProcess m_reader;
    std::string m_fepRecord;
    std::unique_ptr<Broker> m_broker;
    std::string m_caFile;
    int m_port = 0;
};

} // namespace

TEST_F(TotalEasyPayRoadTest, IcCardIsApprovedByTheCreditJobFromTheShare)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({}, {"--card", "chip"}));
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));

    const std::string msgNo = "POS000000401";
    const std::string request = Telegram(EasyPayRequest(msgNo, "", "", "1010", "A"));
    ASSERT_EQ(request.size(), kRequestWidth);
    const PosRun run = SendFile(request);
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(ExpectCreditApproved(run, msgNo, answer));
    // no query: the card names its service; the terminal's opening, then the approval
    EXPECT_EQ(ServerCodes(2), (std::vector<std::string>{"8072", "1010"}));
    EXPECT_EQ(m_broker->Terminate(), 0);
    ExpectLogClean("");
}

TEST_F(TotalEasyPayRoadTest, KakaoPayNamedByTheQueryRunsOnAsACreditPayment)
{
    const std::string code = "2810060123456789012345";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--field", "8099:136=KKO", "--field", "8040:136=C"}, {}));
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));

    const std::string msgNo = "POS000000402";
    const PosRun run = SendFile(Telegram(EasyPayRequest(msgNo, "B", code)));
    std::string answer;
    // two branches, one answer: the credit job's
    ASSERT_NO_FATAL_FAILURE(ExpectCreditApproved(run, msgNo, answer));
    const std::vector<std::string> codes = ServerCodes(3);
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], "8099");
    EXPECT_EQ(codes[1], "8040");
    EXPECT_EQ(codes.back(), "1010");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "8099"), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "1010"), 1);
    EXPECT_EQ(m_broker->Terminate(), 0);
    // not even in the credit request the KakaoPay card answer became
    ExpectLogClean(code);
}

TEST_F(TotalEasyPayRoadTest, EmvQrCodeIsAUnionPayPaymentApprovedAtItsQuery)
{
    const std::string code = UnionPayQrText();
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--reply", "1012=UPAY", "--reply", "1014=0000"}, {}));
    ASSERT_NO_FATAL_FAILURE(StartBroker(true));

    const std::string msgNo = "POS000000403";
    const JsonMembers json = Post(JsonBody(EasyPayRequest(msgNo, "Q", code)));
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << json.Value("ERROR_CHECK_MESSAGE");
    EXPECT_EQ(json.Value("MSGTYPE"), "1012");
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPLY"), "0000");
    EXPECT_EQ(json.Value("TRACK2DATA").substr(8, 9), std::string(9, '*'));
    // no easy-payment query: the format names the service; the payment held once, then its query
    EXPECT_EQ(ServerCodes(3), (std::vector<std::string>{"8072", "1012", "1014"}));
    EXPECT_EQ(m_broker->Terminate(), 0);
    ExpectLogClean(code);
}

TEST_F(TotalEasyPayRoadTest, ZeroPayCancellationIsFollowedUp)
{
    const std::string code = "ZP-0123456789-ABCDEFGHIJ";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--field", "8099:136=ZRP", "--reply", "8051=0100"}, {}));
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));

    const std::string msgNo = "POS000000404";
    const PosRun run = SendFile(Telegram(EasyPayRequest(msgNo, "Q", code, "1050")));
    EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
    const std::string answer = AnswerBytes(run.out);
    ASSERT_EQ(answer.size(), 643u) << run.out;
    EXPECT_EQ(answer.substr(0, 4), "8051");
    EXPECT_EQ(answer.substr(kAnsMsgNoAt, 12), msgNo);
    EXPECT_EQ(answer.substr(kAnsReplyAt, 4), "0000");
    EXPECT_EQ(ServerCodes(3), (std::vector<std::string>{"8099", "8051", "8053"}));
    EXPECT_EQ(m_broker->Terminate(), 0);
    // not even the ZeroPay answer's dump to the POS (the code at 411)
    ExpectLogClean(code);
}

TEST_F(TotalEasyPayRoadTest, RefusedQueryAnswersWithTheEasyPaymentsRecord)
{
    const std::string code = "QX-EASY-CODE-0000001";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--reply", "8099=8001"}, {}));
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));

    const PosRun run = SendFile(Telegram(EasyPayRequest("POS000000405", "K", code)));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: E")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Answer: 8001")) << run.out;
    // nothing was dispatched after the query
    EXPECT_EQ(ServerCodes(1), (std::vector<std::string>{"8099"}));
    EXPECT_EQ(m_broker->Terminate(), 0);
    const std::string log = TodaysLog();
    EXPECT_FALSE(Contains(log, "통합간편결제 분기 처리"_cp.str()));
    EXPECT_TRUE(LinesWith(log, code).empty());
}

TEST_F(TotalEasyPayRoadTest, LPayNamedByTheQueryOverHttp)
{
    const std::string code = "LPAY-0123456789-ABCD";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--field", "8099:136=LPY"}, {}));
    ASSERT_NO_FATAL_FAILURE(StartBroker(true));

    const std::string msgNo = "POS000000406";
    const JsonMembers json = Post(JsonBody(EasyPayRequest(msgNo, "B", code)));
    // the LPay job's answer in its own layout
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << json.Value("ERROR_CHECK_MESSAGE");
    EXPECT_EQ(json.Value("MSGTYPE"), "8020");
    EXPECT_EQ(json.Value("TID"), kTid);
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPCODE"), "0000");
    const std::vector<std::string> codes = ServerCodes(2);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), "8099");
    EXPECT_EQ(codes.back(), "8020");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "8020"), 1);
    EXPECT_EQ(m_broker->Terminate(), 0);
    ExpectLogClean(code);
}
