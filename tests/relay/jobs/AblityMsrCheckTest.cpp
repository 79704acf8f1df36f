// The reader check job against a simulated IC reader: its start checks, the result message of each
// origin, the reader's answer handed back as it came, the job's own time sent to the reader, and a
// job object reused for a second run.
#include "relay/jobs/AblityMsrCheck.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Messages.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using jobtest::Record;
using jobtest::RecordingOwner;
using jobtest::SetSlot;
using jobtest::SlotSetup;

namespace {

constexpr int kCom = 4;
constexpr int kSlot = 2;

class MsrCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QX_TIME_SCALE", "0.05", 1);
        ClearDeviceSlots();
        ASSERT_TRUE(m_reader.Start(kCom));
        SetSlot(kSlot, {.Port = kCom, .Letters = "I000CE0"});
    }

    // One run: the owner's members as the main window sets them, then the result message.
    RecordingOwner::Result Run(CAblityMsrCheck& job, int kind, int origin, int slot)
    {
        job.InitVar();
        std::memset(m_answer, 0, sizeof m_answer);
        job.m_pReqMsg = m_request;
        job.m_nReqLen = 14;
        job.m_pResMsg = m_answer;
        job.m_nOrigin = origin;
        job.m_nKind = kind;
        job.m_nSlot = slot;
        // The run is done once the owner holds one result more than before. This works whether or
        // not earlier runs left results behind.
        const size_t before = m_owner.m_results.size();
        job.PostMessage(WM_DLG_JOB_START, 0, 0);
        EXPECT_TRUE(qx::test::PumpUntil([&] { return m_owner.m_results.size() > before; }, 10000));
        return m_owner.m_results.empty() ? RecordingOwner::Result{} : m_owner.m_results.back();
    }

    std::string Answer(const CAblityMsrCheck& job) const
    {
        return std::string(m_answer, static_cast<size_t>(job.m_nResLen));
    }

    // The reader requests (E0 ...) the simulator received.
    std::vector<std::string> Requests() const
    {
        // Keeps only frames whose fourth byte is 0xE0, the reader command byte. Other traffic the
        // simulator logs is ignored.
        std::vector<std::string> out;
        for (const auto& f : m_reader.Received())
            if (f.bytes.size() > 4 && static_cast<unsigned char>(f.bytes[3]) == 0xE0)
                out.push_back(f.bytes);
        return out;
    }

    qx::sim::DeviceSim m_reader;
    RecordingOwner m_owner;
    char m_request[15] = "19990101000000"; // the job must not send this
    char m_answer[kJobAnswerSize];
};

} // namespace

TEST_F(MsrCheckTest, EachOriginGetsItsResultMessageWithTheReadersAnswer)
{
    struct Row
    {
        const char* Name;
        int Kind;
        int Origin;
        UINT Msg;
        WPARAM Code;
        size_t Length;
    } rows[] = {
        {"information at start", 1, kJobOriginInternal, WM_JOB_CLASS_INTERNAL_RES, 1001, 103},
        {"integrity as a device function", 2, kJobOriginAblity, WM_JOB_CLASS_ABLITY_RES, 1002, 95},
        {"integrity for a payment", 2, kJobOriginAuth, WM_DLG_CLASS_AUTH_RES, 1002, 95},
    };
    // One job object serves all three rows. This checks that InitVar plus the new members are
    // enough for a second and third run.
    CAblityMsrCheck job(m_owner.GetSafeHwnd());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const auto r = Run(job, row.Kind, row.Origin, kSlot);
        EXPECT_EQ(r.Msg, row.Msg);
        EXPECT_EQ(r.JobCode, row.Code);
        EXPECT_EQ(r.Ok, 1);
        const std::string answer = Answer(job);
        ASSERT_EQ(answer.size(), row.Length);
        // The first 16 characters of the answer are the reader's own identification, handed back
        // unchanged. Kind 1 gives 103 characters and kind 2 gives 95.
        EXPECT_EQ(answer.substr(0, 16), "####QXREADER0001");
        if (row.Kind == 2) {
            // For integrity, the verdict character at 16 is followed by a 14-digit time, both as
            // the reader sent them.
            EXPECT_EQ(answer.substr(16, 15), "Y20261215093000");
        }
    }
    EXPECT_EQ(Requests().size(), 3u) << "the reused job opened its port again for every run";
}

TEST_F(MsrCheckTest, ReaderGetsTheTimeOfTheStepNotTheRequest)
{
    // With the clock fixed at 2026-12-15 10:11:12, the reader must receive "20261215101112" right
    // after the E0 01 01 command. It must not receive the request's "19990101000000".
    qx::SetFixedNowLocal(2026, 12, 15, 10, 11, 12);
    CAblityMsrCheck job(m_owner.GetSafeHwnd());
    ASSERT_EQ(Run(job, 1, kJobOriginInternal, kSlot).Ok, 1);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].substr(3, 3), std::string("\xE0\x01\x01", 3));
    EXPECT_EQ(requests[0].substr(6, 14), "20261215101112");
    qx::ResetClock();
}

TEST_F(MsrCheckTest, FailedIntegrityVerdictIsStillASuccessfulJob)
{
    m_reader.EditProfile<qx::sim::ReaderProfile>([](auto& p) { p.integrityResult = 'N'; });
    CAblityMsrCheck job(m_owner.GetSafeHwnd());
    // The reader's 'N' verdict is passed through at position 16. The job still reports success,
    // because the reader did answer.
    ASSERT_EQ(Run(job, 2, kJobOriginInternal, kSlot).Ok, 1);
    EXPECT_EQ(Answer(job)[16], 'N');
}

TEST_F(MsrCheckTest, RefusalsEndWithTheirRecord)
{
    struct Row
    {
        const char* Name;
        int Kind;
        int Slot;
        std::string Expected;
    } rows[] = {
        {"no kind", 0, kSlot, Record("8204", std::string("리더기 기능 요청 구분 오류"_cp))},
        {"slot not configured", 1, 3,
         Record("8300", std::string("리더기 정보/무결성 요청 리더기 시리얼 통신 연결 Error"_cp))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        CAblityMsrCheck job(m_owner.GetSafeHwnd());
        const auto r = Run(job, row.Kind, kJobOriginInternal, row.Slot);
        EXPECT_EQ(r.Msg, WM_JOB_CLASS_INTERNAL_RES);
        // Kind 1 reports job code 1001. Every other kind, including the invalid 0, reports 1002.
        EXPECT_EQ(r.JobCode, row.Kind == 1 ? 1001u : 1002u);
        EXPECT_EQ(r.Ok, 0);
        EXPECT_EQ(Answer(job), row.Expected);
    }
    // Both refusals happen before the port is used. Only the slot-2 runs after this point reach
    // the reader.
    EXPECT_TRUE(m_reader.Received().empty()) << "neither refusal touched the reader";

    // a reader that does not answer: the dialog's record becomes the job's
    qx::sim::DeviceReply silent;
    // Silence on "init" makes the reader dialog time out. Its 8301 record is copied into the job's
    // answer unchanged.
    silent.fault = qx::sim::DeviceFault::Silence;
    m_reader.SetReply("init", silent);
    CAblityMsrCheck job(m_owner.GetSafeHwnd());
    EXPECT_EQ(Run(job, 1, kJobOriginInternal, kSlot).Ok, 0);
    EXPECT_EQ(Answer(job), Record("8301", std::string("기능 요청 시리얼 응답 TIME-OUT 오류"_cp)));
}
