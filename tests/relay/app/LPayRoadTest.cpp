// The LPay payment end to end with every party a process of its own: QXVelaBroker, the POS side as
// curl (HTTP) or qxpos (command block), and qxsim as the approval server, the reader on COM1 and
// the main sign pad on COM2. An LPay payment over HTTP opens the terminal and is approved; an
// SSGPay card payment above 50,000 is signed on the pad, and the LPay payment after it asks for
// that signature again: it travels without the pad being asked. No log line holds the customer's
// code.
#include "platform/CpLiteral.h"
#include "relay/core/Log.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"
#include "tools/sim/ApprovalServerSim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace roadtest;

namespace {

constexpr int kReaderCom = 1;
constexpr int kPadCom = 2;
const char* const kTimeScale = "0.2";

// The LPay request (457 characters).
std::vector<Field> LPayRequest(const std::string& msgNo, const std::string& code, const std::string& amount,
                               const std::string& signKbn)
{
    return {{"MSGTYPE", 4, "8020"},
            {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},
            {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, "B"},
            {"TRACK2DATA", 24, code},
            {"INSTALLMENT", 2, "00"},
            {"AMOUNT", 12, amount},
            {"TAX", 12, "000000001000"},
            {"SERVICE", 12, "000000000000"},
            {"TYPEKIND", 1, "1"},
            {"ENURIAMT", 12, "000000000000"},
            {"DEVICEKIND", 1, "P"},
            {"CURRENCY", 3, "KRW"},
            {"STORECODE", 12, "STORE0000001"},
            {"NOTAX", 12, "000000000000"},
            {"TRANSDATE", 8, ""},
            {"AUTHORITY", 15, ""},
            {"POSSERIALNO", 16, "REQUESTSERIAL001"},
            {"PRODUCTNM", 50, "LPAY PRODUCT"},
            {"RESERVED1", 64, ""},
            {"RESERVED2", 128, ""},
            {"POSRESERVED", 32, ""},
            {"SIGNKBN", 1, signKbn},
            {"CR", 1, "\r"}};
}
constexpr size_t kLPayRequestWidth = 457;
constexpr size_t kLPayAnswerWidth = 531;
constexpr size_t kLPayTelSignAt = 524; // the approval telegram's signature block
constexpr size_t kLPayTelPosUniqueNoAt = 223;

// The SSGPay request (625 characters).
std::vector<Field> SSGPayRequest(const std::string& msgNo, const std::string& code, const std::string& amount)
{
    return {{"MSGTYPE", 4, "8030"},
            {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},
            {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, "B"},
            {"TRACK2DATA", 22, code},
            {"AMOUNT", 12, amount},
            {"TAX", 12, "000000001000"},
            {"SERVICE", 12, "000000000000"},
            {"ENURIAMT", 12, "000000000000"},
            {"DEVICEKIND", 1, "P"},
            {"PAYKIND", 1, ""},
            {"AUTHORITY", 15, ""},
            {"TRANSDATE", 6, ""},
            {"VANUNIQUENO", 12, ""},
            {"POSRESERVED", 32, ""},
            {"RESERVED1", 64, ""},
            {"RESERVED2", 128, ""},
            {"RESERVED3", 256, ""},
            {"CR", 1, "\r"}};
}
constexpr size_t kSSGPayRequestWidth = 625;
constexpr size_t kCreditTelSignAt = 510; // the card approval's signature block, after the first FS
// The signature block: product (16), length (4), data.
constexpr size_t kSignHeadWidth = 20;

constexpr size_t kAnsMsgNoAt = 14;
constexpr size_t kAnsReplyAt = 96;

// The signature block that begins at `at` of a telegram, by its length field.
std::string SignBlockAt(const std::string& telegram, size_t at)
{
    if (telegram.size() < at + kSignHeadWidth)
        return {};
    const size_t n = static_cast<size_t>(std::atoi(telegram.substr(at + 16, 4).c_str()));
    return telegram.substr(at, kSignHeadWidth + n);
}

class LPayRoadTest : public ::testing::Test
{
protected:
    // The approval server, the reader on COM1 and the main pad on COM2; every log line written.
    void StartAll(bool http)
    {
        m_padRecord = qx::test::Root() + "/pad.txt";
        ASSERT_NO_FATAL_FAILURE(
            StartServerAndReader(m_fep, m_fepRecord, {"--field", "8035:160=C"}, m_reader, kReaderCom, {}));
        ASSERT_TRUE(StartDevice(m_pad, "pad", kPadCom, {"--record", QString::fromStdString(m_padRecord)}))
            << m_pad.FirstLine();
        InstallMainPad(kPadCom);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        ASSERT_NO_FATAL_FAILURE(StartTracingBroker(http, kTimeScale, m_broker, m_caFile, m_port));
    }

    // No log line holds the customer's code.
    static void ExpectCodeNotLogged(const std::string& code)
    {
        const std::string log = TodaysLog();
        ASSERT_FALSE(log.empty());
        for (const std::string& line : LinesWith(log, code))
            ADD_FAILURE() << "the code is in the log: " << line;
    }

    SimProcess m_fep;
    SimProcess m_reader;
    SimProcess m_pad;
    std::string m_fepRecord;
    std::string m_padRecord;
    std::unique_ptr<Broker> m_broker;
    std::string m_caFile;
    int m_port = 0;
};

} // namespace

TEST_F(LPayRoadTest, PaymentOverHttp)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(true));
    const std::string code = "LPAY98765432109876543210";
    const std::string msgNo = "POS000000401";
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/VelaBroker/Auth";
    const HttpResult result = PostUntilIdle(url, JsonBody(LPayRequest(msgNo, code, "000000010000", "N")));
    EXPECT_EQ(result.status, 200);
    const JsonMembers json = qx::test::StrictJsonObject(result.body);
    ASSERT_TRUE(json.ok) << json.error << "\n" << result.body;
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << json.Value("ERROR_CHECK_MESSAGE");
    EXPECT_EQ(json.Value("MSGTYPE"), "8020");
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPCODE"), "0000");
    EXPECT_EQ(json.members.size(), 33u); // the status and the 32 fields of the answer

    // the unregistered terminal opens first; the approval carries the opening's number
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 2);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8072", "8020"}));
    EXPECT_EQ(received[1].telegram.size(), 525u);
    EXPECT_EQ(received[1].telegram.substr(97, 24), code);
    EXPECT_EQ(received[1].telegram.substr(kLPayTelPosUniqueNoAt, 16), qx::sim::kSimPosNaturalNo);
    EXPECT_EQ(m_broker->Terminate(), 0);
    ExpectCodeNotLogged(code);
}

// The SSGPay card payment's signature, taken on the pad, goes again with the LPay payment that
// asks for it ("R"): the pad is asked once.
TEST_F(LPayRoadTest, SignatureOfAnSSGPayCardPaymentReusedByLPay)
{
    ASSERT_NO_FATAL_FAILURE(StartAll(false));
    const std::string ssgCode = "9350123456789012345678";
    const std::string ssgRequest = Telegram(SSGPayRequest("POS000000402", ssgCode, "000000060000"));
    ASSERT_EQ(ssgRequest.size(), kSSGPayRequestWidth);
    const PosRun ssg = SendFile(ssgRequest);
    EXPECT_EQ(ssg.exitCode, 0) << ssg.out;
    EXPECT_TRUE(Contains(ssg.out, "CmdStatus: R")) << ssg.out;
    const std::string ssgAnswer = AnswerBytes(ssg.out);
    ASSERT_GT(ssgAnswer.size(), kAnsReplyAt + 4) << ssg.out;
    EXPECT_EQ(ssgAnswer.substr(0, 4), "1010");
    EXPECT_EQ(ssgAnswer.substr(kAnsMsgNoAt, 12), "POS000000402");
    EXPECT_EQ(ssgAnswer.substr(kAnsReplyAt, 4), "0000");

    const std::string lpayCode = "LPAY01234567890123456789";
    const std::string lpayRequest = Telegram(LPayRequest("POS000000403", lpayCode, "000000010000", "R"));
    ASSERT_EQ(lpayRequest.size(), kLPayRequestWidth);
    const PosRun lpay = SendFile(lpayRequest);
    EXPECT_EQ(lpay.exitCode, 0) << lpay.out;
    const std::string lpayAnswer = AnswerBytes(lpay.out);
    ASSERT_EQ(lpayAnswer.size(), kLPayAnswerWidth) << lpay.out;
    EXPECT_EQ(lpayAnswer.substr(0, 4), "8020");
    EXPECT_EQ(lpayAnswer.substr(kAnsMsgNoAt, 12), "POS000000403");
    EXPECT_EQ(lpayAnswer.substr(kAnsReplyAt, 4), "0000");

    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 5);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8072", "8035", "1010", "8036", "8020"}));
    const std::string signature = SignBlockAt(received[2].telegram, kCreditTelSignAt);
    ASSERT_GT(signature.size(), kSignHeadWidth) << "the card approval carries no signature";
    const std::string& approval = received[4].telegram;
    EXPECT_EQ(SignBlockAt(approval, kLPayTelSignAt), signature);
    EXPECT_EQ(approval.size(), 525u + signature.size());
    EXPECT_EQ(approval.back(), '\r');

    EXPECT_EQ(m_broker->Terminate(), 0);
    ASSERT_TRUE(m_pad.Stop());
    EXPECT_EQ(CountCommand(ReadHostFrames(m_padRecord), "\xA1"), 1);
    ExpectCodeNotLogged(lpayCode);
}
