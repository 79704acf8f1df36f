// The kiosk road end to end with every party a process of its own: QXVelaBroker, the POS side as
// qxpos (command block), qxsim as the approval server and as the kiosk reader on COM1. A chip
// payment is approved with the POS's number and the card masked; a refused payment is answered
// only after the card has been released.
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/CreditRecords.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <string>
#include <vector>

using namespace roadtest;

namespace {

const char* const kDevice1 = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1";

// Kiosk reader commands as the frames carry them after STX and the two length bytes.
const std::string kStatus = "\xE1PDS";
const std::string kPowerOn = "\xE1PDR";
const std::string kRelease = "\xE1PDE";
const std::string kCardStart = "\xE0\x04\x01";
const std::string kEmvAfter = "\xE0\x05\x01";
const std::string kInit = "\xA0";

// The kiosk reader's frames of the payment, from its first status poll on, one name each and a
// run of polls as one.
std::vector<std::string> PaymentFrames(const std::vector<std::string>& frames)
{
    const struct
    {
        const std::string& command;
        const char* name;
    } kNames[] = {{kStatus, "status"},       {kPowerOn, "poweron"},   {kRelease, "release"},
                  {kCardStart, "cardstart"}, {kEmvAfter, "emvafter"}, {kInit, "init"}};
    std::vector<std::string> names;
    bool started = false;
    for (const std::string& f : frames) {
        started = started || IsCommand(f, kStatus);
        if (!started)
            continue;
        std::string name = f.size() == 6 && static_cast<unsigned char>(f[3]) == 0x04 ? "eot" : "other";
        for (const auto& n : kNames)
            if (IsCommand(f, n.command))
                name = n.name;
        if (name == "status" && !names.empty() && names.back() == "status")
            continue;
        names.push_back(name);
    }
    return names;
}

class KioskRoadTest : public ::testing::Test
{
protected:
    // The server and the kiosk reader on COM1 (slot 1: IC, certified, kiosk), and the settings
    // that name them.
    void StartSimulators(const QStringList& fepOptions)
    {
        const std::string root = qx::test::Root();
        m_fepRecord = root + "/fep.txt";
        m_kioskRecord = root + "/kiosk.txt";
        const int port = StartFep(m_fep, m_fepRecord, fepOptions);
        ASSERT_GT(port, 0) << m_fep.FirstLine();
        ASSERT_TRUE(m_kiosk.Start(
            {"kiosk", "--com", "1", "--card", "chip", "--record", QString::fromStdString(m_kioskRecord)}, "READY COM1"))
            << m_kiosk.FirstLine();
        InstallServerAndReader(static_cast<DWORD>(port), 1);
        GFSetRegString(REG_SZ, kDevice1, "KIOSK", "K", 1, 1);
    }

    // A 30,000-won chip payment: no PIN and no signature asked.
    static std::string Request(const std::string& msgNo)
    {
        creditfix::PosCreditFields f;
        f.Tid = kTid;
        f.MsgNo = msgNo;
        f.Amount = "000030000";
        f.Tax = f.Service = f.NoTax = "000000000";
        f.SignKbn = " ";
        return creditfix::PosCreditRequest(f);
    }

    std::vector<std::string> StopKiosk()
    {
        EXPECT_TRUE(m_kiosk.Stop());
        return PaymentFrames(ReadHostFrames(m_kioskRecord));
    }

    SimProcess m_fep;
    SimProcess m_kiosk;
    std::string m_fepRecord;
    std::string m_kioskRecord;
};

} // namespace

TEST_F(KioskRoadTest, ChipPaymentIsApprovedWithThePosNumberAndTheCardReleased)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({}));
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    ASSERT_TRUE(WaitChainDone());

    const std::string msgNo = "POS000000201";
    const PosRun run = SendFile(Request(msgNo));
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(ExpectCreditApproved(run, msgNo, answer));
    EXPECT_EQ(Codes(ReadFepRecord(m_fepRecord)), (std::vector<std::string>{"8072", "1010"}));
    EXPECT_EQ(broker.Terminate(), 0);

    // read on the chip, finished on the reader, released, taken, and the reader left idle
    EXPECT_EQ(StopKiosk(), (std::vector<std::string>{"status", "poweron", "cardstart", "eot", "emvafter", "eot",
                                                     "release", "status", "init"}));
}

TEST_F(KioskRoadTest, RefusedPaymentIsAnsweredAfterTheRelease)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulators({"--reply", "1010=7001"}));
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    ASSERT_TRUE(WaitChainDone());

    const PosRun run = SendFile(Request("POS000000202"));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("CmdStatus: E"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Answer: 7001"), std::string::npos) << run.out;
    EXPECT_EQ(Codes(ReadFepRecord(m_fepRecord)), (std::vector<std::string>{"8072", "1010"}));
    // the answer came back only after the job's end, which follows the release
    const std::vector<std::string> frames = StopKiosk();
    EXPECT_EQ(frames, (std::vector<std::string>{"status", "poweron", "cardstart", "eot", "release", "status", "init"}));
    EXPECT_EQ(broker.Terminate(), 0);
}
