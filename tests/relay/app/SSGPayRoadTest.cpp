// The SSGPay payments end to end with every party a process of its own: QXVelaBroker, the POS side
// as curl (HTTP) or qxpos (command block), qxsim as the approval server, the reader on COM1 and the
// sign pad on COM2. A money payment answers in the JSON of the 8030 layout; a card payment above
// 50000 is signed on the pad and answered by the credit approval, masked. Neither log holds the
// customer's code outside the credit-format telegram, nor a card number.
#include "platform/CpLiteral.h"
#include "relay/core/Log.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <memory>
#include <string>
#include <vector>

using namespace roadtest;

namespace {

constexpr int kReaderCom = 1;
constexpr int kPadCom = 2;
const char* const kTimeScale = "0.2";
// The simulator's card number in its credit answers.
const std::string kSimPan = "9410010000001234";

// The SSGPay request (625 characters).
std::vector<Field> SSGPayRequest(const std::string& msgNo, const std::string& code, const std::string& amount)
{
    return {{"MSGTYPE", 4, "8030"},         {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},           {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, "B"},                {"TRACK2DATA", 22, code},
            {"AMOUNT", 12, amount},         {"TAX", 12, "000000001000"},
            {"SERVICE", 12, "000000000000"}, {"ENURIAMT", 12, "000000000000"},
            {"DEVICEKIND", 1, "1"},         {"PAYKIND", 1, ""},
            {"AUTHORITY", 15, ""},          {"TRANSDATE", 6, ""},
            {"VANUNIQUENO", 12, ""},        {"POSRESERVED", 32, ""},
            {"RESERVED1", 64, ""},          {"RESERVED2", 128, ""},
            {"RESERVED3", 256, ""},         {"CR", 1, "\r"}};
}
constexpr size_t kSSGPayRequestWidth = 625;

class SSGPayRoadTest : public ::testing::Test
{
protected:
    void StartSimulators(const QStringList& fepOptions, bool pad)
    {
        m_padRecord = qx::test::Root() + "/pad.txt";
        ASSERT_NO_FATAL_FAILURE(StartServerAndReader(m_fep, m_fepRecord, fepOptions, m_reader, kReaderCom, {}));
        if (pad) {
            ASSERT_TRUE(StartDevice(m_pad, "pad", kPadCom, {"--record", QString::fromStdString(m_padRecord)}))
                << m_pad.FirstLine();
            InstallMainPad(kPadCom);
            ASSERT_TRUE(qx::test::ProvisionPadKeys());
        }
    }

    void StartBroker(bool http) { StartTracingBroker(http, kTimeScale, m_broker, m_caFile, m_port); }

    // The lines of today's log that hold the text.
    static std::vector<std::string> LinesWith(const std::string& text)
    {
        return roadtest::LinesWith(TodaysLog(), text);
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

TEST_F(SSGPayRoadTest, MoneyPaymentOverHttpAnswersInThe8030Layout)
{
    const std::string code = "9350123456789012345678";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({}, false));
    ASSERT_NO_FATAL_FAILURE(StartBroker(true));

    const std::string msgNo = "POS000000401";
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/VelaBroker/Auth";
    const HttpResult result = PostThroughPolling(url, JsonBody(SSGPayRequest(msgNo, code, "000000010000")));
    ASSERT_EQ(result.status, 200);
    const JsonMembers json = qx::test::StrictJsonObject(result.body);
    ASSERT_TRUE(json.ok) << json.error << "\n" << result.body;
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << json.Value("ERROR_CHECK_MESSAGE");
    EXPECT_EQ(json.Value("MSGTYPE"), "8030");
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPCODE"), "0000");
    EXPECT_EQ(json.Value("PAYKIND"), "M");
    // the confirmation went through: "Y" at 139, the message field's 40th character
    EXPECT_EQ(json.Value("REPMSG").substr(39, 1), "Y");
    EXPECT_EQ(json.members.size(), 23u); // the status and the 22 fields of the answer

    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 4);
    EXPECT_EQ(Codes(received), (std::vector<std::string>{"8072", "8035", "8030", "8036"}));
    EXPECT_EQ(m_broker->Terminate(), 0);
    for (const std::string& line : LinesWith(code))
        ADD_FAILURE() << "the code is in the log: " << line;
}

TEST_F(SSGPayRoadTest, CardPaymentAbove50000IsSignedOnThePad)
{
    const std::string code = "9350987654321098765432";
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--field", "8035:160=C"}, true));
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));

    const std::string msgNo = "POS000000402";
    const std::string request = Telegram(SSGPayRequest(msgNo, code, "000000060000"));
    ASSERT_EQ(request.size(), kSSGPayRequestWidth);
    const PosRun run = SendFile(request);
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(ExpectCreditApproved(run, msgNo, answer));
    EXPECT_EQ(answer[202], 'Y'); // confirmed

    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 4);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8072", "8035", "1010", "8036"}));
    // the signature between the two FS of the credit approval
    const std::string& approval = received[2].telegram;
    ASSERT_GT(approval.size(), 554u);
    EXPECT_EQ(approval[509], '\x1C');
    EXPECT_NE(approval[510], '\x1C');
    EXPECT_EQ(m_broker->Terminate(), 0);
    ASSERT_TRUE(m_pad.Stop());
    EXPECT_EQ(CountCommand(ReadHostFrames(m_padRecord), "\xA2"), 1);

    EXPECT_TRUE(LinesWith(kSimPan).empty()) << LinesWith(kSimPan).front();
    // not even in the credit-format approval (its 381)
    for (const std::string& line : LinesWith(code))
        ADD_FAILURE() << "the code is in the log: " << line;
}
