// The QR payments end to end with every party a process of its own: QXVelaBroker, the POS side as
// qxpos (command block) or curl (HTTP, HTTPS), and qxsim as the approval server and the IC reader
// on COM1. An Alipay payment held pending is asked after until it is approved; a PayPro code read
// on a QR reader and never approved is given up and cancelled on the network once; a WeChat Pay
// payment whose answer is lost is cancelled by the link once.
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace roadtest;

namespace {

const char* const kDevice1 = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1";
constexpr int kReaderCom = 1;

// Every waiting of the relay (the 5-second polling wait, the answer waits) at a fifth.
const char* const kTimeScale = "0.2";

// The transaction unique number the relay draws for the job: its prefix and counter as stored.
const std::string kUniquePrefix = "QRROAD";
constexpr DWORD kUniqueCounter = 41;
const std::string kUniqueNo = "QRROAD000041";

// The identity the simulated reader reports (its information record and its code answers).
const std::string kReaderSwVersion = "QXR1000001";
const std::string kReaderSerialNo = "SN00000001";
const std::string kReaderCertNo = "####QXREADER0001";
const std::string kProgramId = "QXVELABROKER2107";

// The approval telegram's head: the first 97 bytes, then the body copied from the request.
constexpr size_t kTgCodeAt = 0;
constexpr size_t kTgTidAt = 4;
constexpr size_t kTgUniqueNoAt = 14;
constexpr size_t kTgSwVersionAt = 26;
constexpr size_t kTgSerialNoAt = 36;
constexpr size_t kTgCertNoAt = 46;
constexpr size_t kTgProgramIdAt = 62;
constexpr size_t kTgTimeAt = 78; // YYMMDDhhmmss
constexpr size_t kTgPkTypeAt = 95;
constexpr size_t kTgEntryAt = 96;
constexpr size_t kTgBodyAt = 97;

// Answer positions shared by the Alipay and PayPro answers.
constexpr size_t kAnsMsgNoAt = 14;
constexpr size_t kAnsReplyAt = 96;
constexpr size_t kAlipayAnswerWidth = 945;

// POS request positions shared by the three services.
constexpr size_t kReqEntryAt = 38;
constexpr size_t kReqCodeAt = 39;

std::vector<Field> AlipayRequest(const std::string& msgNo, const std::string& code)
{
    return {{"MSGTYPE", 4, "8046"},         {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},           {"TRANSTIME", 12, "261215120000"},
            {"BARCODETYPE", 1, "B"},        {"BARCODEDATA", 24, code},
            {"AMOUNT", 12, "000000015000"}, {"TAX", 12, "000000001500"},
            {"SERVICE", 12, "000000000000"}, {"DEVICETYPE", 1, "P"},
            {"CURRENCY", 3, "410"},         {"SHOPODERCODE", 12, "ORDER0000001"},
            {"NOTAX", 12, "000000000000"},  {"TRANSDATE", 6, ""},
            {"AUTHORITY", 12, ""},          {"CANCELTYPE", 1, ""},
            {"CANCELREASON", 2, ""},        {"BRANDNAME", 256, "QX DEMO SHOP"},
            {"RESERVED", 512, ""},          {"CR", 1, "\r"}};
}
constexpr size_t kAlipayRequestWidth = 917;
constexpr size_t kAlipayTelegramWidth = 975;

// The POS's PayPro request (1024 characters); entry kind and code blank: the reader reads them.
std::vector<Field> PayProRequest(const std::string& msgNo)
{
    return {{"MSGTYPE", 4, "8066"},          {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},            {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, ""},                  {"TRACK2DATA", 30, ""},
            {"AMOUNT", 12, "000000020000"},  {"TAX", 12, "000000002000"},
            {"SERVICE", 12, "000000000000"}, {"PAYKIND", 3, "ALP"},
            {"DEVICETYPE", 1, "P"},          {"CURRENCY", 3, "410"},
            {"SHOPODERCODE", 12, "ORDER0000002"}, {"NOTAX", 12, "000000000000"},
            {"EXCHANGERATE", 24, ""},        {"SITEBIZNO", 10, "2148612345"},
            {"TRANSDATE", 6, ""},            {"AUTHORITY", 12, ""},
            {"CANCELTYPE", 1, ""},           {"CANCELREASON", 2, ""},
            {"BRANDNAME", 256, "QX DEMO SHOP"}, {"RESERVED", 512, ""},
            {"POSRESERVED", 64, "POS-ONLY NOTE"}, {"CR", 1, "\r"}};
}
constexpr size_t kPayProRequestWidth = 1024;
constexpr size_t kPayProTelegramWidth = 1018;
constexpr size_t kPayProBodyWidth = 920; // request bytes 39-958, then the request's last byte

// The POS's WeChat Pay request (947 characters): the fields the relay reads, the rest passed on.
std::vector<Field> WeChatRequest(const std::string& msgNo, const std::string& code)
{
    return {{"MSGTYPE", 4, "8056"},          {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},            {"TRANSTIME", 12, "261215120000"},
            {"ENTRY", 1, "B"},               {"CODE", 30, code},
            {"AMOUNT", 12, "000000030000"},  {"TAX", 12, "000000003000"},
            {"SERVICE", 12, "000000000000"}, {"REST", 841, "WECHAT PASS-THROUGH 410"},
            {"CR", 1, "\r"}};
}
constexpr size_t kWeChatRequestWidth = 947;
constexpr size_t kWeChatTelegramWidth = 1005;

class QrRoadTest : public ::testing::Test
{
protected:
    // The approval server and the reader on COM1 with these extra options, the settings that name
    // them and the unique number the relay draws next.
    void StartSimulators(const QStringList& fepOptions, const QStringList& readerOptions)
    {
        ASSERT_NO_FATAL_FAILURE(
            StartServerAndReader(m_fep, m_fepRecord, fepOptions, m_reader, kReaderCom, readerOptions));
        GFSetRegString(REG_SZ, kRegKeyInfo, "FIXPOSUNIQUENO", kUniquePrefix.c_str(), 6, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "TRANSUNIQUENO", kUniqueCounter, 1);
    }

    // The HTTP channel on a free port, https with a certificate made for the test when secure.
    void SwitchHttpOn(bool secure)
    {
        m_secure = secure;
        ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(secure, m_caFile));
    }

    // The relay with its waits scaled, published and through its start-up chain (and listening,
    // when the HTTP channel is on).
    void StartBroker()
    {
        m_broker = StartScaledBroker(kTimeScale);
        ASSERT_TRUE(m_broker->WaitReady());
        if (GFGetRegDword(kRegKeyInfo, "HTTP_FUNCTION_USE") == 1) {
            m_port = WaitListening(m_secure ? "https://127.0.0.1:" : "http://127.0.0.1:");
            ASSERT_GT(m_port, 0) << "no listening address in the log";
        }
        ASSERT_TRUE(WaitChainDone());
    }

    // curl posts the body to /VelaBroker/Auth, again while the relay is busy; the bound covers a
    // whole polling.
    HttpResult Post(const std::string& body) const
    {
        const std::string url =
            std::string(m_secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/VelaBroker/Auth";
        QStringList extra;
        if (m_secure)
            extra << "--cacert" << QString::fromStdString(m_caFile);
        return PostThroughPolling(url, body, extra);
    }

    // A JSON answer as the POS page must get it: status 200, the content type, strict JSON.
    static JsonMembers CheckedAnswer(const HttpResult& result)
    {
        EXPECT_EQ(result.curlExit, 0);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.Header("content-type"), "application/json; charset=UTF-8");
        JsonMembers json = qx::test::StrictJsonObject(result.body);
        EXPECT_TRUE(json.ok) << json.error << "\n" << result.body;
        return json;
    }

    // An approval telegram of the job: the code, the POS's terminal, the job's one unique number,
    // the reader's identity, the program's name, "R", then the request's entry kind and `body`.
    static void ExpectTelegram(const std::string& telegram, const std::string& code, size_t width,
                               const std::string& request, const std::string& body)
    {
        ASSERT_EQ(telegram.size(), width) << telegram;
        EXPECT_EQ(telegram.substr(kTgCodeAt, 4), code);
        EXPECT_EQ(telegram.substr(kTgTidAt, 10), kTid);
        EXPECT_EQ(telegram.substr(kTgUniqueNoAt, 12), kUniqueNo);
        EXPECT_EQ(telegram.substr(kTgSwVersionAt, 10), kReaderSwVersion);
        EXPECT_EQ(telegram.substr(kTgSerialNoAt, 10), kReaderSerialNo);
        EXPECT_EQ(telegram.substr(kTgCertNoAt, 16), kReaderCertNo);
        EXPECT_EQ(telegram.substr(kTgProgramIdAt, 16), kProgramId);
        EXPECT_EQ(telegram.substr(kTgTimeAt, 12).find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(telegram.substr(kTgTimeAt + 12, 5), "     ");
        EXPECT_EQ(telegram[kTgPkTypeAt], 'R');
        EXPECT_EQ(telegram[kTgEntryAt], request[kReqEntryAt]);
        EXPECT_EQ(telegram.substr(kTgBodyAt), body);
    }

    SimProcess m_fep;
    SimProcess m_reader;
    std::string m_fepRecord;
    std::unique_ptr<Broker> m_broker;
    bool m_secure = false;
    int m_port = 0;
    std::string m_caFile;
};

} // namespace

TEST_F(QrRoadTest, AlipayByTheCommandBlockIsAskedAfterUntilApproved)
{
    // pending to the payment and to the first query, approved at the second
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--reply", "8046=UPAY", "--reply", "8048=UPAY,-"}, {}));
    ASSERT_NO_FATAL_FAILURE(StartBroker());

    const std::string msgNo = "POS000000201";
    const std::string request = Telegram(AlipayRequest(msgNo, "281234567890123456"));
    ASSERT_EQ(request.size(), kAlipayRequestWidth);
    const PosRun run = SendFile(request);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
    const std::string answer = AnswerBytes(run.out);
    ASSERT_EQ(answer.size(), kAlipayAnswerWidth) << run.out;
    // the query's answer reaches the POS as the payment's, with the POS's own message number
    EXPECT_EQ(answer.substr(0, 4), "8046");
    EXPECT_EQ(answer.substr(4, 10), kTid);
    EXPECT_EQ(answer.substr(kAnsMsgNoAt, 12), msgNo);
    EXPECT_EQ(answer.substr(kAnsReplyAt, 4), "0000");
    EXPECT_EQ(answer.back(), '\r');

    // the payment, then two queries, all with the one number; the code came with the request, so
    // the certified reader's identity is in the head
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 3);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8046", "8048", "8048"}));
    const std::string body = request.substr(kReqCodeAt);
    ExpectTelegram(received[0].telegram, "8046", kAlipayTelegramWidth, request, body);
    ExpectTelegram(received[1].telegram, "8048", kAlipayTelegramWidth, request, body);
    ExpectTelegram(received[2].telegram, "8048", kAlipayTelegramWidth, request, body);
    EXPECT_EQ(m_broker->Terminate(), 0);
}

TEST_F(QrRoadTest, AlipayOverHttpIsApprovedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({}, {}));
    ASSERT_NO_FATAL_FAILURE(SwitchHttpOn(false));
    ASSERT_NO_FATAL_FAILURE(StartBroker());

    const std::string msgNo = "POS000000202";
    const std::vector<Field> fields = AlipayRequest(msgNo, "281234567890123457");
    const JsonMembers json = CheckedAnswer(Post(JsonBody(fields)));
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << json.Value("ERROR_CHECK_MESSAGE");
    EXPECT_EQ(json.Value("MSGTYPE"), "8046");
    EXPECT_EQ(json.Value("TID"), kTid);
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPLY"), "0000");
    EXPECT_EQ(json.Value("AMOUNT"), "000000015000");
    EXPECT_EQ(json.Value("CR"), "\r");
    EXPECT_EQ(json.members.size(), 26u); // the status and the 25 fields of the answer

    const std::string request = Telegram(fields);
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 1);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8046"}));
    ExpectTelegram(received[0].telegram, "8046", kAlipayTelegramWidth, request, request.substr(kReqCodeAt));
    EXPECT_EQ(m_broker->Terminate(), 0);
}

TEST_F(QrRoadTest, PayProReadOnTheReaderAndNeverApprovedIsCancelledOnTheNetworkOnce)
{
    const std::string code = "2812345678901234567";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--reply", "8066=UPAY", "--reply", "8068=UPAY"},
                                            {"--capability", "INQ000CE00", "--card", "code", "--entry", "Q",
                                             "--code", QString::fromStdString(code)}));
    GFSetRegString(REG_SZ, kDevice1, "QR", "Q", 1, 1);
    ASSERT_NO_FATAL_FAILURE(SwitchHttpOn(true));
    ASSERT_NO_FATAL_FAILURE(StartBroker());

    const std::vector<Field> fields = PayProRequest("POS000000203");
    // a deadline far beyond the polling, which gives up by its count
    const JsonMembers json = CheckedAnswer(Post(JsonBody(fields, "05")));
    const auto netCancelText = "망 불안 승인 후 자동 취소 처리 됨"_cp;
    const std::string message = std::string(netCancelText.Utf8()) + std::string(64 - netCancelText.size(), ' ');
    const std::vector<std::pair<std::string, std::string>> expected{
        {"ERROR_CHECK_RESULT", "E"}, {"ERROR_CHECK_CODE", "8402"}, {"ERROR_CHECK_MESSAGE", message}, {"CR", "\r"}};
    EXPECT_EQ(json.members, expected);

    // the payment, 13 queries, then the job's network cancel, all with the one number
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 15);
    std::vector<std::string> codes{"8066"};
    codes.insert(codes.end(), 13, "8068");
    codes.push_back("8069");
    ASSERT_EQ(Codes(received), codes);
    // the reader's entry kind and code went into the request's fields; POSRESERVED stays at the relay
    std::string request = Telegram(fields);
    ASSERT_EQ(request.size(), kPayProRequestWidth);
    request[kReqEntryAt] = 'Q';
    request.replace(kReqCodeAt, code.size(), code);
    const std::string body = request.substr(kReqCodeAt, kPayProBodyWidth) + request.back();
    ExpectTelegram(received[0].telegram, "8066", kPayProTelegramWidth, request, body);
    for (size_t i = 1; i <= 13; ++i)
        ExpectTelegram(received[i].telegram, "8068", kPayProTelegramWidth, request, body);
    ExpectTelegram(received[14].telegram, "8069", kPayProTelegramWidth, request, body);
    EXPECT_EQ(m_broker->Terminate(), 0);
}

TEST_F(QrRoadTest, WeChatPayWhoseAnswerIsLostIsCancelledByTheLinkOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--fault", "8056=silence"}, {}));
    ASSERT_NO_FATAL_FAILURE(StartBroker());

    const std::string request = Telegram(WeChatRequest("POS000000204", "134567890123456789"));
    ASSERT_EQ(request.size(), kWeChatRequestWidth);
    const PosRun run = SendFile(request);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: E")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Answer: 8402")) << run.out;

    // the payment and the link's cancel of it; the job sends none of its own
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 2);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8056", "8059"}));
    ExpectTelegram(received[0].telegram, "8056", kWeChatTelegramWidth, request, request.substr(kReqCodeAt));
    EXPECT_EQ(received[1].telegram, "8059" + received[0].telegram.substr(4));
    EXPECT_EQ(m_broker->Terminate(), 0);
    EXPECT_EQ(ReadFepRecord(m_fepRecord).size(), 2u);
}
