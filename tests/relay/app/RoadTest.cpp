// The first whole request road with every party a separate actor: QXVelaBroker as a process, the
// POS side as qxpos processes, the approval server and an IC reader played by the simulators. The
// program asks the reader at start, then serves a shop-information request end to end.
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using apptest::Broker;
using apptest::kMerchantRequest;
using apptest::PosRun;
using apptest::RunPos;
using apptest::WaitChainDone;

namespace {

constexpr int kReaderCom = 3;

bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

class RoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        ASSERT_TRUE(m_reader.Start(kReaderCom));
        apptest::InstallServerAndReader(m_server.Port(), kReaderCom);
    }

    // Sends until the relay is no longer busy with its start-up chain.
    PosRun Send(const QString& telegram)
    {
        PosRun run;
        qx::test::WaitUntil([&] {
            run = RunPos({"send", telegram});
            if (!Contains(run.out, "8102"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return false;
        });
        return run;
    }

    qx::sim::ApprovalServerSim m_server;
    qx::sim::DeviceSim m_reader;
};

} // namespace

TEST_F(RoadTest, ShopInformationIsApprovedAfterTheReaderAnswered)
{
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    ASSERT_TRUE(WaitChainDone());

    const PosRun run = Send(kMerchantRequest);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Length: 0557")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Answer: 8071")) << run.out;
    ASSERT_TRUE(m_server.WaitForReceived(1, qx::test::kHangBoundMs));
    const auto received = m_server.Received();
    EXPECT_EQ(received[0].code, "8071");
    EXPECT_TRUE(received[0].frameOk) << received[0].frameError;
    // the telegram's head names the reader that answered at start
    EXPECT_TRUE(Contains(received[0].telegram, "####QXREADER0001")) << received[0].telegram;
    EXPECT_EQ(broker.Terminate(), 0);
}

TEST_F(RoadTest, SilentReaderGetsEveryRequestRefusedWith8104)
{
    qx::sim::DeviceReply silent;
    silent.fault = qx::sim::DeviceFault::Silence;
    m_reader.SetReply("init", silent);
    m_reader.SetReply("info", silent);
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());

    const PosRun run = Send(kMerchantRequest);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: E")) << run.out;
    EXPECT_TRUE(Contains(run.out, "8104")) << run.out;
    EXPECT_TRUE(m_server.Received().empty());
    EXPECT_EQ(broker.Terminate(), 0);
}

TEST_F(RoadTest, KeyExchangeRequestIsAnsweredWithItsOutcomeAndTheDialogClosesItself)
{
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    ASSERT_TRUE(WaitChainDone());

    PosRun run;
    qx::test::WaitUntil([&] {
        run = RunPos({"send", "--type", "A", "--wait", "30", "KC"});
        if (!Contains(run.out, "8102"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
    });
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: R")) << run.out;
    EXPECT_TRUE(Contains(run.out, std::string("Answer: 0000") + reinterpret_cast<const char*>(u8"완료"))) << run.out;
    // the reader's keys went through both server telegrams and both reader steps
    ASSERT_TRUE(m_server.WaitForReceived(2, qx::test::kHangBoundMs));
    const auto received = m_server.Received();
    EXPECT_EQ(received[0].code, "8060");
    EXPECT_EQ(received[1].code, "8061");
    EXPECT_EQ(received[0].telegram.substr(4, 10), "VELABROKER");
    EXPECT_EQ(received[0].telegram[96], 'R');

    // The dialog closed itself: the next request is served, not refused as busy.
    const PosRun next = Send(kMerchantRequest);
    EXPECT_TRUE(Contains(next.out, "Answer: 8071")) << next.out;
    EXPECT_EQ(broker.Terminate(), 0);
}
