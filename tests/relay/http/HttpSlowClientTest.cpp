// The HTTP listener beside two hundred local connections that never finish their request: more
// than a small pool of connection threads and far more than the library's own listen backlog of 5.
// The real main window serves the front end on a free port; curl is the probe.
#include "relay/core/QXVelaBrokerDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/HttpServerApp.h"
#include "relay/core/Log.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/http/SlowClients.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using qx::test::HttpResult;

namespace {

class HttpCrowdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The request deadline becomes 10 s: room for the probe on a loaded machine.
        setenv("QX_TIME_SCALE", "2", 1);
        SetLogThreshold(30);
        GFMakeLogDir();
        ASSERT_TRUE(m_dlg.OnCreate());
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_FUNCTION_USE", 1, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTPS_OR_HTTP_USE", 1, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_PORT", 0, 1);
        m_dlg.Initialize();
        qx::test::PumpQueued();
        ASSERT_NE(m_dlg.HttpServerApp(), nullptr);
        ASSERT_TRUE(m_dlg.HttpServerApp()->IsRunning());
    }

    CQXVelaBrokerDlg m_dlg;
};

} // namespace

TEST_F(HttpCrowdTest, TwoHundredSlowConnectionsNeitherStallTheProbeNorOutliveTheirDeadline)
{
    ASSERT_DOUBLE_EQ(qx::TimeScale(), 2.0);
    const int port = m_dlg.HttpServerApp()->Port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/VelaBroker/Abil";
    httptest::ExpectSlowConnectionsClosed(
        port, 200, [&] { return qx::test::CurlPost(url, httptest::kProbeBody); },
        [](const HttpResult& probe) {
            EXPECT_EQ(probe.curlExit, 0);
            EXPECT_EQ(probe.status, 200);
            EXPECT_EQ(probe.Header("access-control-allow-origin"), "*");
            const qx::test::JsonMembers json = qx::test::StrictJsonObject(probe.body);
            ASSERT_TRUE(json.ok) << json.error << "\n" << probe.body;
            EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S");
            EXPECT_EQ(json.Value("REPLY"), "0000");
            EXPECT_EQ(json.Value("MESSAGE"), qx::Cp949ToUtf8("데몬 정상 작동"_cp) + std::string(50, ' '));
        });
    EXPECT_EQ(m_dlg.HttpServerApp()->InFlightCount(), 0);
}
