// A server-only request through the whole road in process: command block -> main window -> the
// real job (through the installed job factory) -> approval-server simulator -> answer and notice.
#include "relay/core/QXVelaBrokerDlg.h"

#include "PosWindow.h"
#include "platform/FileMapping.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Messages.h"
#include "relay/core/PosInfoTable.h"
#include "relay/jobs/JobRegistry.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using qx::test::PumpUntil;

namespace {

class ServerOnlyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterJobClasses();
        ASSERT_TRUE(m_server.Start());
        ASSERT_TRUE(m_dlg.OnCreate());
        ASSERT_TRUE(m_block.Open(kCommandBlockName, kCommandBlockSize));
        m_pos = std::make_unique<PosWindow>(static_cast<const char*>(m_block.Data()));
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", m_pos->GetSafeHwnd(), 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "SERVER_IP", "127.0.0.1", 9, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SERVER_PORT", m_server.Port(), 1);
        BlankPosInfoTable();
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        m_dlg.Initialize();
        qx::test::PumpQueued();
        std::memcpy(EnvRegConfig.LOG_MACADR, "0011223344AA", 12);
    }
    void TearDown() override { SetJobFactory({}); }

    // Writes the request as the POS-side module does and announces it; the answer at the notice.
    std::string Send(const std::string& telegram)
    {
        auto* b = static_cast<CommandBlock*>(m_block.Data());
        b->CmdType = 'M';
        std::memcpy(b->CmdDate, "20991231235959", 14);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(telegram.size()));
        std::memcpy(b->InMsgLen, digits, 4);
        std::memcpy(b->InMsg, telegram.data(), telegram.size());
        b->CmdKind = 'Q';
        const size_t before = m_pos->notices.size();
        m_dlg.SendMessage(WM_VELABROKER_MSG_REQ, 0, kReqOriginModule);
        if (!PumpUntil([&] { return m_pos->notices.size() > before; }, 30000))
            return {};
        const std::string& block = m_pos->notices.back();
        return block.substr(kCmdStatusOffset, 1) + "|" +
               block.substr(kOutMsgOffset, static_cast<size_t>(GFDigitsToInt(block.data() + kOutMsgLenOffset, 4)));
    }

    qx::sim::ApprovalServerSim m_server;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

const std::string kMsgNo = "POS000000077";

std::string MerchantRequest()
{
    return "8071" + std::string("1234567890") + kMsgNo + "261215120000" + "YN" + "2148612345" + std::string(16, ' ') +
           "\r";
}

} // namespace

TEST_F(ServerOnlyTest, ShopInformationIsAnsweredWithTheServersTelegramAndThePosMsgNo)
{
    const std::string answer = Send(MerchantRequest());
    ASSERT_FALSE(answer.empty());
    ASSERT_TRUE(m_server.WaitForReceived(1, qx::test::kHangBoundMs));
    const auto received = m_server.Received();
    EXPECT_EQ(received[0].code, "8071");
    EXPECT_EQ(received[0].telegram.size(), 125u);
    EXPECT_NE(received[0].telegram.substr(14, 12), kMsgNo) << "the server gets our own unique number";

    // The simulator's default shop-information answer: 557 bytes with "0000" at 96; the POS sees
    // its own MSGNO.
    ASSERT_EQ(answer.size(), 2u + 557u);
    EXPECT_EQ(answer.substr(0, 2), "R|");
    EXPECT_EQ(answer.substr(2, 4), "8071");
    EXPECT_EQ(answer.substr(2 + 14, 12), kMsgNo);
    EXPECT_EQ(answer.substr(2 + 96, 4), "0000");
}

TEST_F(ServerOnlyTest, RefusalsOfTheServerAndOfTheJobReachThePos)
{
    qx::sim::FepScript refusal;
    refusal.responseCode = "8888";
    m_server.SetAnswer("8071", refusal);
    const std::string refused = Send(MerchantRequest());
    ASSERT_GE(refused.size(), 6u);
    EXPECT_EQ(refused.substr(0, 6), "E|8888");
    EXPECT_EQ(refused.size(), 2u + 69u);

    // An opening while the table already counts more than 25 never reaches the server.
    GFSetRegDword(REG_DWORD, kRegKeyPosInfo, "POSCOUNT", 26, 1);
    const std::string opening = "8072" + std::string("1234567890") + kMsgNo + "261215120000" + "2148612345" +
                                std::string(42, 'D') + "20261215" + std::string(512, ' ') + "\r";
    const std::string limited = Send(opening);
    ASSERT_GE(limited.size(), 6u);
    EXPECT_EQ(limited.substr(0, 6), "E|8211");
    EXPECT_EQ(m_server.Received().size(), 1u);
}
