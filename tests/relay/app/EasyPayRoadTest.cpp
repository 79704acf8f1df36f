// The KakaoPay and ZeroPay payments end to end with every party a process of its own:
// QXVelaBroker, the POS side as qxpos (command block) or curl (HTTP), and qxsim as the approval
// server and the IC reader on COM1. A KakaoPay money payment whose code is read on the reader is
// completed; a KakaoPay card payment runs on as a credit payment, and the POS gets only the credit
// answer; ZeroPay payments, a cancellation with its 8053 follow-up and the POS's own 8053. The log
// of each road holds no customer code outside the credit request that carries it.
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/Log.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace roadtest;

namespace {

const char* const kDevice1 = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1";
constexpr int kReaderCom = 1;
const char* const kTimeScale = "0.2";

// The KakaoPay request (657 characters).
std::vector<Field> KakaoPayRequest(const std::string& code, const std::string& msgNo, const std::string& entry,
                                   const std::string& barcode)
{
    return {{"MSGTYPE", 4, code},           {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},           {"TRANSTIME", 12, "261215120000"},
            {"BARCODETYPE", 1, entry},      {"BARCODEDATA", 24, barcode},
            {"AMOUNT", 12, "000000010000"}, {"TAX", 12, "000000001000"},
            {"SERVICE", 12, "000000000000"}, {"DEVICETYPE", 1, "P"},
            {"CURRENCY", 3, "KRW"},         {"SHOPCODE", 12, "SHOP00000001"},
            {"NOTAX", 12, "000000000000"},  {"TRANSDATE", 8, ""},
            {"AUTHORITY", 10, ""},          {"CANCELTYPE", 1, ""},
            {"CANCELREASON", 2, ""},        {"MSGOPTION", 12, ""},
            {"POSADDINFO", 64, ""},         {"RESERVED", 432, ""},
            {"CR", 1, "\r"}};
}
constexpr size_t kKakaoPayRequestWidth = 657;
constexpr size_t kKakaoPayAnswerWidth = 940;
constexpr size_t kKakaoAnsBarcodeTypeAt = 901;
constexpr size_t kKakaoTelReferenceAt = 206; // of the completion telegram
constexpr size_t kKakaoAnsVanUniqueNoAt = 137;

// The ZeroPay request (397 characters).
std::vector<Field> ZeroPayRequest(const std::string& code, const std::string& msgNo, const std::string& barcode)
{
    return {{"MSGTYPE", 4, code},             {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},             {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, "Q"},                  {"TRACK2DATA", 100, barcode},
            {"PAYMENTTYPE", 3, "ZP1"},        {"AMOUNT", 12, "000000020000"},
            {"TAX", 12, "000000002000"},      {"SERVICE", 12, "000000000000"},
            {"TRANSDATE", 6, ""},             {"AUTHORITY", 12, ""},
            {"NOTAXAMT", 12, "000000000000"}, {"SITEBIZNO", 10, "2148612345"},
            {"STORERANDOMDATA", 50, "RANDOM"}, {"RESERVED1", 64, ""},
            {"RESERVED2", 64, ""},            {"CR", 1, "\r"}};
}
constexpr size_t kZeroPayRequestWidth = 397;
constexpr size_t kZeroPayAnswerWidth = 643;
constexpr size_t kZeroAnsWccAt = 410;

constexpr size_t kAnsMsgNoAt = 14;
constexpr size_t kAnsReplyAt = 96;

class EasyPayRoadTest : public ::testing::Test
{
protected:
    // The approval server and the reader on COM1 (a QR reader when asked) with these options; every
    // log line written.
    void StartSimulators(const QStringList& fepOptions, const QStringList& readerOptions, bool qrReader)
    {
        ASSERT_NO_FATAL_FAILURE(
            StartServerAndReader(m_fep, m_fepRecord, fepOptions, m_reader, kReaderCom, readerOptions));
        if (qrReader)
            GFSetRegString(REG_SZ, kDevice1, "QR", "Q", 1, 1);
    }

    void StartBroker(bool http) { StartTracingBroker(http, kTimeScale, m_broker, m_caFile, m_port); }

    // curl posts the body to /VelaBroker/Auth, again while the relay is busy.
    JsonMembers Post(const std::string& body) const { return PostAuthJson(m_port, body); }

    // No log line holds the code: not the reader's card-start answer, not the telegrams to the
    // server, not the answer to the POS.
    static void ExpectNoLineWith(const std::string& code)
    {
        for (const std::string& line : LinesWith(TodaysLog(), code))
            ADD_FAILURE() << "the code is in the log: " << line;
    }

    SimProcess m_fep;
    SimProcess m_reader;
    std::string m_fepRecord;
    std::unique_ptr<Broker> m_broker;
    std::string m_caFile;
    int m_port = 0;
};

} // namespace

TEST_F(EasyPayRoadTest, KakaoPayMoneyReadOnTheReaderIsCompleted)
{
    const std::string code = "2810060123456789012";
    ASSERT_NO_FATAL_FAILURE(StartSimulators(
        {}, {"--capability", "INQ000CE00", "--card", "code", "--entry", "B", "--code", QString::fromStdString(code)},
        true));
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));

    const std::string msgNo = "POS000000301";
    const std::string request = Telegram(KakaoPayRequest("8040", msgNo, "", ""));
    ASSERT_EQ(request.size(), kKakaoPayRequestWidth);
    const PosRun run = SendFile(request);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
    const std::string answer = AnswerBytes(run.out);
    ASSERT_EQ(answer.size(), kKakaoPayAnswerWidth) << run.out;
    // the completion's answer with the POS's number, the read entry kind and code
    EXPECT_EQ(answer.substr(0, 4), "8042");
    EXPECT_EQ(answer.substr(kAnsMsgNoAt, 12), msgNo);
    EXPECT_EQ(answer.substr(kAnsReplyAt, 4), "0000");
    EXPECT_EQ(answer.substr(kKakaoAnsBarcodeTypeAt, 38), "B" + code + std::string(37 - code.size(), ' '));

    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 2);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8040", "8042"}));
    EXPECT_EQ(received[0].telegram.substr(96, 1 + code.size()), "B" + code);
    // the completion carries the payment answer's reference
    EXPECT_EQ(received[1].telegram.substr(kKakaoTelReferenceAt, 12), answer.substr(kKakaoAnsVanUniqueNoAt, 12));
    EXPECT_EQ(m_broker->Terminate(), 0);
    ExpectNoLineWith(code);
}

TEST_F(EasyPayRoadTest, KakaoPayCardAnswerRunsOnAsACreditPayment)
{
    const std::string code = "2810060123456789012345";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--field", "8040:136=C"}, {}, false));
    ASSERT_NO_FATAL_FAILURE(StartBroker(true));

    const std::string msgNo = "POS000000302";
    const JsonMembers json = Post(JsonBody(KakaoPayRequest("8040", msgNo, "B", code)));
    // the POS gets the credit answer alone
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << json.Value("ERROR_CHECK_MESSAGE");
    EXPECT_EQ(json.Value("MSGTYPE"), "1010");
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPLY"), "0000");
    EXPECT_EQ(json.members.size(), 40u); // the status and the 39 fields of the credit answer

    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 2);
    const std::vector<std::string> codes = Codes(received);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), "8040");
    EXPECT_EQ(codes.back(), "1010");
    // no completion: the card payment is the credit approval
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "8042"), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "1010"), 1);
    EXPECT_EQ(m_broker->Terminate(), 0);
    // not even in the credit request the payment became nor in its approval telegram (their ADDINFO2)
    ExpectNoLineWith(code);
}

TEST_F(EasyPayRoadTest, ZeroPayPaymentOverHttp)
{
    const std::string code = "ZP-0123456789-ABCDEFGHIJ";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({}, {}, false));
    ASSERT_NO_FATAL_FAILURE(StartBroker(true));

    const std::string msgNo = "POS000000303";
    const JsonMembers json = Post(JsonBody(ZeroPayRequest("8050", msgNo, code)));
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << json.Value("ERROR_CHECK_MESSAGE");
    EXPECT_EQ(json.Value("MSGTYPE"), "8050");
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPCODE"), "0000");
    EXPECT_EQ(json.Value("RESERVED2").substr(0, 1 + code.size()), "Q" + code);
    EXPECT_EQ(json.members.size(), 34u); // the status and the 33 fields of the answer

    EXPECT_EQ(Codes(WaitFepRecords(m_fepRecord, 1)), (std::vector<std::string>{"8050"}));
    EXPECT_EQ(m_broker->Terminate(), 0);
    ExpectNoLineWith(code); // the answer's dump included
}

TEST_F(EasyPayRoadTest, ZeroPayCancellationFollowedUpAndThePosOwn8053)
{
    const std::string code = "ZP-0123456789-KLMNOPQRST";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--reply", "8051=0100"}, {}, false));
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));

    struct Row
    {
        const char* name;
        std::string code;
        std::vector<std::string> codes; // at the server
    };
    const Row rows[] = {
        {"cancellation held, then followed up", "8051", {"8051", "8053"}},
        {"the POS's own follow-up", "8053", {"8053"}},
    };
    size_t before = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string msgNo = "POS00000" + row.code;
        const std::string request = Telegram(ZeroPayRequest(row.code, msgNo, code));
        ASSERT_EQ(request.size(), kZeroPayRequestWidth);
        const PosRun run = SendFile(request);
        EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
        const std::string answer = AnswerBytes(run.out);
        ASSERT_EQ(answer.size(), kZeroPayAnswerWidth) << run.out;
        EXPECT_EQ(answer.substr(0, 4), row.code);
        EXPECT_EQ(answer.substr(kAnsMsgNoAt, 12), msgNo);
        EXPECT_EQ(answer.substr(kAnsReplyAt, 4), "0000");
        EXPECT_EQ(answer.substr(kZeroAnsWccAt, 1 + code.size()), "Q" + code);
        const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, before + row.codes.size());
        const std::vector<std::string> codes = Codes(received);
        ASSERT_GE(codes.size(), before);
        EXPECT_EQ(std::vector<std::string>(codes.begin() + static_cast<long>(before), codes.end()), row.codes);
        before = codes.size();
    }
    EXPECT_EQ(m_broker->Terminate(), 0);
    ExpectNoLineWith(code); // the answer's dump included
}
