// The card dialogs run the way the payment jobs run them: the card read inside a job step on the
// ports SetSerialCapability gives, then one reader step on the answering slot only. Two simulated
// readers on pseudo-terminals; the card is in the second.
#include "CardReadJob.h"

#include "ReaderRun.h"
#include "platform/CpLiteral.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Messages.h"
#include "relay/devices/CardReadRecord.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/jobs/JobTestSupport.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using jobtest::RecordingOwner;
using jobtest::SetSlot;
using qx::devtest::CCardReadJob;
using qx::sim::CardKind;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::ReaderProfile;

namespace {

constexpr int kCom1 = 11;
constexpr int kCom2 = 12;
// Card-start request: the reading-mode letters stand in the 8 bytes after the FS (frame offset 47).
constexpr size_t kLettersAt = 47;

class CardReadJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QX_TIME_SCALE", "0.05", 1);
        ClearDeviceSlots();
        EnvRegConfig.CARDWAITTIME = 30;
        ASSERT_TRUE(m_reader1.Start(kCom1));
        ASSERT_TRUE(m_reader2.Start(kCom2));
        // slot 1: IC only; slot 2: IC, NFC and QR
        SetSlot(1, {.Port = kCom1, .Letters = "I000CE0"});
        SetSlot(2, {.Port = kCom2, .Letters = "INQ0CE0"});
        m_reader1.RemoveCard();
        m_job.m_nFollowKind = 4; // EMV after-processing
        // approved, "0000", then the EMV data with its 4-digit length
        m_job.m_followInput = "0" "0000" "0024" "9F2701809F360200019F2608";
        m_job.m_followInput.resize(437, ' ');
    }

    RecordingOwner::Result Run()
    {
        m_job.InitVar();
        std::memset(m_answer, 0, sizeof m_answer);
        m_job.m_pReqMsg = m_request;
        m_job.m_nReqLen = static_cast<int>(sizeof m_request - 1);
        m_job.m_pResMsg = m_answer;
        const size_t before = m_owner.m_results.size();
        m_job.PostMessage(WM_DLG_JOB_START, 0, 0);
        EXPECT_TRUE(qx::test::PumpUntil([&] { return m_owner.m_results.size() > before; }, 20000));
        return m_owner.m_results.empty() ? RecordingOwner::Result{} : m_owner.m_results.back();
    }

    // The host's frames of one reader whose command starts with these bytes.
    static std::vector<std::string> FramesOf(const DeviceSim& sim, const std::string& command)
    {
        std::vector<std::string> out;
        for (const auto& f : sim.Received())
            if (f.bytes.compare(3, command.size(), command) == 0)
                out.push_back(f.bytes);
        return out;
    }

    DeviceSim m_reader1;
    DeviceSim m_reader2;
    RecordingOwner m_owner;
    CCardReadJob m_job{m_owner.GetSafeHwnd()};
    char m_request[16] = "REQUEST-0000000";
    char m_answer[kJobAnswerSize];
};

TEST_F(CardReadJobTest, LettersReachEachPortAndTheReaderStepGoesToTheAnsweringSlotOnly)
{
    const RecordingOwner::Result result = Run();
    ASSERT_EQ(result.Ok, 1) << std::string(m_answer, 69);

    // each port's card start carries its own letters: slot 1 lacks NFC and QR
    const auto start1 = FramesOf(m_reader1, "\xE0\x04\x01");
    const auto start2 = FramesOf(m_reader2, "\xE0\x04\x01");
    ASSERT_EQ(start1.size(), 1u);
    ASSERT_EQ(start2.size(), 1u);
    EXPECT_EQ(start1[0].substr(kLettersAt, 8), " NQ     ");
    EXPECT_EQ(start2[0].substr(kLettersAt, 8), "        ");
    // and the letters are blank again after the read
    EXPECT_EQ(m_job.m_readModeAfter[0], std::string(8, ' '));
    EXPECT_EQ(m_job.m_readModeAfter[1], std::string(8, ' '));

    // the card came from slot 2: the record, and the EMV after-processing on slot 2 alone
    EXPECT_EQ(m_job.m_nCardResult, IDOK);
    ASSERT_EQ(m_job.m_cardAnswer.size(), static_cast<size_t>(kCardReadRecordLen));
    EXPECT_EQ(m_job.m_cardAnswer[kCardRecChipAt], 'Y');
    EXPECT_EQ(m_job.m_nFollowPort, 2);
    EXPECT_EQ(FramesOf(m_reader2, "\xE0\x05\x01").size(), 1u);
    EXPECT_TRUE(FramesOf(m_reader1, "\xE0\x05\x01").empty());
    EXPECT_EQ(m_job.m_nResLen, 81); // the after-processing answer handed over
}

TEST_F(CardReadJobTest, DialogFailuresBecomeTheJobsRecord)
{
    struct Case
    {
        const char* name;
        bool failRead; // else the reader step fails
        DeviceFault fault;
        std::string record;
    };
    const Case cases[] = {
        {"card read refused", true, DeviceFault::Nak, qx::devtest::Record("8301", "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp)},
        {"reader step refused", false, DeviceFault::Esc, qx::devtest::Record("8301", "거래 거절(ACK/NAK/EOT) 종료 수신"_cp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reader2.ClearReplies();
        m_reader2.ClearReceived();
        DeviceReply reply;
        reply.fault = c.fault;
        m_reader2.SetReply(c.failRead ? "cardstart" : "emvafter", reply);
        const RecordingOwner::Result result = Run();
        EXPECT_EQ(result.Ok, 0);
        EXPECT_EQ(m_job.m_nResLen, 69);
        EXPECT_EQ(std::string(m_answer, 69), c.record);
        EXPECT_EQ(m_job.m_nCardResult, c.failRead ? 0 : IDOK);
        EXPECT_EQ(FramesOf(m_reader2, "\xE0\x05\x01").empty(), c.failRead);
    }
}

} // namespace
