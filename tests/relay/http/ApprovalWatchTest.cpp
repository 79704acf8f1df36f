// What the front end may cancel of a request it served: only the last approval ("0000") of a code
// that has a network cancel, made under that request's watch, given out once; its cancel is the
// link's own cancel telegram, sent once. The approval server is the simulator, in process.
#include "relay/core/AuthProc.h"

#include "relay/core/EnvRegConfig.h"
#include "tools/sim/ApprovalServerSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using qx::sim::ApprovalServerSim;
using qx::sim::FepScript;

namespace {

// The cancel's one-second pause runs at a tenth, set before the first time call of the process.
const bool kScaled = [] {
    setenv("QX_TIME_SCALE", "0.1", 1);
    return true;
}();

constexpr int kReplyAt = 96;

// A telegram of `length` bytes: the code, digits, and the carriage return last.
std::string Telegram(const char* code, int length)
{
    std::string t = code + std::string(static_cast<size_t>(length - 5), '7') + "\r";
    return t;
}

// An answer telegram of the code with this response code at 96.
std::string Answer(const char* code, const char* reply)
{
    std::string a = code + std::string(195, ' ') + "\r";
    a.replace(kReplyAt, 4, reply);
    return a;
}

class ApprovalWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScaled);
        ASSERT_TRUE(m_sim.Start(0));
        std::snprintf(EnvRegConfig.SERVER_IP, sizeof EnvRegConfig.SERVER_IP, "127.0.0.1");
        EnvRegConfig.SERVER_PORT = m_sim.Port();
    }
    // One exchange as a job makes it; its result.
    int Exchange(const std::string& request, const char* reply)
    {
        FepScript script;
        script.body = Answer(request.substr(0, 4).c_str(), reply);
        m_sim.QueueConnection(script);
        std::vector<char> answer(4096, '\0');
        int length = 0;
        CAuthProc auth;
        return auth.AuthProc(request.data(), static_cast<int>(request.size()), answer.data(), &length);
    }

    ApprovalServerSim m_sim;
};

} // namespace

TEST_F(ApprovalWatchTest, OnlyTheLastApprovalOfTheWatchIsGivenOutAndOnlyOnce)
{
    const std::string credit = Telegram("1010", 300);
    const std::string otherCredit = Telegram("1011", 300);

    struct Row
    {
        const char* name;
        std::vector<std::pair<std::string, const char*>> exchanges; // telegram and the server's reply
        std::string kept;
    };
    const Row rows[] = {
        {"an approval", {{credit, "0000"}}, credit},
        {"the last of two", {{credit, "0000"}, {otherCredit, "0000"}}, otherCredit},
        {"a refusal", {{credit, "8888"}}, ""},
        {"a refusal after an approval keeps the approval", {{credit, "0000"}, {otherCredit, "8888"}}, credit},
        {"a code without a cancel (1050)", {{Telegram("1050", 300), "0000"}}, ""},
        {"shop information (8071)", {{Telegram("8071", 125), "0000"}}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int watch = CAuthProc::WatchApprovals();
        ASSERT_NE(watch, 0);
        for (const auto& [telegram, reply] : row.exchanges)
            ASSERT_EQ(Exchange(telegram, reply), 1);
        EXPECT_EQ(CAuthProc::TakeApproval(watch), row.kept);
        EXPECT_EQ(CAuthProc::TakeApproval(watch), "") << "given out once";
    }

    // an approval outside any watch, or under a later one, is not the earlier request's
    EXPECT_EQ(Exchange(credit, "0000"), 1);
    const int first = CAuthProc::WatchApprovals();
    const int second = CAuthProc::WatchApprovals();
    EXPECT_EQ(Exchange(credit, "0000"), 1);
    EXPECT_EQ(CAuthProc::TakeApproval(first), "");
    EXPECT_EQ(CAuthProc::TakeApproval(second), credit);

    // a job that cancels on its own leaves nothing to cancel
    const int third = CAuthProc::WatchApprovals();
    EXPECT_EQ(Exchange(credit, "0000"), 1);
    const std::string ownCancel = "1090" + credit.substr(4);
    m_sim.QueueConnection(FepScript{});
    CAuthProc job;
    EXPECT_EQ(job.AuthCoProc(ownCancel.data(), static_cast<int>(ownCancel.size())), 1);
    EXPECT_EQ(CAuthProc::TakeApproval(third), "");
}

TEST_F(ApprovalWatchTest, CancelIsTheLinksCancelTelegramSentOnce)
{
    struct Row
    {
        const char* name;
        std::string approval;
        std::string cancel; // what the server must get; empty: nothing
        int result;
    };
    std::string cash = Telegram("5010", 440);
    std::string cashCancel = "5090" + cash.substr(4);
    cashCancel[243] = '3';
    const Row rows[] = {
        {"credit", Telegram("1010", 300), "1090" + Telegram("1010", 300).substr(4), 8402},
        {"cash receipt, with its cancel mark", cash, cashCancel, 8402},
        {"a code without a cancel", Telegram("1050", 300), "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = m_sim.Received().size();
        EXPECT_EQ(CAuthProc::CancelApproval(row.approval), row.result);
        const auto received = m_sim.Received();
        ASSERT_EQ(received.size(), before + (row.cancel.empty() ? 0u : 1u));
        if (!row.cancel.empty()) {
            EXPECT_TRUE(received.back().frameOk) << received.back().frameError;
            EXPECT_EQ(received.back().telegram, row.cancel);
        }
    }

    // no answer to the cancel: 8403, and it is not sent again
    FepScript silent;
    silent.fault = qx::sim::FepFault::Silence;
    m_sim.SetAnswer("1090", silent);
    const size_t before = m_sim.Received().size();
    EXPECT_EQ(CAuthProc::CancelApproval(Telegram("1010", 300)), 8403);
    EXPECT_EQ(m_sim.Received().size(), before + 1);
}
