// The cash IC road end to end with every party a process of its own: QXVelaBroker, the POS side as
// qxpos (command block) or curl (HTTP), and qxsim as the approval server, the certified IC reader
// on COM1 with a cash card of two accounts and the main sign pad on COM2. The account list, the
// choice and both PINs run on the pad; the answer carries the POS's message number.
#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace roadtest;

namespace {

constexpr int kReaderCom = 1;
constexpr int kPadCom = 2;
// the simulated card's data after the pad's choice of account 01
const std::string kPickedCard = "9410010000001201";

// The cash IC answer (552) as far as the road reads it.
constexpr size_t kCashIcAnswerWidth = 552;
constexpr size_t kMsgNoAt = 14;
constexpr size_t kRepCodeAt = 96;
// The approval telegram (484): the card data at 297, the PIN-skip field at 313.
constexpr size_t kTelegramCardAt = 297;
constexpr size_t kTelegramSkipAt = 313;

// The POS's cash IC request (233 characters) in the order of its layout.
std::vector<Field> CashIcRequest(const std::string& msgNo)
{
    return {{"MSGTYPE", 4, "8080"},       {"TID", 10, kTid},           {"MSGNO", 12, msgNo},
            {"TRANSTIME", 12, "261215120000"}, {"AMOUNT", 9, "000030000"}, {"TAX", 9, "000003000"},
            {"SERVICE", 9, "000000000"},   {"PASSWDFLAG", 2, "00"},     {"TRANSDATE", 6, ""},
            {"AUTHORITY", 12, ""},          {"NOTAXAMT", 9, "000000000"}, {"SITEBIZNO", 10, "2148612345"},
            {"FILLER1", 64, ""},            {"FILLER2", 64, ""},          {"CR", 1, "\r"}};
}
constexpr size_t kCashIcRequestWidth = 233;

class CashIcRoadTest : public ::testing::Test
{
protected:
    void StartSimulators()
    {
        const std::string root = qx::test::Root();
        m_fepRecord = root + "/fep.txt";
        m_readerRecord = root + "/reader.txt";
        m_padRecord = root + "/pad.txt";
        const int port = StartFep(m_fep, m_fepRecord, {});
        ASSERT_GT(port, 0) << m_fep.FirstLine();
        ASSERT_TRUE(
            StartDevice(m_reader, "reader", kReaderCom,
                        {"--card", "cash-many", "--accounts", "2", "--record", QString::fromStdString(m_readerRecord)}))
            << m_reader.FirstLine();
        ASSERT_TRUE(StartDevice(m_pad, "pad", kPadCom, {"--record", QString::fromStdString(m_padRecord)}))
            << m_pad.FirstLine();
        InstallServerAndReader(static_cast<DWORD>(port), kReaderCom);
        InstallMainPad(kPadCom);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
    }

    // The server got the random value request, then the approval of the chosen account with a
    // PIN; the pad got both PINs and the choice, the reader each cash IC step once.
    void ExpectTheRoadsFrames()
    {
        const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 2);
        ASSERT_EQ(Codes(received), (std::vector<std::string>{"8085", "8080"}));
        ASSERT_GE(received[1].telegram.size(), 484u);
        EXPECT_EQ(received[1].telegram.substr(kTelegramCardAt, 16), kPickedCard);
        EXPECT_EQ(received[1].telegram.substr(kTelegramSkipAt, 2), "00");
        ASSERT_TRUE(m_reader.Stop());
        ASSERT_TRUE(m_pad.Stop());
        const std::vector<std::string> reader = ReadHostFrames(m_readerRecord);
        for (const char* command : {"\xE0\x12\x01", "\xE0\x12\x03", "\xE0\x12\x05", "\xE0\x12\x07"})
            EXPECT_EQ(CountCommand(reader, command), 1) << "reader command " << command + 2;
        const std::vector<std::string> pad = ReadHostFrames(m_padRecord);
        EXPECT_EQ(CountCommand(pad, "\xA4"), 2);
        EXPECT_EQ(CountCommand(pad, "\xA9"), 1);
    }

    SimProcess m_fep;
    SimProcess m_reader;
    SimProcess m_pad;
    std::string m_fepRecord;
    std::string m_readerRecord;
    std::string m_padRecord;
};

} // namespace

TEST_F(CashIcRoadTest, TwoAccountCardByTheCommandBlock)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators());
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    ASSERT_TRUE(WaitChainDone());

    const std::string msgNo = "POS000000201";
    const std::string request = Telegram(CashIcRequest(msgNo));
    ASSERT_EQ(request.size(), kCashIcRequestWidth);
    const PosRun run = SendFile(request);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
    const std::string answer = AnswerBytes(run.out);
    ASSERT_EQ(answer.size(), kCashIcAnswerWidth) << run.out;
    EXPECT_EQ(answer.substr(0, 4), "8080");
    EXPECT_EQ(answer.substr(kMsgNoAt, 12), msgNo);
    EXPECT_EQ(answer.substr(kRepCodeAt, 4), "0000");
    EXPECT_EQ(answer.back(), '\r');
    ASSERT_NO_FATAL_FAILURE(ExpectTheRoadsFrames());
    EXPECT_EQ(broker.Terminate(), 0);
}

TEST_F(CashIcRoadTest, TwoAccountCardFromABrowserPageOverHttp)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators());
    std::string caFile;
    ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(false, caFile));
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    const int port = WaitListening("http://127.0.0.1:");
    ASSERT_GT(port, 0) << "no listening address in the log";
    ASSERT_TRUE(WaitChainDone());

    const std::string msgNo = "POS000000202";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/VelaBroker/Auth";
    const HttpResult result = PostUntilIdle(url, JsonBody(CashIcRequest(msgNo)));
    EXPECT_EQ(result.curlExit, 0);
    EXPECT_EQ(result.status, 200);
    const JsonMembers json = qx::test::StrictJsonObject(result.body);
    ASSERT_TRUE(json.ok) << json.error << "\n" << result.body;
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << result.body;
    EXPECT_EQ(json.Value("MSGTYPE"), "8080");
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPCODE"), "0000");
    EXPECT_EQ(json.Value("Cr"), "\r");
    EXPECT_EQ(json.members.size(), 30u); // the status and the 29 fields of the answer
    ASSERT_NO_FATAL_FAILURE(ExpectTheRoadsFrames());
    EXPECT_EQ(broker.Terminate(), 0);
}
