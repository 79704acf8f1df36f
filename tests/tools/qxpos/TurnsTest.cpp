// The POS side against the in-process main window with its real server-only job and the approval
// simulator: requesters of one desktop take turns and each reads its own answer, a block request
// refused while HTTP is the channel reads its refusal, and no answered request stays in the block.
#include "relay/core/QXVelaBrokerDlg.h"

#include "platform/FileMapping.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Messages.h"
#include "relay/core/PosInfoTable.h"
#include "relay/jobs/JobRegistry.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

using qx::test::PumpUntil;

namespace {

// The command block as the POS side lays it out.
constexpr size_t kKind = 0, kStatus = 1, kType = 2, kDate = 3, kInLen = 17, kIn = 21, kOutLen = 2069, kOut = 2073;
constexpr size_t kDataSize = 2048;

// The 8071 request, field by field: code 4, TID 10, MSGNO 12, time 12, marks 2, business number 10,
// filler 16, CR.
std::string ShopRequest(const std::string& msgNo)
{
    return "8071" + std::string("1234567890") + msgNo + "261215120000" + "YN" + "2148612345" + std::string(16, ' ') +
           "\r";
}
std::string ShopRequestArg(const std::string& msgNo)
{
    std::string text = ShopRequest(msgNo);
    text.pop_back();
    return text + "\\r";
}

bool AllZero(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != '\0')
            return false;
    return true;
}

// One qxpos run, started now; the event loop keeps running while it waits (the main window is ours).
class PosRun
{
public:
    explicit PosRun(const QStringList& args)
    {
        m_process.setProgram(QXPOS_PATH);
        m_process.setArguments(args);
        m_process.start();
    }
    bool Finish()
    {
        if (!PumpUntil([&] { return m_process.state() == QProcess::NotRunning; }, 60000))
            return false;
        exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        out = m_process.readAllStandardOutput().toStdString();
        err = m_process.readAllStandardError().toStdString();
        return true;
    }
    int exitCode = -1;
    std::string out;
    std::string err;

private:
    QProcess m_process;
};

class TurnsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterJobClasses();
        qx::sim::FepScript slow;
        slow.delayMs = 1500; // the server thinks while the next requester arrives
        m_server.SetAnswer("8071", slow);
        ASSERT_TRUE(m_server.Start());
        ASSERT_TRUE(m_dlg.OnCreate());
        ASSERT_TRUE(m_block.Open(kCommandBlockName, kCommandBlockSize));
        GFSetRegString(REG_SZ, kRegKeyInfo, "SERVER_IP", "127.0.0.1", 9, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SERVER_PORT", m_server.Port(), 1);
        BlankPosInfoTable();
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        m_dlg.Initialize();
        qx::test::PumpQueued();
        std::memcpy(EnvRegConfig.LOG_MACADR, "0011223344AA", 12);
    }
    void TearDown() override { SetJobFactory({}); }

    char* Block() { return static_cast<char*>(m_block.Data()); }
    std::string Answer()
    {
        return std::string(Block() + kOut, static_cast<size_t>(GFDigitsToInt(Block() + kOutLen, 4)));
    }

    qx::sim::ApprovalServerSim m_server;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
};

bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

} // namespace

TEST_F(TurnsTest, TwoRequestersAtOnceEachGetTheirOwnAnswer)
{
    const std::string first = "POS000000001", second = "POS000000002";
    PosRun a({"send", "--wait", "40", QString::fromStdString(ShopRequestArg(first))});
    qx::test::PumpFor(300);
    PosRun b({"send", "--wait", "40", QString::fromStdString(ShopRequestArg(second))});
    ASSERT_TRUE(a.Finish());
    ASSERT_TRUE(b.Finish());
    for (const auto& [run, own, other] : {std::tuple{&a, first, second}, std::tuple{&b, second, first}}) {
        SCOPED_TRACE(own);
        EXPECT_EQ(run->exitCode, 0) << run->err;
        EXPECT_TRUE(Contains(run->out, "CmdStatus: R\nLength: 0557\nAnswer: 80711234567890" + own)) << run->out;
        EXPECT_FALSE(Contains(run->out, other)) << run->out;
    }
    EXPECT_EQ(m_server.Received().size(), 2u) << "one request was refused instead of waiting its turn";

    // The answer stays for its reader; the request, gone from the block.
    EXPECT_EQ(Block()[kKind], 'S');
    EXPECT_EQ(Block()[kStatus], 'R');
    const std::string last = Answer().substr(14, 12);
    EXPECT_TRUE(last == first || last == second) << last;
    EXPECT_TRUE(AllZero(Block() + kInLen, 4 + kDataSize)) << "the answered request is still in the block";
}

TEST_F(TurnsTest, BlockRequestWhileHttpServesReadsItsRefusal)
{
    EnvRegConfig.HTTP_FUNCTION_USE = 1;
    qx::sim::FepScript slower;
    slower.delayMs = 6000; // long enough for qxpos to start and send meanwhile, even under load
    m_server.SetAnswer("8071", slower);
    // An HTTP request as the front end hands it over; its job waits for the slow server.
    const std::string httpRequest = ShopRequest("HTTP00000001");
    char* b = Block();
    std::memset(b, 0, kCommandBlockSize);
    b[kKind] = 'Q';
    b[kType] = 'M';
    std::memcpy(b + kDate, "20991231235959", 14);
    std::memcpy(b + kInLen, "0067", 4);
    std::memcpy(b + kIn, httpRequest.data(), httpRequest.size());
    m_dlg.SendMessage(WM_VELABROKER_MSG_REQ, 1, kReqOriginHttp);
    ASSERT_TRUE(PumpUntil([&] { return !m_server.Received().empty(); }, 10000));

    PosRun pos({"send", "--wait", "40", QString::fromStdString(ShopRequestArg("POS000000003"))});
    ASSERT_TRUE(pos.Finish());
    EXPECT_EQ(pos.exitCode, 0) << pos.err;
    EXPECT_TRUE(Contains(pos.out, "CmdStatus: E\nLength: 0069\nAnswer: 8102")) << pos.out;
    EXPECT_FALSE(Contains(pos.out, "HTTP00000001")) << pos.out;
    const bool overlapped = m_dlg.IdleFlag() == 0;

    // The HTTP request's answer follows in the block, and no request is left in it.
    ASSERT_TRUE(PumpUntil([&] { return m_dlg.IdleFlag() == 1; }, 20000));
    if (overlapped) {
        EXPECT_EQ(Block()[kStatus], 'R');
        EXPECT_EQ(Answer().substr(14, 12), "HTTP00000001");
    }
    EXPECT_TRUE(AllZero(Block() + kInLen, 4 + kDataSize));
    EXPECT_EQ(m_server.Received().size(), 1u);
}

namespace {

// A credit job that answers at once with a fixed approval.
class CreditStub : public CJobWnd
{
public:
    explicit CreditStub(HWND owner) : CJobWnd(owner)
    {
        MapMessage(WM_DLG_JOB_START, [this](WPARAM, LPARAM) {
            const std::string answer = "1010 approved\r";
            std::memcpy(m_pResMsg, answer.data(), answer.size());
            m_nResLen = static_cast<int>(answer.size());
            ::PostMessage(m_hOwner, WM_DLG_CLASS_AUTH_RES, 1003, 1);
            return 0;
        });
    }
    void InitVar() override {}
};

} // namespace

// A card payment's request holds the track data: once answered, answered with a refusal or not,
// on either channel, the request area is zero and the answer is there.
TEST_F(TurnsTest, AnsweredCardRequestLeavesNoTrackDataInTheBlock)
{
    SetJobFactory([](JobClass c, HWND owner) -> std::unique_ptr<CJobWnd> {
        if (c == JobClass::AuthCredit)
            return std::make_unique<CreditStub>(owner);
        return nullptr;
    });
    // 1010: code, then a swiped track-2 text among the fields (the layout's own content is the job's).
    const std::string credit =
        "1010" + std::string(40, ' ') + "9410123456789012=29121010000000000000" + std::string(437, ' ') + "\r";
    struct Row
    {
        const char* name;
        int httpUse;
        LPARAM origin;
        int integrityOk;
        char status;
        const char* answer;
    };
    const Row rows[] = {
        {"http answered", 1, kReqOriginHttp, 1, 'R', "1010 approved\r"},
        {"http refused", 1, kReqOriginHttp, 0, 'E', "8100"},
        {"block answered", 0, kReqOriginModule, 1, 'R', "1010 approved\r"},
        {"block refused", 1, kReqOriginModule, 1, 'E', "8102"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.HTTP_FUNCTION_USE = row.httpUse;
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, row.integrityOk);
        char* b = Block();
        std::memset(b, 0, kCommandBlockSize);
        b[kKind] = 'Q';
        b[kType] = 'M';
        std::memcpy(b + kDate, "20991231235959", 14);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(credit.size()));
        std::memcpy(b + kInLen, digits, 4);
        std::memcpy(b + kIn, credit.data(), credit.size());
        m_dlg.SendMessage(WM_VELABROKER_MSG_REQ, 1, row.origin);
        ASSERT_TRUE(PumpUntil([&] { return Block()[kKind] == 'S'; }, 10000));
        ASSERT_TRUE(PumpUntil([&] { return m_dlg.IdleFlag() == 1; }, 10000));
        EXPECT_EQ(Block()[kStatus], row.status);
        EXPECT_EQ(Answer().substr(0, std::strlen(row.answer)), row.answer);
        EXPECT_TRUE(AllZero(Block() + kInLen, 4 + kDataSize)) << "the track data stayed in the block";
    }
}
