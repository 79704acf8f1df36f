// EMV QR payments end to end with every party a process of its own: QXVelaBroker, the POS side as
// curl (HTTP) or qxpos (command block), and qxsim as the approval server and the certified IC
// reader on COM1. A UnionPay payment held pending once is approved at its first result query; one
// never approved is given up and cancelled on the network once. Neither road leaves the card
// number or the card-application data in the log.
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace roadtest;

namespace {

constexpr int kReaderCom = 1;
// Every waiting of the relay (the 5-second polling wait, the answer waits) at a fifth.
const char* const kTimeScale = "0.2";
const std::string kUniquePrefix = "UPROAD";
constexpr DWORD kUniqueCounter = 7;
const std::string kFS = "\x1C";

// The POS's request (1442 characters): a UnionPay payment of 30000 whose QR text the POS gives.
std::vector<Field> UPayRequest(const std::string& msgNo)
{
    return {{"MSGTYPE", 4, "1014"},         {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},           {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, "U"},                {"TRADEKIND", 1, "A"},
            {"QRCODEDATA", 1024, LengthPrefixed(UnionPayQrText())}, {"INSTALLMENT", 2, "00"},
            {"AMOUNT", 9, "000027000"},     {"TAX", 9, "000002700"},
            {"SERVICE", 9, "000000300"},    {"CURRENCY", 3, "410"},
            {"TRANSDATE", 6, ""},           {"AUTHORITY", 12, ""},
            {"ORGAUTHNO", 12, ""},          {"EMV_FCDO", 3, ""},
            {"MEDIACODE", 2, ""},           {"SERVICECODE", 8, ""},
            {"NOTAX", 9, "000000000"},      {"PINNO", 18, ""},
            {"OILINFO", 24, ""},            {"SITEBIZNO", 10, "2148612345"},
            {"POSSERIALNO", 16, ""},        {"ADDINFO1", 32, ""},
            {"ADDINFO2", 128, ""},          {"RESERVED", 64, ""},
            {"SIGNKBN", 1, ""},             {"CR", 1, "\r"}};
}
constexpr size_t kRequestWidth = 1442;

class UPayRoadTest : public ::testing::Test
{
protected:
    void StartSimulators(const QStringList& fepOptions)
    {
        ASSERT_NO_FATAL_FAILURE(StartServerAndReader(m_fep, m_fepRecord, fepOptions, m_reader, kReaderCom,
                                                     {"--capability", "INQ000CE00"}));
        GFSetRegString(REG_SZ, "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1", "QR", "Q", 1, 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "FIXPOSUNIQUENO", kUniquePrefix.c_str(), 6, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "TRANSUNIQUENO", kUniqueCounter, 1);
    }

    void StartBroker()
    {
        // every dump reaches the log, so its scan sees what the relay wrote
        GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", "TRACE", 5, 1);
        m_broker = StartScaledBroker(kTimeScale);
        ASSERT_TRUE(m_broker->WaitReady());
        if (GFGetRegDword(kRegKeyInfo, "HTTP_FUNCTION_USE") == 1) {
            m_port = WaitListening("http://127.0.0.1:");
            ASSERT_GT(m_port, 0) << "no listening address in the log";
        }
        ASSERT_TRUE(WaitChainDone());
    }

    HttpResult Post(const std::string& body) const
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/VelaBroker/Auth";
        return PostThroughPolling(url, body);
    }

    // The approval telegram's parts the relay took from the QR code: entry kind "U", encrypted
    // card data (not the number), "Y" at 259, no signature, the card-application block, CR.
    static void ExpectQrTelegram(const std::string& t, const std::string& code, const std::string& uniqueNo)
    {
        const std::string block = LengthPrefixed(UnionPayQrText());
        ASSERT_EQ(t.size(), 511 + block.size() + 1 + 42 + 1) << t;
        EXPECT_EQ(t.substr(0, 4), code);
        EXPECT_EQ(t.substr(4, 10), kTid);
        EXPECT_EQ(t.substr(14, 12), uniqueNo);
        EXPECT_EQ(t[96], 'U');
        EXPECT_EQ(t.find(kUnionPayQrPan), std::string::npos);
        EXPECT_EQ(t.substr(259, 3), "Y  ");
        EXPECT_EQ(t.substr(509, 2), kFS + kFS);
        EXPECT_EQ(t.substr(511, block.size() + 1), block + kFS);
        EXPECT_EQ(t.back(), '\r');
    }

    // Today's log holds the conversion's line but neither the card number nor the QR's data.
    static void ExpectLogClean()
    {
        const std::string log = TodaysLog();
        const std::string text = UnionPayQrText();
        EXPECT_TRUE(Contains(log, "QR Convert"));
        EXPECT_FALSE(Contains(log, kUnionPayQrPan));
        for (size_t at = 0; at + 16 <= text.size(); at += 16)
            EXPECT_FALSE(Contains(log, text.substr(at, 16))) << text.substr(at, 16);
    }

    SimProcess m_fep;
    SimProcess m_reader;
    std::string m_fepRecord;
    std::unique_ptr<Broker> m_broker;
    int m_port = 0;
};

} // namespace

TEST_F(UPayRoadTest, UnionPayOverHttpPendingOnceIsApprovedAtTheQuery)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--reply", "1012=UPAY", "--reply", "1014=0000"}));
    std::string caFile;
    ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(false, caFile));
    ASSERT_NO_FATAL_FAILURE(StartBroker());

    const std::string msgNo = "POS000000301";
    const HttpResult result = Post(JsonBody(UPayRequest(msgNo)));
    EXPECT_EQ(result.curlExit, 0);
    EXPECT_EQ(result.status, 200);
    const JsonMembers json = qx::test::StrictJsonObject(result.body);
    ASSERT_TRUE(json.ok) << json.error << "\n" << result.body;
    // the credit answer's layout: the payment's code, the POS's number, the masked card number and
    // the UnionPay marker at the start of ADDINFO2
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << json.Value("ERROR_CHECK_MESSAGE");
    EXPECT_EQ(json.Value("MSGTYPE"), "1012");
    EXPECT_EQ(json.Value("TID"), kTid);
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPLY"), "0000");
    EXPECT_EQ(json.Value("TRACK2DATA").substr(8, 9), std::string(9, '*'));
    EXPECT_EQ(json.Value("ADDINFO2").substr(0, 3), "UQB");

    // the opening of the unknown terminal, the payment and one query with the job's one number
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 3);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8072", "1012", "1014"}));
    ExpectQrTelegram(received[1].telegram, "1012", kUniquePrefix + "000007");
    ExpectQrTelegram(received[2].telegram, "1014", kUniquePrefix + "000007");
    // the query is the payment's telegram under its own code (and its own time, 78 to 89)
    EXPECT_EQ(received[2].telegram.substr(4, 74), received[1].telegram.substr(4, 74));
    EXPECT_EQ(received[2].telegram.substr(90), received[1].telegram.substr(90));
    EXPECT_EQ(m_broker->Terminate(), 0);
    ExpectLogClean();
}

TEST_F(UPayRoadTest, UnionPayNeverApprovedIsCancelledOnTheNetworkOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--reply", "1012=UPAY", "--reply", "1014=UPAY"}));
    ASSERT_NO_FATAL_FAILURE(StartBroker());

    const std::string request = Telegram(UPayRequest("POS000000302"));
    ASSERT_EQ(request.size(), kRequestWidth);
    const PosRun run = SendFile(request);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: E")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Answer: 8402")) << run.out;

    // the opening, the payment, 13 queries, then the one network cancel
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 16);
    std::vector<std::string> codes{"8072", "1012"};
    codes.insert(codes.end(), 13, "1014");
    codes.push_back("1092");
    ASSERT_EQ(Codes(received), codes);
    for (size_t i = 1; i < received.size(); ++i)
        ExpectQrTelegram(received[i].telegram, codes[i], kUniquePrefix + "000007");
    EXPECT_EQ(m_broker->Terminate(), 0);
    EXPECT_EQ(ReadFepRecord(m_fepRecord).size(), 16u);
    ExpectLogClean();
}
