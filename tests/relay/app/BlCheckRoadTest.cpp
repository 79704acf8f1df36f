// The card BL check end to end with every party a process of its own: QXVelaBroker, the POS side
// as qxpos (command block) or curl (HTTPS), and qxsim as the approval server and the certified IC
// reader on COM1. A keyed number is checked through the command block, a read card through
// /VelaBroker/Auth; in kiosk mode the relay refuses the check.
#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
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

// Registry key of reader slot 1; the kiosk test writes its KIOSK value here before the relay
// starts.
const char* const kDevice1 = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1";
// BLCheckTelegram and the answer, as far as the road reads them.
constexpr size_t kTelegramWidth = 555;
// Offsets into the 1070 telegram the server receives: the entry kind ('K' for a keyed number, 'I'
// for a read card in these tests) and EMV_FCDO.
constexpr size_t kEntryKindAt = 96;
constexpr size_t kEmvFcdoAt = 259;
// Offsets into the relay's 1115-character answer; MSGNO at 14 matches its place in the request,
// after MSGTYPE (4) and TID (10).
constexpr size_t kAnswerWidth = 1115;
constexpr size_t kMsgNoAt = 14;
constexpr size_t kReplyAt = 96;
constexpr size_t kMaskAt = 532;

// The POS's BL check request (517 characters) in the order of its layout.
std::vector<Field> BlCheckRequest(const std::string& msgNo, const std::string& wcc, const std::string& track2)
{
    // The widths add up to 517; MSGNO starts at 14 and TRACK2DATA at 39. The request sends
    // EMV_FCDO "Y01", yet ExpectOneTelegram wants "N  " in what reaches the server.
    return {{"MSGTYPE", 4, "1070"},   {"TID", 10, kTid},
            {"MSGNO", 12, msgNo},     {"TRANSTIME", 12, "261215120000"},
            {"WCC", 1, wcc},          {"TRACK2DATA", 100, track2},
            {"INSTALLMENT", 2, "00"}, {"AMOUNT", 9, "000010000"},
            {"TAX", 9, "000000000"},  {"SERVICE", 9, "000000000"},
            {"CURRENCY", 3, "410"},   {"TRANSDATE", 6, ""},
            {"AUTHORITY", 12, ""},    {"ORGAUTHNO", 12, ""},
            {"EMV_FCDO", 3, "Y01"},   {"MEDIACODE", 2, ""},
            {"SERVICECODE", 8, ""},   {"NOTAX", 9, "000000000"},
            {"PINNO", 18, ""},        {"OILINFO", 24, ""},
            {"SITEBIZNO", 10, ""},    {"POSSERIALNO", 16, ""},
            {"ADDINFO1", 32, ""},     {"ADDINFO2", 128, ""},
            {"RESERVED", 64, ""},     {"SIGNKBN", 1, ""},
            {"CR", 1, "\r"}};
}

// Owns the approval-server and reader simulators and the file where the server simulator records
// each telegram it receives.
class BlCheckRoadTest : public ::testing::Test
{
protected:
    // Must run before a Broker is constructed, since it writes the settings that point the relay
    // at the simulators. Its ASSERTs only leave this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void StartSimulators(const QStringList& readerOptions)
    {
        const std::string root = qx::test::Root();
        m_fepRecord = root + "/fep.txt";
        const int port = StartFep(m_fep, m_fepRecord, {});
        ASSERT_GT(port, 0) << m_fep.FirstLine();
        ASSERT_TRUE(StartDevice(m_reader, "reader", 1, readerOptions)) << m_reader.FirstLine();
        // The server simulator's port as found at start, with the reader in slot 1 on COM1.
        InstallServerAndReader(static_cast<DWORD>(port), 1);
    }

    // The one telegram the server got: 1070, 555 characters, no chip data.
    void ExpectOneTelegram(char entry)
    {
        const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 1);
        // Comparing the whole list of codes fails on any second telegram, not only a missing one.
        ASSERT_EQ(Codes(received), (std::vector<std::string>{"1070"}));
        const std::string& t = received[0].telegram;
        ASSERT_EQ(t.size(), kTelegramWidth);
        EXPECT_EQ(t[kEntryKindAt], entry);
        EXPECT_EQ(t.substr(kEmvFcdoAt, 3), "N  ");
        // Three 0x1C separator bytes at offset 509.
        EXPECT_EQ(t.substr(509, 3), "\x1C\x1C\x1C");
        EXPECT_EQ(t.back(), '\r');
    }

    SimProcess m_fep;
    SimProcess m_reader;
    std::string m_fepRecord;
};

} // namespace

TEST_F(BlCheckRoadTest, KeyedNumberByTheCommandBlock)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({}));
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    // Waits for the start-up chain so the request is not refused as busy.
    ASSERT_TRUE(WaitChainDone());
    const std::string msgNo = "POS000000201";
    // WCC "K" marks the number as keyed, so no card is read from the reader.
    const PosRun run = SendFile(Telegram(BlCheckRequest(msgNo, "K", "169410010000005678")));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
    const std::string answer = AnswerBytes(run.out);
    ASSERT_EQ(answer.size(), kAnswerWidth) << run.out;
    EXPECT_EQ(answer.substr(0, 4), "1070");
    EXPECT_EQ(answer.substr(kMsgNoAt, 12), msgNo);
    EXPECT_EQ(answer.substr(kReplyAt, 4), "0000");
    // The relay masks ten characters of the card number in its answer.
    EXPECT_EQ(answer.substr(kMaskAt, 10), std::string(10, '*'));
    ExpectOneTelegram('K');
    EXPECT_EQ(broker.Terminate(), 0);
}

TEST_F(BlCheckRoadTest, ReadCardFromABrowserPageOverHttps)
{
    // The simulated reader holds a chip card, so the number comes from the reader rather than the
    // request.
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--card", "chip"}));
    std::string caFile;
    ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(true, caFile));
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    const int port = WaitListening("https://127.0.0.1:");
    ASSERT_GT(port, 0) << "no listening address in the log";
    ASSERT_TRUE(WaitChainDone());
    const std::string msgNo = "POS000000202";
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/VelaBroker/Auth";
    // Posts again while the relay reports busy; curl trusts the test's own certificate through its
    // CA file.
    const HttpResult result =
        PostUntilIdle(url, JsonBody(BlCheckRequest(msgNo, "", "")), {"--cacert", QString::fromStdString(caFile)});
    EXPECT_EQ(result.curlExit, 0);
    EXPECT_EQ(result.status, 200);
    const JsonMembers json = qx::test::StrictJsonObject(result.body);
    ASSERT_TRUE(json.ok) << json.error << "\n" << result.body;
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << result.body;
    EXPECT_EQ(json.Value("MSGTYPE"), "1070");
    EXPECT_EQ(json.Value("MSGNO"), msgNo);
    EXPECT_EQ(json.Value("REPLY"), "0000");
    // Unlike the command-block answer, the JSON TRACK2DATA is masked from its seventh character.
    EXPECT_EQ(json.Value("TRACK2DATA").substr(6, 10), std::string(10, '*'));
    ExpectOneTelegram('I');
    EXPECT_EQ(broker.Terminate(), 0);
}

TEST_F(BlCheckRoadTest, KioskModeRefusesTheCheck)
{
    // the reader in slot 1 reports itself a kiosk reader at the start-up check
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--capability", "I00000C0K0"}));
    // The relay's own kiosk setting for slot 1, matching the reader's reported capability.
    GFSetRegString(REG_SZ, kDevice1, "KIOSK", "K", 1, 1);
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    ASSERT_TRUE(WaitChainDone());
    const PosRun run = SendFile(Telegram(BlCheckRequest("POS000000203", "K", "169410010000005678")));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: E")) << run.out;
    const std::string answer = AnswerBytes(run.out);
    // A refusal starts with error code 8204 in place of the message type.
    EXPECT_EQ(answer.substr(0, 4), "8204") << run.out;
    EXPECT_NE(answer.find("키오스크 B/L체크 미지원"_cp.str()), std::string::npos) << run.out;
    EXPECT_EQ(broker.Terminate(), 0);
    // The refusal happens in the relay: the server simulator recorded no telegram at all.
    EXPECT_TRUE(ReadFepRecord(m_fepRecord).empty());
}
