/*
 * Runs the etc authorisation job (check inquiry 6080, merchant inquiry 8071, site opening 8072)
 * through the job factory against the approval-server simulator on loopback. SetUp points the
 * server settings at the simulator, fixes the clock and the unique-number state, and fills two
 * reader slots, the second one certified. Run hands the request and answer buffers to a fresh job,
 * posts the start message, pumps until the owner records the result, then destroys the window.
 * Each test compares the telegram the simulator received with a golden one, and checks the POS's
 * answer, the POS info table and the refusals sent before the server.
 */
#include "relay/jobs/AuthEtcCls.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/PosInfoTable.h"
#include "relay/jobs/JobRegistry.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using jobtest::kHeadTime;
using jobtest::kMac;
using jobtest::kPosMsgNo;
using jobtest::kSerialNo;
using jobtest::kSwVersion;
using jobtest::kTid;
using jobtest::kUniqueNo;
using jobtest::Pad;
using jobtest::Record;
using jobtest::RecordingOwner;
using jobtest::SetSlot;
using jobtest::SlotSetup;
using qx::sim::ApprovalServerSim;
using qx::sim::FepScript;

namespace {

const std::string kPosTime = "250101120000";
// the certified reader of slot 2 as the head carries it
const std::string kCertNo = "####VELA-CERT-01";

// The head bytes 0 to 95 as the server must receive them.
std::string ExpectedHead(const std::string& code)
{
    // After the head fields come five blanks and 'R' at position 95, so the head is 96 characters.
    return code + kTid + kUniqueNo + kSwVersion + kSerialNo + kCertNo + "QXVELABROKER2107" + kHeadTime + "     " + "R";
}

std::string PosHead(const std::string& code)
{
    // The POS head is 38 characters: code, terminal id and MSGNO take 26 (the MSGNO is the 12 at
    // 14, which the answers overwrite), the time 12. This is why the golden rows take the request
    // from substr(38).
    return code + kTid + kPosMsgNo + kPosTime;
}

// POS requests from the field tables.
std::string CheckRequest()
{
    // CHKNO 16, CHKAMOUNT 9, CHKORGDATE 6, CHKPOS 6, ADDINFO1 16, CR
    return PosHead("6080") + "1111222233334444" + "000150000" + "241231" + "123456" + "ADDINFO-TEXT-16C" + "\r";
}

std::string MerchantRequest()
{
    // EQUIPKBN 1, SERIALCHK 1, BUSINESSNO 10, FILLER 16, CR
    return PosHead("8071") + "1" + "0" + "2148612345" + Pad("", 16) + "\r";
}

// The letters repeat every 26 characters, so a RESERVED field moved by one place no longer matches
// the golden telegram.
std::string ReservedText()
{
    std::string r;
    for (int i = 0; i < 512; ++i)
        r += static_cast<char>('A' + i % 26);
    return r;
}

// The golden 8072 row puts the MAC, padded to 42, where this request has the POS's device number.
std::string SiteStartRequest()
{
    // BUSINESSNO 10, POSDEVICENO 42 (the POS's own, which the telegram does not use), SITESTARTDAY 8, RESERVED 512
    return PosHead("8072") + "2148612345" + Pad("DEVICE-OF-THE-POS", 42) + "20241130" + ReservedText() + "\r";
}

// OpenTrAnswer, 726 characters.
std::string OpenTrAnswer(const std::string& tid, const std::string& number)
{
    std::string a = "8072" + tid + "SRV000000001";
    a.resize(96, ' ');
    // The total is 96 + 4 + 36 + 16 + 10 + 42 + 1 + 8 + 512 + 1 = 726. The 16-character number
    // starts at 136 and the terminal id is the one registered.
    a += "0000" + Pad("OK", 36) + number + "2148612345" + Pad(kMac, 42) + "1" + "20250102" + Pad("", 512) + "\r";
    return a;
}

class AuthEtcClsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start(0));
        std::snprintf(EnvRegConfig.SERVER_IP, sizeof EnvRegConfig.SERVER_IP, "127.0.0.1");
        EnvRegConfig.SERVER_PORT = m_sim.Port();
        std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%s", kMac.c_str());
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        GFSetTransUniqueState("QXTEST", 123);
        // Slot 1 is a plain reader and slot 2 is the certified one, whose certificate, version and
        // serial number fill the head.
        SetSlot(1, SlotSetup{.Port = 5, .Letters = "000S000"});
        SetSlot(2, SlotSetup{.Port = 6,
                             .Letters = "I000CE0",
                             .CertNo = kCertNo.c_str(),
                             .SwVersion = kSwVersion.c_str(),
                             .SerialNo = kSerialNo.c_str()});
        BlankPosInfoTable();
        RegisterJobClasses();
    }

    void TearDown() override
    {
        qx::ResetClock();
        // The slots are global state shared by every test, so all three are blanked.
        for (int slot = 1; slot <= 3; ++slot)
            SetSlot(slot, SlotSetup{});
        SetJobFactory({});
    }

    // Runs one job as the main window does (through the factory); the result message it posted.
    RecordingOwner::Result Run(int kind, const std::string& request, int fromDialog = 0, bool response = true)
    {
        std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::AuthEtc, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        if (!job)
            return {};
        // InitVar clears m_nFromDialog, as the last test shows, so it must run before the fields
        // below are set or the dialog flag would be lost.
        job->InitVar();
        std::memset(m_request, 0, sizeof m_request);
        std::memcpy(m_request, request.data(), request.size());
        std::memset(m_response, 0, sizeof m_response);
        job->m_pReqMsg = m_request;
        job->m_nReqLen = static_cast<int>(request.size());
        // Passing false leaves the job with no answer buffer, for the test that expects a failure
        // with nothing written.
        job->m_pResMsg = response ? m_response : nullptr;
        job->m_nKind = kind;
        job->m_nFromDialog = fromDialog;
        // Clearing the results makes m_results[0] this job's own message rather than an earlier
        // run's.
        m_owner.m_results.clear();
        job->PostMessage(WM_DLG_JOB_START, 0, 0);
        EXPECT_TRUE(qx::test::PumpUntil([&] { return !m_owner.m_results.empty(); }, 30000));
        // The answer length is read while the job still exists, because DestroyWindow ends it.
        m_response_len = job->m_nResLen;
        job->DestroyWindow();
        return m_owner.m_results.empty() ? RecordingOwner::Result{} : m_owner.m_results[0];
    }

    std::string Response() const { return std::string(m_response, static_cast<size_t>(m_response_len)); }

    ApprovalServerSim m_sim;
    RecordingOwner m_owner;
    char m_request[kJobAnswerSize];
    char m_response[kJobAnswerSize];
    int m_response_len = 0;
};

struct GoldenRow
{
    const char* name;
    int kind;
    int jobCode;
    std::string (*request)();
    std::string (*telegram)();
};

// Kinds 1, 2 and 3 answer with job codes 1008, 1009 and 1013.
const GoldenRow kGoldenRows[] = {
    {"Check6080", 1, 1008, CheckRequest, [] { return ExpectedHead("6080") + CheckRequest().substr(38); }},
    {"Merchant8071", 2, 1009, MerchantRequest, [] { return ExpectedHead("8071") + MerchantRequest().substr(38); }},
    {"SiteStart8072", 3, 1013, SiteStartRequest,
     [] { return ExpectedHead("8072") + "2148612345" + Pad(kMac, 42) + "20241130" + ReservedText() + "\r"; }},
};

TEST_F(AuthEtcClsTest, SendsTheGoldenTelegramAndAnswersWithThePosMsgNo)
{
    for (const GoldenRow& row : kGoldenRows) {
        SCOPED_TRACE(row.name);
        // The unique state is reset for each row, so every row's head carries the same unique
        // number.
        GFSetTransUniqueState("QXTEST", 123);
        const size_t before = m_sim.Received().size();
        const RecordingOwner::Result result = Run(row.kind, row.request());
        EXPECT_EQ(result.Msg, WM_DLG_CLASS_AUTH_RES);
        EXPECT_EQ(result.JobCode, static_cast<WPARAM>(row.jobCode));
        EXPECT_EQ(result.Ok, 1) << Response();

        const auto received = m_sim.Received();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_TRUE(received.back().frameOk) << received.back().frameError;
        const std::string golden = row.telegram();
        EXPECT_EQ(received.back().telegram, golden);

        // the simulator's answer echoes our unique number; the POS gets its own back
        std::string answer = qx::sim::DefaultAnswer(golden);
        // Characters 14 to 25 of the answer hold the unique number; the POS must see its own MSGNO
        // there instead.
        answer.replace(14, 12, kPosMsgNo);
        EXPECT_EQ(Response(), answer);
    }
}

TEST_F(AuthEtcClsTest, HeadIsBlankWithoutCertifiedReader)
{
    SetSlot(2, SlotSetup{.Port = 6, .Letters = "I000000"});
    ASSERT_EQ(Run(1, CheckRequest()).Ok, 1);
    const auto received = m_sim.Received();
    ASSERT_EQ(received.size(), 1u);
    // Without a certified reader, the 36 characters after the 26 of code, terminal id and unique
    // number go blank, and the broker id follows them.
    EXPECT_EQ(received[0].telegram.substr(26, 52), Pad("", 36) + "QXVELABROKER2107");
}

TEST_F(AuthEtcClsTest, PosOpeningRegistersTheAnswersTerminalId)
{
    // the answer names another terminal id than the request: that one is stored
    FepScript script;
    // The terminal id differs from the request's kTid, and the checks at 775 and 777 show that the
    // answer's id is the one stored.
    script.body = OpenTrAnswer("9876543210", "PNO0123456789ABC");
    m_sim.SetAnswer("8072", script);

    const RecordingOwner::Result result = Run(3, SiteStartRequest());
    ASSERT_EQ(result.Ok, 1) << Response();
    std::string expected = script.body;
    expected.replace(14, 12, kPosMsgNo);
    EXPECT_EQ(Response(), expected);

    char number[17] = {};
    EXPECT_GE(FindPosInfoByTid("9876543210", number), 0);
    EXPECT_EQ(std::string(number, 16), "PNO0123456789ABC");
    EXPECT_LT(FindPosInfoByTid(kTid.c_str(), number), 0);
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 1u);
}

// A "0000" answer cut before its registration fields is passed on but never stored.
TEST_F(AuthEtcClsTest, ShortOpeningAnswerIsNotRegistered)
{
    FepScript script;
    // Cutting at 180 falls inside the MAC field (136 + 16 + 10 = 162), so the POS still gets all
    // 181 characters but nothing is registered.
    script.body = OpenTrAnswer("9876543210", "PNO0123456789ABC").substr(0, 180) + "\r";
    m_sim.SetAnswer("8072", script);

    ASSERT_EQ(Run(3, SiteStartRequest()).Ok, 1) << Response();
    EXPECT_EQ(m_response_len, 181);
    char number[17] = {};
    EXPECT_LT(FindPosInfoByTid("9876543210", number), 0);
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 0u);
}

TEST_F(AuthEtcClsTest, PosOpeningFromTheDialogNeitherLimitsNorRegisters)
{
    // A count of 26 is above the limit of 25 that refuses the POS's own opening. Coming from the
    // dialog, the job still sends the request and the count stays 26.
    GFSetRegDword(REG_DWORD, kRegKeyPosInfo, "POSCOUNT", 26, 1);
    FepScript script;
    script.body = OpenTrAnswer(kTid, "PNO0123456789ABC");
    m_sim.SetAnswer("8072", script);

    ASSERT_EQ(Run(3, SiteStartRequest(), 1).Ok, 1) << Response();
    EXPECT_EQ(m_sim.Received().size(), 1u);
    char number[17] = {};
    EXPECT_LT(FindPosInfoByTid(kTid.c_str(), number), 0);
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 26u);
}

TEST_F(AuthEtcClsTest, ServerRefusalReachesThePosAsTheServersRecord)
{
    const std::string message = "REFUSED BY THE APPROVAL SERVER 36CH";
    std::string body = PosHead("6080");
    body.resize(96, ' ');
    // The answer is the 96-character head, the refusal code, the 36-character message and 71
    // blanks, then the CR.
    body += "8888" + Pad(message, 36) + Pad("", 71) + "\r";
    FepScript script;
    script.body = body;
    m_sim.SetAnswer("6080", script);

    const RecordingOwner::Result result = Run(1, CheckRequest());
    EXPECT_EQ(result.JobCode, 1008u);
    EXPECT_EQ(result.Ok, 0);
    EXPECT_EQ(Response(), Record("8888", Pad(message, 36)));
}

struct RefusalRow
{
    const char* name;
    int kind;
    std::string request;
    DWORD posCount;
    const char* code;
    std::string text;
};

TEST_F(AuthEtcClsTest, RefusalsBeforeTheServer)
{
    std::string noCr = CheckRequest();
    // Replacing the final CR with a blank makes the job's frame check refuse the request with
    // 8202.
    noCr.back() = ' ';
    const RefusalRow rows[] = {
        {"KindZero", 0, CheckRequest(), 0, "8204", "CAuthEtcCls 송신 요청 구분 오류"_cp.str()},
        {"KindFour", 4, CheckRequest(), 0, "8204", "CAuthEtcCls 송신 요청 구분 오류"_cp.str()},
        {"MissingCr", 1, noCr, 0, "8202", "송/수신 전문 체크 오류"_cp.str()},
        {"PosCountOver25", 3, SiteStartRequest(), 26, "8211", "[부정취소 방지] 개시거래 한도 25개 초과 오류"_cp.str()},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the opening row sets a count (26) above its limit; the other rows are refused
        // before the count matters.
        GFSetRegDword(REG_DWORD, kRegKeyPosInfo, "POSCOUNT", row.posCount, 1);
        const RecordingOwner::Result result = Run(row.kind, row.request);
        EXPECT_EQ(result.Msg, WM_DLG_CLASS_AUTH_RES);
        EXPECT_EQ(result.Ok, 0);
        EXPECT_EQ(Response(), Record(row.code, row.text));
    }
    // None of the four refusals may reach the server.
    EXPECT_TRUE(m_sim.Received().empty());
}

TEST_F(AuthEtcClsTest, MissingResponseBufferFailsWithoutWriting)
{
    const RecordingOwner::Result result = Run(1, CheckRequest(), 0, false);
    EXPECT_EQ(result.Ok, 0);
    EXPECT_EQ(m_response_len, 0);
    EXPECT_EQ(m_response[0], '\0');
    EXPECT_TRUE(m_sim.Received().empty());
}

TEST_F(AuthEtcClsTest, KindSurvivesTheResetButTheDialogFlagDoesNot)
{
    // The job is built directly here, without the factory, because only InitVar's effect on the
    // two fields is checked.
    CAuthEtcCls job(m_owner.GetSafeHwnd());
    job.m_nKind = 2;
    job.m_nFromDialog = 1;
    job.InitVar();
    EXPECT_EQ(job.m_nKind, 2);
    EXPECT_EQ(job.m_nFromDialog, 0);
}

} // namespace
