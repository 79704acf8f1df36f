// Slow and idle local connections against the HTTP listener, while a liveness probe must get
// through: what the front-end tests share for it.
#pragma once

#include "platform/Clock.h"
#include "tests/fixtures/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace httptest {

using qx::test::RawHttpClient;

// The probe as a page posts it to the device path.
inline const std::string kProbeBody = R"({"JOBKIND":"DC","CR":"\r","TIMEOUT":"05"})";

// A POST as a client writes it on the wire.
inline std::string RawPost(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The text sent one byte at a time, pauseMs after each.
inline std::vector<RawHttpClient::Step> Trickle(const std::string& text, int pauseMs)
{
    std::vector<RawHttpClient::Step> steps;
    for (char c : text)
        steps.push_back({std::string(1, c), pauseMs});
    return steps;
}

// `count` connections to the listener on `port` that never finish their request (by turns silent,
// a header byte every 2 s, a body byte every 2 s) are open while `post` sends the probe and waits
// for its answer, which `check` then judges; each is then closed without an answer once its
// request's deadline (5 s, scaled) has passed.
template <class Post, class Check> void ExpectSlowConnectionsClosed(int port, int count, Post post, Check check)
{
    const double deadlineS = 5.0 * qx::TimeScale();
    const std::string request = RawPost("/VelaBroker/Abil", kProbeBody);
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    struct Kind
    {
        const char* name;
        std::vector<RawHttpClient::Step> steps;
    };
    std::vector<RawHttpClient::Step> slowBody = Trickle(request.substr(head.size()), 2000);
    slowBody.insert(slowBody.begin(), {head, 2000});
    const Kind kinds[] = {
        {"silent", {{"", 60000}}},
        {"a header byte every 2 s", Trickle(head, 2000)},
        {"a body byte every 2 s", slowBody},
    };
    std::vector<std::unique_ptr<RawHttpClient>> slow;
    for (int i = 0; i < count; ++i)
        slow.push_back(std::make_unique<RawHttpClient>(port, kinds[i % 3].steps, false));
    // every one of them connected before the probe comes
    ASSERT_TRUE(qx::test::PumpUntil([&] {
        return std::all_of(slow.begin(), slow.end(), [](const auto& c) { return c->ConnectedOrFinished(); });
    }));

    const auto answer = post();
    std::vector<bool> openAtProbe;
    for (const auto& client : slow)
        openAtProbe.push_back(!client->Finished());
    check(answer);
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(openAtProbe[static_cast<size_t>(i)])
            << kinds[i % 3].name << " closed before the probe was answered";

    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(std::string(kinds[i % 3].name) + " #" + std::to_string(i));
        const RawHttpClient::Result r = slow[static_cast<size_t>(i)]->Wait();
        EXPECT_TRUE(r.connected);
        EXPECT_TRUE(r.closedByServer);
        EXPECT_GE(r.closedAfterS, deadlineS - 0.5);
        EXPECT_LT(r.closedAfterS, 50.0) << "closed by its deadline, not by the client giving up";
        EXPECT_TRUE(r.received.empty()) << r.received;
    }
}

} // namespace httptest
