// The second connect try, at real speed: the server refuses the first try and listens again
// half-way through the one-second pause, so the margins hold on a loaded machine too.
#include "relay/core/AuthProc.h"

#include "relay/core/EnvRegConfig.h"
#include "tools/sim/ApprovalServerSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

TEST(AuthProcRetry, RefusedFirstTryThenAcceptedCompletesNormally)
{
    qx::sim::ApprovalServerSim sim;
    ASSERT_TRUE(sim.Start(0));
    std::snprintf(EnvRegConfig.SERVER_IP, sizeof EnvRegConfig.SERVER_IP, "127.0.0.1");
    EnvRegConfig.SERVER_PORT = sim.Port();
    qx::sim::FepScript script;
    script.body = std::string("1010") + std::string(195, ' ') + "\r";
    sim.QueueConnection(script);
    // the first try falls inside the refusal even on a busy machine; the second comes 1 s later
    sim.RefuseFor(800);

    std::string request = std::string("1010") + std::string(295, '0') + "\r";
    std::vector<char> answer(4096, '\0');
    int answerLength = 0;
    CAuthProc auth;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(auth.AuthProc(request.data(), static_cast<int>(request.size()), answer.data(), &answerLength), 1)
        << std::string(answer.data(), 69);
    EXPECT_EQ(std::string(answer.data(), static_cast<size_t>(answerLength)), script.body);
    // the answer came through the second try, after the pause between tries
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    auto received = sim.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].frameOk) << received[0].frameError;
    EXPECT_EQ(received[0].telegram, request);
}
