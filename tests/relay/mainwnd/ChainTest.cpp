// The start-up chain against simulated IC readers on pseudo-terminals: the main window asks each
// certified reader for its information, then each for its integrity check, through the real
// reader-check job and reader dialog; it refuses payments until the readers have answered.
#include "relay/core/QXVelaBrokerDlg.h"

#include "MainWndTestSupport.h"
#include "PosWindow.h"
#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/IntegrityHistory.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/jobs/JobRegistry.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/DeviceSim.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using mainwndtest::CommandOf;
using mainwndtest::ConfigureReader;
using mainwndtest::kInfoCmd;
using mainwndtest::kIntegrityCmd;
using mainwndtest::StartMainWindow;
using mainwndtest::WaitQuiet;
using qx::test::PumpUntil;

namespace {

constexpr int kComBase = 5; // reader n on COM(4 + n)

// Compared below with frames 0, 2 and 3 that reader 1 receives.
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);

class ChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QX_TIME_SCALE", "0.05", 1);
        RegisterJobClasses();
        GFMakeLogDir();
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the simulators stop while the dialog
        // still exists; the empty job factory leaves none registered for later tests.
        for (auto& r : m_readers)
            r->Stop();
        SetJobFactory({});
    }

    // A certified IC reader in slot n whose information names it by its number.
    qx::sim::DeviceSim& AddReader(int slot)
    {
        auto sim = std::make_unique<qx::sim::DeviceSim>();
        auto& profile = sim->Profile<qx::sim::ReaderProfile>();
        // "####QXREADER000" plus one digit is 16 characters, exactly the span replaced at the
        // start of the info record.
        std::string cert = "####QXREADER000" + std::to_string(slot);
        profile.infoRecord.replace(0, 16, cert);
        // The simulator opens the port first; then ConfigureReader points slot n at the same port.
        EXPECT_TRUE(sim->Start(kComBase - 1 + slot));
        ConfigureReader(slot, kComBase - 1 + slot);
        m_readers.push_back(std::move(sim));
        // The unique_ptr keeps the simulator fixed in memory, so the returned reference survives
        // later push_backs.
        return *m_readers.back();
    }

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartMainWindow(m_dlg, m_block, m_pos));
        std::memcpy(EnvRegConfig.LOG_MACADR, "0011223344AA", 12);
    }

    // The requests (information or integrity) reader n received, in order.
    std::vector<qx::sim::HostFrame> Requests(int slot) const
    {
        std::vector<qx::sim::HostFrame> out;
        // Slots are 1-based; only information and integrity requests are kept, which drops
        // initialisation and EOT frames.
        for (const auto& f : m_readers[static_cast<size_t>(slot - 1)]->Received()) {
            const std::string c = CommandOf(f);
            if (c == kInfoCmd || c == kIntegrityCmd)
                out.push_back(f);
        }
        return out;
    }


    std::string SendPayment() { return mainwndtest::SendModulePayment(m_dlg, m_block, *m_pos); }

    std::vector<std::unique_ptr<qx::sim::DeviceSim>> m_readers;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

std::string HistoryEntry(int n)
{
    // Entry n of the integrity history ring.
    return GFGetRegString(kRegKeyIntegrity, "INTEGRITY" + std::to_string(n));
}

std::string Decoded(const std::string& base64)
{
    // History values are stored in base64 and decoded here for comparison.
    return QByteArray::fromBase64(QByteArray::fromStdString(base64)).toStdString();
}

} // namespace

TEST_F(ChainTest, TwoReadersAreAskedForInformationThenIntegrityInOrder)
{
    AddReader(1);
    auto& second = AddReader(2);
    // A different integrity time on reader 2 makes its history entry distinguishable from reader
    // 1's default time.
    second.EditProfile<qx::sim::ReaderProfile>([](auto& p) { p.integrityTime = "20261214235958"; });
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Requests(1).size() >= 2 && Requests(2).size() >= 2; }, 20000));
    ASSERT_TRUE(WaitQuiet(m_dlg));

    const auto r1 = Requests(1);
    const auto r2 = Requests(2);
    ASSERT_EQ(r1.size(), 2u);
    ASSERT_EQ(r2.size(), 2u);
    EXPECT_EQ(CommandOf(r1[0]), kInfoCmd);
    EXPECT_EQ(CommandOf(r2[0]), kInfoCmd);
    EXPECT_EQ(CommandOf(r1[1]), kIntegrityCmd);
    EXPECT_EQ(CommandOf(r2[1]), kIntegrityCmd);
    // Both information requests come before any integrity request, and slot 1 precedes slot 2 in
    // each round.
    EXPECT_LT(r1[0].at, r2[0].at);
    EXPECT_LT(r2[0].at, r1[1].at);
    EXPECT_LT(r1[1].at, r2[1].at);

    // each exchange: initialisation, request, EOT after the answer, closing initialisation
    // the last closing initialisation may still be on its way to the reader when the relay is idle
    ASSERT_TRUE(m_readers[0]->WaitForReceived(8, qx::test::kHangBoundMs));
    const auto all = m_readers[0]->Received();
    // Frame 1 is the information request itself, checked above by command.
    EXPECT_EQ(all[0].bytes, kInit);
    EXPECT_EQ(all[2].bytes, kEot);
    EXPECT_EQ(all[3].bytes, kInit);

    // the readers' information is now the slots'
    for (int slot = 1; slot <= 2; ++slot) {
        DeviceInfo info;
        ASSERT_EQ(info.Load(slot), 1);
        EXPECT_EQ(std::string(info.GetCertNoHW()), "####QXREADER000" + std::to_string(slot));
        EXPECT_EQ(GetDeviceSlot(slot)->ReaderInfoReceived, 1);
        EXPECT_EQ(GetDeviceSlot(slot)->IntegrityResult, kIntegrityPassed);
    }
    // one history record per check, in the ring's order
    EXPECT_EQ(Decoded(HistoryEntry(0)), "2026-12-15 09:30:00 " + std::string("성공"_cp) + " ####QXREADER0001");
    EXPECT_EQ(Decoded(HistoryEntry(1)), "2026-12-14 23:59:58 " + std::string("성공"_cp) + " ####QXREADER0002");
    // Two records written, so the ring index stands at 2.
    EXPECT_EQ(GFGetRegDword(kRegKeyIntegrity, "INTEGRITY_INDEX"), 2u);
    EXPECT_EQ(SendPayment().substr(0, 2), "E|") << "past the chain, the payment reaches its (missing) job";
}

TEST_F(ChainTest, SilentReaderStopsTheChainUntilARefusedRequestRestartsIt)
{
    AddReader(1);
    auto& second = AddReader(2);
    qx::sim::DeviceReply silent;
    silent.fault = qx::sim::DeviceFault::Silence;
    // Reader 2 never answers the information request, so the chain stops at it.
    second.SetReply("info", silent);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Requests(2).size() >= 1; }, 20000));
    ASSERT_TRUE(WaitQuiet(m_dlg));
    // Extra pumping shows that nothing more is sent once the relay is idle.
    qx::test::PumpFor(300);
    EXPECT_EQ(Requests(1).size(), 1u) << "no integrity check while a reader's information is missing";
    EXPECT_EQ(Requests(2).size(), 1u) << "a failure stops the chain";

    // While reader 2's information is missing, a payment is refused with 8104, and the refusal
    // restarts the chain.
    EXPECT_EQ(SendPayment(), "E|8104");
    second.ClearReplies();
    // Reader 2 needs its information again plus an integrity check (3 requests); reader 1 needs
    // only the integrity check (2).
    ASSERT_TRUE(PumpUntil([&] { return Requests(1).size() >= 2 && Requests(2).size() >= 3; }, 20000));
    ASSERT_TRUE(WaitQuiet(m_dlg));
    EXPECT_EQ(CommandOf(Requests(2)[1]), kInfoCmd) << "the refusal asked reader 2 again";
    EXPECT_EQ(CommandOf(Requests(2)[2]), kIntegrityCmd);
    EXPECT_EQ(GetDeviceSlot(2)->ReaderInfoReceived, 1);
}

TEST_F(ChainTest, FailedIntegrityRefusesEveryLaterPayment)
{
    auto& reader = AddReader(1);
    // An 'N' integrity result makes the check fail and sets kIntegrityFailed.
    reader.EditProfile<qx::sim::ReaderProfile>([](auto& p) { p.integrityResult = 'N'; });
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Requests(1).size() >= 2; }, 20000));
    ASSERT_TRUE(WaitQuiet(m_dlg));
    EXPECT_EQ(GetDeviceSlot(1)->IntegrityResult, kIntegrityFailed);
    EXPECT_EQ(Decoded(HistoryEntry(0)), "2026-12-15 09:30:00 " + std::string("실패"_cp) + " ####QXREADER0001");
    // Every payment after a failed check is refused with 8100.
    EXPECT_EQ(SendPayment(), "E|8100");
    EXPECT_EQ(SendPayment(), "E|8100");
    EXPECT_EQ(Requests(1).size(), 2u) << "a failed check is not repeated";
}

TEST_F(ChainTest, UnansweredIntegrityCheckDoesNotBlockPayments)
{
    auto& reader = AddReader(1);
    qx::sim::DeviceReply silent;
    silent.fault = qx::sim::DeviceFault::Silence;
    // An unanswered integrity check records kIntegrityFault and a history entry, yet payments are
    // not refused with 8100.
    reader.SetReply("integrity", silent);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Requests(1).size() >= 2; }, 20000));
    ASSERT_TRUE(WaitQuiet(m_dlg));
    EXPECT_EQ(GetDeviceSlot(1)->IntegrityResult, kIntegrityFault);
    EXPECT_NE(Decoded(HistoryEntry(0)).find("장애"_cp), std::string::npos);
    EXPECT_EQ(SendPayment().substr(0, 2), "E|");
    EXPECT_NE(SendPayment(), "E|8100");
}
