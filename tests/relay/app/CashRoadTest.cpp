// The cash receipt, membership and point roads end to end with every party a process of its own:
// QXVelaBroker, the POS side as qxpos (command block) and curl (/VelaBroker/Auth over HTTP), and
// qxsim as the approval server, the certified IC reader on COM1 and the main sign pad on COM2.
// Each request goes once by the command block and once by HTTP; the JSON answer is read by the
// strict parser.
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace roadtest;

namespace {

constexpr int kReaderCom = 1;
constexpr int kPadCom = 2;
// A keyed number as the front end's check asks it: its length, and "=" within it.
const std::string kKeyedTrack = "1201012345678=";

// The POS requests in the order of their layouts.
std::vector<Field> CashRequest(const std::string& msgNo)
{
    return {{"MSGTYPE", 4, "5010"},    {"TID", 10, kTid},           {"MSGNO", 12, msgNo},
            {"TRANSTIME", 12, "261215120000"}, {"WCC", 1, "K"},     {"TRACK2DATA", 100, kKeyedTrack},
            {"AMOUNT", 9, "000012000"}, {"TAX", 9, "000001200"},    {"SERVICE", 9, "000000000"},
            {"AUTH_TYPE", 1, "0"},      {"TRANSDATE", 6, ""},       {"AUTHORITY", 12, ""},
            {"CANCELCODE", 1, ""},      {"NOTAX", 9, "000000000"},  {"SITEBIZNO", 10, ""},
            {"ADDINFO1", 16, ""},       {"ADDINFO2", 32, ""},       {"ADDINFO3", 128, ""},
            {"CR", 1, "\r"}};
}

std::vector<Field> MemberRequest(const std::string& msgNo)
{
    return {{"MSGTYPE", 4, "4010"},    {"TID", 10, kTid},          {"MSGNO", 12, msgNo},
            {"TRANSTIME", 12, "261215120000"}, {"WCC", 1, ""},     {"TRACK2DATA", 100, ""},
            {"AMOUNT", 9, "000012000"}, {"TRANSDATE", 6, ""},      {"AUTHORITY", 12, ""},
            {"PINNO", 18, ""},          {"SITEBIZNO", 10, ""},     {"ADDINFO1", 16, ""},
            {"ADDINFO2", 32, ""},       {"ADDINFO3", 128, ""},     {"CR", 1, "\r"}};
}

std::vector<Field> PointRequest(const std::string& msgNo)
{
    return {{"MSGTYPE", 4, "3011"},     {"TID", 10, kTid},         {"MSGNO", 12, msgNo},
            {"TRANSTIME", 12, "261215120000"}, {"WCC", 1, ""},    {"TRACK2DATA", 100, ""},
            {"TRANTYPE", 2, "01"},       {"AMOUNT", 9, "000012000"}, {"USEPOINT", 9, "000000700"},
            {"POINTTYPE", 2, ""},        {"TERMINALKBN", 2, "01"},  {"TRANSDATE", 6, ""},
            {"AUTHORITY", 12, ""},       {"PINNO", 18, ""},         {"SITEBIZNO", 10, ""},
            {"ADDINFO1", 16, ""},        {"ADDINFO2", 32, ""},      {"ADDINFO3", 128, ""},
            {"CR", 1, "\r"}};
}

// What each road's approved answer is: its length, code and where its TRACK2DATA is masked.
struct AnswerShape
{
    std::string code;
    size_t length;
    size_t maskAt;
};

class CashRoadTest : public ::testing::Test
{
protected:
    // The server, the certified reader (this card) in slot 1, the main pad (this text for B3) in
    // slot 2, and the relay.
    void StartAll(const QStringList& readerOptions, const QStringList& padOptions)
    {
        const std::string root = qx::test::Root();
        m_fepRecord = root + "/fep.txt";
        m_readerRecord = root + "/reader.txt";
        m_padRecord = root + "/pad.txt";
        const int port = StartFep(m_fep, m_fepRecord, {});
        ASSERT_GT(port, 0) << m_fep.FirstLine();
        ASSERT_TRUE(StartDevice(m_reader, "reader", kReaderCom,
                                QStringList{"--record", QString::fromStdString(m_readerRecord)} + readerOptions))
            << m_reader.FirstLine();
        ASSERT_TRUE(StartDevice(m_pad, "pad", kPadCom,
                                QStringList{"--record", QString::fromStdString(m_padRecord)} + padOptions))
            << m_pad.FirstLine();
        InstallServerAndReader(static_cast<DWORD>(port), kReaderCom);
        InstallMainPad(kPadCom);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        m_broker = std::make_unique<Broker>();
        ASSERT_TRUE(m_broker->WaitReady());
        ASSERT_TRUE(WaitChainDone());
    }

    // The relay again with HTTP on a free port (with HTTP on it refuses the command block).
    void RestartWithHttp()
    {
        ASSERT_EQ(m_broker->Terminate(), 0);
        m_broker.reset();
        std::string caFile;
        ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(false, caFile));
        m_broker = std::make_unique<Broker>();
        ASSERT_TRUE(m_broker->WaitReady());
        m_httpPort = WaitListening("http://127.0.0.1:");
        ASSERT_GT(m_httpPort, 0) << "no listening address in the log";
    }

    // The request by the command block: approved, the POS's MSGNO, the mask.
    void ExpectPosApproved(const std::vector<Field>& request, const std::string& msgNo, const AnswerShape& shape)
    {
        const PosRun run = SendFile(Telegram(request));
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
        const std::string answer = AnswerBytes(run.out);
        ASSERT_EQ(answer.size(), shape.length) << run.out;
        EXPECT_EQ(answer.substr(0, 4), shape.code);
        EXPECT_EQ(answer.substr(14, 12), msgNo);
        EXPECT_EQ(answer.substr(96, 4), "0000");
        EXPECT_EQ(answer.substr(shape.maskAt, 9), std::string(9, '*'));
        EXPECT_EQ(answer.back(), '\r');
    }

    // The same request as JSON by curl: the strict parser's members.
    void ExpectHttpApproved(const std::vector<Field>& request, const std::string& msgNo, const AnswerShape& shape)
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(m_httpPort) + "/VelaBroker/Auth";
        const HttpResult result = PostUntilIdle(url, JsonBody(request));
        EXPECT_EQ(result.curlExit, 0);
        EXPECT_EQ(result.status, 200);
        const JsonMembers json = qx::test::StrictJsonObject(result.body);
        ASSERT_TRUE(json.ok) << json.error << "\n" << result.body;
        EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << result.body;
        EXPECT_EQ(json.Value("MSGTYPE"), shape.code);
        EXPECT_EQ(json.Value("MSGNO"), msgNo);
        EXPECT_EQ(json.Value("REPLY"), "0000");
        EXPECT_EQ(json.Value("TRACK2DATA").substr(8, 9), std::string(9, '*')) << result.body;
        EXPECT_EQ(json.Value("CR"), "\r");
    }

    // Both channels' approvals reached the server; the device simulators end and write their records.
    std::vector<FepRecord> Finish(size_t approvals)
    {
        std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, approvals);
        EXPECT_EQ(m_broker->Terminate(), 0);
        EXPECT_TRUE(m_reader.Stop());
        EXPECT_TRUE(m_pad.Stop());
        return received;
    }

    SimProcess m_fep;
    SimProcess m_reader;
    SimProcess m_pad;
    std::unique_ptr<Broker> m_broker;
    int m_httpPort = 0;
    std::string m_fepRecord;
    std::string m_readerRecord;
    std::string m_padRecord;
};

} // namespace

TEST_F(CashRoadTest, KeyedCashReceiptIsEncryptedAndApproved)
{
    ASSERT_NO_FATAL_FAILURE(StartAll({"--card", "none"}, {}));
    const AnswerShape shape{"5010", 640, 459};
    ASSERT_NO_FATAL_FAILURE(ExpectPosApproved(CashRequest("POS000000201"), "POS000000201", shape));
    ASSERT_NO_FATAL_FAILURE(RestartWithHttp());
    ASSERT_NO_FATAL_FAILURE(ExpectHttpApproved(CashRequest("POS000000202"), "POS000000202", shape));
    const std::vector<FepRecord> received = Finish(2);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"5010", "5010"}));
    for (const FepRecord& r : received) {
        ASSERT_EQ(r.telegram.size(), 440u);
        EXPECT_EQ(r.telegram[96], 'K');
        // the reader's encryption of the 12 characters: 24, never the number itself
        EXPECT_EQ(r.telegram.substr(97, 2), "24") << r.telegram;
        EXPECT_EQ(r.telegram.find("01012345678=", 97), std::string::npos) << "the keyed number went in the clear";
    }
    // the number was encrypted on the reader, once per request; no card was read
    const std::vector<std::string> reader = ReadHostFrames(m_readerRecord);
    EXPECT_EQ(CountCommand(reader, "\xE0\x02\x01"), 2);
    EXPECT_EQ(CountCommand(reader, "\xE0\x04\x01"), 0);
}

TEST_F(CashRoadTest, MembershipCardReadOnTheReaderIsApproved)
{
    ASSERT_NO_FATAL_FAILURE(StartAll({"--card", "stripe"}, {}));
    const AnswerShape shape{"4010", 659, 478};
    ASSERT_NO_FATAL_FAILURE(ExpectPosApproved(MemberRequest("POS000000301"), "POS000000301", shape));
    ASSERT_NO_FATAL_FAILURE(RestartWithHttp());
    ASSERT_NO_FATAL_FAILURE(ExpectHttpApproved(MemberRequest("POS000000302"), "POS000000302", shape));
    const std::vector<FepRecord> received = Finish(2);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"4010", "4010"}));
    for (const FepRecord& r : received) {
        ASSERT_EQ(r.telegram.size(), 429u);
        EXPECT_EQ(r.telegram[96], 'S');
    }
    const std::vector<std::string> reader = ReadHostFrames(m_readerRecord);
    EXPECT_EQ(CountCommand(reader, "\xE0\x04\x01"), 2);
    EXPECT_EQ(CountCommand(reader, "\xE0\x02\x01"), 0) << "a read card is not encrypted again";
    EXPECT_EQ(ReadHostFrames(m_padRecord).size(), 0u) << "membership never asks the pad";
}

TEST_F(CashRoadTest, PointUseAsksThePinOnThePad)
{
    ASSERT_NO_FATAL_FAILURE(StartAll({"--card", "stripe"}, {"--text", "86428642"}));
    const AnswerShape shape{"3011", 668, 487};
    ASSERT_NO_FATAL_FAILURE(ExpectPosApproved(PointRequest("POS000000401"), "POS000000401", shape));
    ASSERT_NO_FATAL_FAILURE(RestartWithHttp());
    ASSERT_NO_FATAL_FAILURE(ExpectHttpApproved(PointRequest("POS000000402"), "POS000000402", shape));
    const std::vector<FepRecord> received = Finish(2);
    ASSERT_EQ(Codes(received), (std::vector<std::string>{"3011", "3011"}));
    for (const FepRecord& r : received) {
        ASSERT_EQ(r.telegram.size(), 444u);
        EXPECT_EQ(r.telegram.substr(239, 18), "0086428642" + std::string(8, ' '));
    }
    const std::vector<std::string> pad = ReadHostFrames(m_padRecord);
    EXPECT_EQ(CountCommand(pad, "\xA3"), 2);
    const std::string log = TodaysLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find("86428642"), std::string::npos) << "the point PIN is in the log";
}
