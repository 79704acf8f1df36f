/*
 * Tests the anti-cancel helpers directly against the POS info table and the registry.
 * GetAntiCancelChk picks the 16-character POS number from three sources: the registry default, the
 * request's own field, or the table entry for the terminal id. The choice depends on ANTICANKIND,
 * the payment variant, an "AFS" marker and whether the terminal is registered. SetOpenTrReg stores
 * an opening answer's number into the table, by the answer's terminal id. The last test runs
 * OnMsgOpenTrReq as the first step of a small job and compares the 8072 telegram with a golden
 * text. It also checks that the job moves on to its second step with the new number.
 */
#include "relay/jobs/AntiCancel.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/PosInfoTable.h"
#include "relay/jobs/JobBase.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using jobtest::kMac;
using jobtest::kTid;
using jobtest::Pad;
using jobtest::Record;

namespace {

// Three distinct numbers, so each check shows which source the number came from.
const std::string kRequestNumber = "REQUESTNUMBER016";
const std::string kTableNumber = "TABLENUMBER00016";
const std::string kDefaultNumber = "DEFAULTNUMBER016";

// A request of `length` characters with the terminal id, the number at posSerialAt and the
// reserved field at reservedAt beginning with `marker`; CR last.
std::string Request(int length, int posSerialAt, int reservedAt, const std::string& marker)
{
    // Fills the whole request with '0'. It then places the job code, the 10-character terminal id
    // at 4, the number at posSerialAt and the 3-character marker at reservedAt. For example, a
    // credit request is 517 long, with the number at 275 and the marker at 451.
    std::string r(static_cast<size_t>(length), '0');
    r.replace(0, 4, "1010");
    r.replace(4, 10, kTid);
    r.replace(static_cast<size_t>(posSerialAt), 16, kRequestNumber);
    r.replace(static_cast<size_t>(reservedAt), 3, marker);
    r.back() = '\r';
    return r;
}

class AntiCancelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts with an empty table and anti-cancel turned on. TearDown turns it off
        // again for later tests.
        BlankPosInfoTable();
        EnvRegConfig.ANTICANKIND = 1;
    }
    void TearDown() override { EnvRegConfig.ANTICANKIND = 0; }
};

// One GetAntiCancelChk case. antiCanKind goes into the configuration. defaultSet chooses between a
// 16-character default number and a short one. afs writes "AFS" or "XXX" as the marker, and
// registered adds a table entry for the terminal id. result is the expected return: 1 means a
// number was chosen, 0 means the terminal is unregistered, and -1 means there is no usable
// default.
struct ChkRow
{
    const char* name;
    const AntiCancelVariant* variant;
    int length, posSerialAt, reservedAt; // the request's layout
    int antiCanKind;
    bool defaultSet;
    bool afs;
    bool registered;
    int result;
    std::string number; // what the work record then holds (blank: untouched)
};

TEST_F(AntiCancelTest, GetAntiCancelChkChoosesTheNumber)
{
    const ChkRow rows[] = {
        {"OffSendsDefault", &kAntiCancelCredit, 517, 275, 451, 0, true, true, true, 1, kDefaultNumber},
        {"OffWithoutDefaultFails", &kAntiCancelCredit, 517, 275, 451, 0, false, false, true, -1, Pad("", 16)},
        {"AfsBeatsTable", &kAntiCancelCredit, 517, 275, 451, 1, true, true, true, 1, kRequestNumber},
        {"TableWithoutAfs", &kAntiCancelCredit, 517, 275, 451, 1, true, false, true, 1, kTableNumber},
        {"UnregisteredNeedsOpening", &kAntiCancelCredit, 517, 275, 451, 1, true, false, false, 0, Pad("", 16)},
        {"UPayAfsAtItsOffsets", &kAntiCancelUPayQR, 1442, 1200, 1376, 1, true, true, true, 1, kRequestNumber},
        {"LPayIgnoresAfs", &kAntiCancelLPay, 457, 275, 300, 1, true, true, true, 1, kTableNumber},
        {"SSGPayUnregistered", &kAntiCancelSSGPay, 625, 275, 451, 1, true, true, false, 0, Pad("", 16)},
    };
    for (const ChkRow& row : rows) {
        SCOPED_TRACE(row.name);
        BlankPosInfoTable();
        EnvRegConfig.ANTICANKIND = row.antiCanKind;
        // "SHORT" has only 5 characters. The rows expect it to count as no default, so off mode
        // returns -1.
        const std::string def = row.defaultSet ? kDefaultNumber : "SHORT";
        GFSetRegString(REG_SZ, kRegKeyInfo, "DEFAULTPOSUNIQUENO", def.c_str(), static_cast<int>(def.size()), 1);
        if (row.registered) {
            ASSERT_GE(AddPosInfoEntry(kTid.c_str(), kTableNumber.c_str(), Pad(kMac, 42).c_str(), "1"), 0);
        }
        const std::string request = Request(row.length, row.posSerialAt, row.reservedAt, row.afs ? "AFS" : "XXX");

        // The number buffer is preset to 16 blanks. A row whose result leaves it untouched
        // therefore compares equal to Pad("", 16).
        char number[17];
        std::memset(number, ' ', 16);
        number[16] = '\0';
        char record[70] = {};
        EXPECT_EQ(GetAntiCancelChk(*row.variant, request.data(), row.length, number, record), row.result);
        EXPECT_EQ(std::string(number, 16), row.number);
        if (row.result == -1) {
            EXPECT_EQ(std::string(record, 69), Record("8211", "[부정취소 방지] 기본 POS 고유번호 설정 오류"_cp.str()));
        }
    }
}

// OpenTrAnswer with the fields the registration reads.
std::string OpenAnswer(const std::string& code, const std::string& tid, const std::string& number)
{
    // Builds the opening answer. The head is padded to 96, followed by the code at 96, the message
    // at 100, the number at 136, a 10-digit field, a 42-character device number at 162 and the
    // option at 204. A date, 512 blanks and CR come last.
    std::string a = "8072" + tid + "SRV000000001";
    a.resize(96, ' ');
    a += code + Pad("MSG", 36) + number + "2148612345" + Pad("SERVER-DEVICE", 42) + "2" + "20250102" + Pad("", 512) +
         "\r";
    return a;
}

TEST_F(AntiCancelTest, SetOpenTrRegStoresByTheAnswersTerminalId)
{
    // The return value is the table index, so the two entries land at 0 and 1.
    ASSERT_EQ(AddPosInfoEntry("1111111111", "OLDNUMBER0000001", Pad("", 42).c_str(), "1"), 0);
    ASSERT_EQ(AddPosInfoEntry("2222222222", "OLDNUMBER0000002", Pad("", 42).c_str(), "1"), 1);
    SavePosInfoTable();
    char number[16];
    char record[70] = {};

    // a known terminal id is updated in place
    ASSERT_EQ(SetOpenTrReg(OpenAnswer("0000", "2222222222", "NEWNUMBER0000002").data(), number, record), 1);
    EXPECT_EQ(std::string(number, 16), "NEWNUMBER0000002");
    EXPECT_EQ(std::string(PosInfoTable[1].PosUniqueNo, 16), "NEWNUMBER0000002");
    EXPECT_EQ(std::string(PosInfoTable[1].PosDeviceNo, 42), Pad("SERVER-DEVICE", 42));
    // The option character of the answer replaces the stored "1".
    EXPECT_EQ(PosInfoTable[1].Option[0], '2');
    EXPECT_EQ(std::string(PosInfoTable[0].PosUniqueNo, 16), "OLDNUMBER0000001");

    // a new one is added, and the table is saved
    ASSERT_EQ(SetOpenTrReg(OpenAnswer("0000", "3333333333", "NEWNUMBER0000003").data(), number, record), 1);
    EXPECT_EQ(std::string(PosInfoTable[2].TerminalId, 10), "3333333333");
    // A new terminal id is appended at index 2, and POSCOUNT in the registry goes to 3. This shows
    // the table was saved.
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 3u);

    // a refusal stores nothing and is answered with the registration's own code
    std::memset(number, '-', sizeof number);
    // The number is preset to '-'. This shows that a refused answer leaves it unchanged, alongside
    // the 8211 record and the unchanged count.
    EXPECT_EQ(SetOpenTrReg(OpenAnswer("7001", "4444444444", "NEWNUMBER0000004").data(), number, record), 0);
    EXPECT_EQ(std::string(record, 69), Record("8211", "[부정취소 방지] 해당 TID의 POS 고유번호 응답 실패"_cp.str()));
    EXPECT_EQ(std::string(number, 16), std::string(16, '-'));
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 3u);
}

TEST_F(AntiCancelTest, FullTableStillAnswersWithTheNumber)
{
    for (int i = 0; i < kPosInfoCount; ++i) {
        char tid[11];
        std::snprintf(tid, sizeof tid, "%010d", i);
        // Fills all kPosInfoCount slots. AddPosInfoEntry returns each entry's index in turn.
        ASSERT_EQ(AddPosInfoEntry(tid, "OLDNUMBER0000000", Pad("", 42).c_str(), "1"), i);
    }
    char number[16];
    char record[70] = {};
    EXPECT_EQ(SetOpenTrReg(OpenAnswer("0000", "9999999999", "NEWNUMBER0000009").data(), number, record), 1);
    EXPECT_EQ(std::string(number, 16), "NEWNUMBER0000009");
    char found[16];
    // The caller still gets the new number, but the full table has no room for the terminal id.
    EXPECT_LT(FindPosInfoByTid("9999999999", found), 0);
}

// A payment-like job whose first step is the opening exchange.
class OpeningJob : public CJobBase
{
public:
    // A minimal job with two steps. Step 0x431 runs the opening exchange for the credit variant.
    // Step 0x432 only records that it was reached, which proves the opening step handed control
    // on.
    explicit OpeningJob(HWND owner) : CJobBase(owner, Config())
    {
        MapMessage(0x431, [this](WPARAM, LPARAM) {
            OnMsgOpenTrReq(*this, kAntiCancelCredit, 1);
            return LRESULT{0};
        });
        MapMessage(0x432, [this](WPARAM, LPARAM) {
            m_secondStep = true;
            return LRESULT{0};
        });
    }
    std::string Number() { return std::string(WorkRecord(), 16); }
    bool m_secondStep = false;

protected:
    // The job begins at step 1, which is the opening exchange.
    void BeginSteps() override { MsgCheckSend(1); }

private:
    static const JobClassConfig& Config()
    {
        static const UINT steps[2] = {0x431, 0x432};
        // Step 1 is followed by step 2, and step 2 lists 0 as its successor. NeedsDeadline is set,
        // so the test supplies m_pDeadline.
        static const int successors[2] = {2, 0};
        static const JobClassConfig config = [] {
            JobClassConfig c;
            c.ClassName = "COpeningJob";
            c.JobCode = 1003;
            c.StepCount = 2;
            c.StepMessages = steps;
            c.Successors = successors;
            c.NeedsDeadline = true;
            return c;
        }();
        return config;
    }
};

TEST_F(AntiCancelTest, OpeningStepSendsTheGoldenTelegramAndAdvances)
{
    qx::sim::ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start(0));
    std::snprintf(EnvRegConfig.SERVER_IP, sizeof EnvRegConfig.SERVER_IP, "127.0.0.1");
    EnvRegConfig.SERVER_PORT = sim.Port();
    std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%s", kMac.c_str());
    qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
    // With counter 7, the telegram's unique number is QXTEST000007.
    GFSetTransUniqueState("QXTEST", 7);
    qx::sim::FepScript script;
    script.body = OpenAnswer("0000", kTid, "OPENEDNUMBER0016");
    sim.SetAnswer("8072", script);

    // PosCreditRequest: RESERVED at 451, SIGNKBN, CR at 516
    std::string request = Request(517, 275, 451, "XXX");
    // Writes letters into positions 451 to 515. The telegram must then carry the request from 451
    // through its CR at 516, 66 characters, padded to 512.
    std::string tail;
    for (int i = 451; i < 516; ++i)
        tail += static_cast<char>('a' + i % 26);
    request.replace(451, 65, tail);
    char requestBuffer[kJobAnswerSize] = {};
    std::memcpy(requestBuffer, request.data(), request.size());
    char response[kJobAnswerSize] = {};
    char deadline[] = "20991231235959";

    jobtest::RecordingOwner owner;
    OpeningJob job(owner.GetSafeHwnd());
    job.InitVar();
    job.m_pReqMsg = requestBuffer;
    job.m_nReqLen = static_cast<int>(request.size());
    job.m_pResMsg = response;
    job.m_pDeadline = deadline;
    job.PostMessage(WM_DLG_JOB_START, 0, 0);
    // Stops on either outcome: reaching the second step means success, and a result posted to the
    // owner means the job ended early. The response record is printed if the wait fails.
    ASSERT_TRUE(qx::test::PumpUntil([&] { return job.m_secondStep || !owner.m_results.empty(); }, 30000))
        << std::string(response, 69);
    ASSERT_TRUE(job.m_secondStep) << std::string(response, 69);
    EXPECT_EQ(job.Number(), "OPENEDNUMBER0016");

    // The fixed clock 2025-01-02 03:04:05 appears as "250102030405" and "20250102". The MAC
    // address is padded to 42, and the request tail is padded to 512.
    const std::string golden = "8072" + kTid + "QXTEST000007" + Pad("", 36) + "QXVELABROKER2107" + "250102030405" +
                               "     " + "R" + Pad("", 10) + Pad(kMac, 42) + "20250102" + Pad(tail + "\r", 512) + "\r";
    const auto received = sim.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].telegram, golden);
    char found[16];
    // The opened number was also added to the table under the request's terminal id.
    EXPECT_GE(FindPosInfoByTid(kTid.c_str(), found), 0);
    qx::ResetClock();
}

} // namespace
