// The credit road end to end with every party a process of its own: QXVelaBroker, the POS side as
// qxpos (command block) or curl (HTTPS), and qxsim as the approval server, the certified IC reader
// on COM1 and the main sign pad on COM2. A chip payment is approved; an approval whose answer is
// lost is cancelled on the network once; a UnionPay card paid from a browser page goes as 1012.
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "relay/core/PosInfoTable.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/PadKeys.h"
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

constexpr int kReaderCom = 1;
constexpr int kPadCom = 2;

constexpr size_t kPosUniqueNoAt = 333; // of the approval telegram

class CreditRoadTest : public ::testing::Test
{
protected:
    // The three simulators with these extra options, and the settings that name them: the server
    // on its port, the certified reader in slot 1, the main pad in slot 2 and the pad's keys.
    void StartSimulators(const QStringList& fepOptions, const QStringList& readerOptions)
    {
        const std::string root = qx::test::Root();
        m_fepRecord = root + "/fep.txt";
        m_readerRecord = root + "/reader.txt";
        m_padRecord = root + "/pad.txt";
        const int port = StartFep(m_fep, m_fepRecord, fepOptions);
        ASSERT_GT(port, 0) << m_fep.FirstLine();
        ASSERT_TRUE(StartDevice(m_reader, "reader", kReaderCom,
                                QStringList{"--record", QString::fromStdString(m_readerRecord)} + readerOptions))
            << m_reader.FirstLine();
        ASSERT_TRUE(StartDevice(m_pad, "pad", kPadCom, {"--record", QString::fromStdString(m_padRecord)}))
            << m_pad.FirstLine();

        InstallServerAndReader(static_cast<DWORD>(port), kReaderCom);
        InstallMainPad(kPadCom);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
    }

    // The device simulators end and write their records.
    void StopDevices()
    {
        ASSERT_TRUE(m_reader.Stop());
        ASSERT_TRUE(m_pad.Stop());
    }

    // The approval carries the POS unique number that the opening stored for the terminal.
    static void ExpectRegisteredNumberIn(const std::string& approval)
    {
        LoadPosInfoTable();
        char number[kPosUniqueNoWidth + 1] = {};
        ASSERT_GE(FindPosInfoByTid(kTid.c_str(), number), 0) << "the terminal id was not stored";
        ASSERT_GE(approval.size(), kPosUniqueNoAt + kPosUniqueNoWidth);
        EXPECT_EQ(approval.substr(kPosUniqueNoAt, kPosUniqueNoWidth), std::string(number, kPosUniqueNoWidth));
        EXPECT_NE(std::string(number, kPosUniqueNoWidth), std::string(kPosUniqueNoWidth, ' '));
    }

    SimProcess m_fep;
    SimProcess m_reader;
    SimProcess m_pad;
    std::string m_fepRecord;
    std::string m_readerRecord;
    std::string m_padRecord;
};

} // namespace

TEST_F(CreditRoadTest, ChipPaymentByTheCommandBlockIsApprovedWithThePosNumberAndTheCardMasked)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({}, {"--card", "chip"}));
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    ASSERT_TRUE(WaitChainDone());

    const std::string msgNo = "POS000000101";
    const std::string request = Telegram(CreditRequest(msgNo, "000060000", ""));
    ASSERT_EQ(request.size(), kCreditRequestWidth);
    const PosRun run = SendFile(request);
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(ExpectCreditApproved(run, msgNo, answer));
    EXPECT_EQ(answer.back(), '\r');

    // the terminal was opened first, then the approval went
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 2);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8072", "1010"}));
    ExpectRegisteredNumberIn(received[1].telegram);
    EXPECT_EQ(broker.Terminate(), 0);

    // 60,000 won asks for a signature on the pad; the chip was finished on the reader
    ASSERT_NO_FATAL_FAILURE(StopDevices());
    const std::vector<std::string> reader = ReadHostFrames(m_readerRecord);
    EXPECT_EQ(CountCommand(reader, "\xE0\x04\x01"), 1);
    EXPECT_EQ(CountCommand(reader, "\xE0\x05\x01"), 1);
    const std::vector<std::string> pad = ReadHostFrames(m_padRecord);
    EXPECT_EQ(CountCommand(pad, "\xA1"), 1);
    EXPECT_EQ(CountCommand(pad, "\xA2"), 1);
}

TEST_F(CreditRoadTest, LostApprovalAnswerIsCancelledOnceAndTheChipIsNotFinished)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--fault", "1010=silence"}, {"--card", "chip"}));
    // the relay's 22-second answer wait and its pauses run four times as fast
    const std::unique_ptr<Broker> broker = StartScaledBroker("0.25");
    ASSERT_TRUE(broker->WaitReady());
    ASSERT_TRUE(WaitChainDone());

    const PosRun run = SendFile(Telegram(CreditRequest("POS000000102", "000060000", "N")));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: E")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Answer: 8402")) << run.out;
    EXPECT_EQ(broker->Terminate(), 0);

    const std::vector<FepRecord> received = ReadFepRecord(m_fepRecord);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8072", "1010", "1090"}));
    // the cancel is the approval with its code replaced
    EXPECT_EQ(received[2].telegram, "1090" + received[1].telegram.substr(4));

    ASSERT_NO_FATAL_FAILURE(StopDevices());
    const std::vector<std::string> reader = ReadHostFrames(m_readerRecord);
    EXPECT_EQ(CountCommand(reader, "\xE0\x04\x01"), 1);
    EXPECT_EQ(CountCommand(reader, "\xE0\x05\x01"), 0) << "an unapproved chip transaction was finished";
}

TEST_F(CreditRoadTest, UnionPayCardFromABrowserPageGoesAs1012OverHttps)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({}, {"--card", "unionpay", "--cvm", "2"}));
    std::string caFile;
    ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(true, caFile));

    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    const int port = WaitListening("https://127.0.0.1:");
    ASSERT_GT(port, 0) << "no listening address in the log";
    ASSERT_TRUE(WaitChainDone());

    const std::string msgNo = "POS000000103";
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/VelaBroker/Auth";
    const HttpResult result = PostUntilIdle(url, JsonBody(CreditRequest(msgNo, "000060000", "")),
                                            {"--cacert", QString::fromStdString(caFile)});
    EXPECT_EQ(result.curlExit, 0);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.Header("content-type"), "application/json; charset=UTF-8");
    const JsonMembers json = qx::test::StrictJsonObject(result.body);
    ASSERT_TRUE(json.ok) << json.error << "\n" << result.body;
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << result.body;
    EXPECT_EQ(json.Value("MSGTYPE"), "1012");
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPLY"), "0000");
    EXPECT_EQ(json.Value("TRACK2DATA").substr(8, 9), std::string(9, '*'));
    EXPECT_EQ(json.Value("CR"), "\r");
    EXPECT_EQ(json.members.size(), 40u); // the status and the 39 fields of the answer

    // the approval went as the UnionPay code, after the opening
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 2);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"8072", "1012"}));
    ExpectRegisteredNumberIn(received[1].telegram);
    EXPECT_EQ(broker.Terminate(), 0);

    // the card's own choice (PIN, by default of the simulated card) asked the pad for the PIN only
    ASSERT_NO_FATAL_FAILURE(StopDevices());
    const std::vector<std::string> pad = ReadHostFrames(m_padRecord);
    EXPECT_EQ(CountCommand(pad, "\xA4"), 1);
    EXPECT_EQ(CountCommand(pad, "\xA1"), 0);
}
