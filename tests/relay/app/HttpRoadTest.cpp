// The HTTP road end to end: QXVelaBroker as a process with its local HTTP front end on, curl as
// the POS page, the approval server and an IC reader played by the simulators. A shop-information
// request goes over http and over https (a self-signed certificate the test makes); the liveness
// probe answers at once; a command-block request is refused while the channel is HTTP.
#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using apptest::Broker;
using apptest::PosRun;
using apptest::RunPos;
using apptest::WaitChainDone;
using qx::test::HttpResult;
using qx::test::JsonMembers;

namespace {

constexpr int kReaderCom = 3;

std::string U8(const char8_t* text)
{
    return reinterpret_cast<const char*>(text);
}

struct Field
{
    const char* name;
    int width;
    std::string value; // UTF-8; blank-padded to the width counted in CP949 bytes
};

// The 8071 request as the POS page sends it; FILLER (16, optional text) is left out, so the
// telegram carries blanks there.
const std::vector<Field> kRequest8071 = {
    {"MSGTYPE", 4, "8071"},
    {"TID", 10, "1234567890"},
    {"MSGNO", 12, "POS000000077"},
    {"TRANSTIME", 12, "261215120000"},
    {"EQUIPKBN", 1, "Y"},
    {"SERIALCHK", 1, "N"},
    {"BUSINESSNO", 10, "2148612345"},
};
constexpr int kRequest8071Width = 67;
constexpr int kRequestFillerWidth = 16;

// The approval server's 8071 answer telegram, field by field (557 bytes).
const std::vector<Field> kAnswer8071 = {
    {"MSGTYPE", 4, "8071"},
    {"TID", 10, "1234567890"},
    {"MSGNO", 12, "SRV000000001"},
    {"SWVERSION", 10, "SRVSW00001"},
    {"HWMODELNO", 10, "HWMODEL001"},
    {"READERNO", 32, "####QXREADER0001"},
    {"TRANSTIME", 12, "261215120001"},
    {"FILLER", 5, ""},
    {"PKTYPE", 1, "R"},
    {"REP_CODE", 4, "0000"},
    {"REP_MSG", 36, U8(u8"정상 처리되었습니다")},
    {"SITEBIZNO", 10, "2148612345"},
    {"SHOPNAME", 30, U8(u8"테스트상점 \"본점\"")},
    {"SHOPADDR", 100, U8(u8"서울특별시 중구 세종대로 110 C:\\매장")},
    {"SHOPOWNER", 10, U8(u8"홍길동")},
    {"SHOPTEL", 14, "02-1234-5678"},
    {"ADMINNAME", 30, U8(u8"관리자")},
    {"ADMINTEL", 14, "010-1234-5678"},
    {"IPADDR", 15, "127.0.0.1"},
    {"PORTNO", 5, "11721"},
    {"ADDINFO1", 64, "ADDINFO-ONE"},
    {"ADDINFO2", 64, ""},
    {"ADDINFO3", 64, ""},
    {"CR", 1, "\r"},
};
constexpr int kAnswer8071Width = 557;

// The identity the simulated reader reports at start, which every telegram head carries.
const std::string kReaderSwVersion = "QXR1000001";
const std::string kReaderSerialNo = "SN00000001";
const std::string kReaderCertNo = "####QXREADER0001";
const std::string kUniquePrefix = "HTROAD";
constexpr DWORD kUniqueCounter = 41;

// Blanks after the CP949 bytes of a UTF-8 value, to the field's width.
int Padding(const Field& f)
{
    return f.width - static_cast<int>(qx::Utf8ToCp949(f.value).size());
}

std::string Cp949Field(const Field& f)
{
    return qx::Utf8ToCp949(f.value) + std::string(static_cast<size_t>(Padding(f)), ' ');
}

std::string Utf8Field(const Field& f)
{
    return f.value + std::string(static_cast<size_t>(Padding(f)), ' ');
}

std::string JsonBody(const std::vector<Field>& fields, const std::string& extra)
{
    std::string body = "{";
    for (const Field& f : fields)
        body += "\"" + std::string(f.name) + "\":\"" + f.value + "\",";
    return body + extra + "}";
}

const std::string kShopRequestBody = JsonBody(kRequest8071, "\"CR\":\"\\r\",\"TIMEOUT\":\"01\"");
const std::string kProbeBody = R"({"JOBKIND":"DC","CR":"\r","TIMEOUT":"01"})";

std::string Yymmddhhmmss(const qx::LocalTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

struct Channel
{
    const char* name;
    bool secure;
};

void PrintTo(const Channel& channel, std::ostream* out)
{
    *out << channel.name;
}

class HttpRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        qx::sim::FepScript answer;
        for (const Field& f : kAnswer8071)
            answer.body += Cp949Field(f);
        ASSERT_EQ(answer.body.size(), static_cast<size_t>(kAnswer8071Width));
        m_server.SetAnswer("8071", answer);
        ASSERT_TRUE(m_reader.Start(kReaderCom));

        apptest::InstallServerAndReader(m_server.Port(), kReaderCom);
        GFSetRegString(REG_SZ, kRegKeyInfo, "FIXPOSUNIQUENO", kUniquePrefix.c_str(), 6, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "TRANSUNIQUENO", kUniqueCounter, 1);
    }

    // Switches the channel to HTTP on a free port (https with a fresh certificate when secure),
    // starts the program and waits until it listens and its start-up chain is through.
    void StartBroker(bool secure)
    {
        m_secure = secure;
        ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(secure, m_caFile));
        m_broker = std::make_unique<Broker>();
        ASSERT_TRUE(m_broker->WaitReady());
        m_port = apptest::WaitListening(m_secure ? "https://127.0.0.1:" : "http://127.0.0.1:");
        ASSERT_GT(m_port, 0) << "no listening address in the log";
        ASSERT_TRUE(WaitChainDone());
    }

    HttpResult Post(const char* path, const std::string& body) const
    {
        const std::string url =
            std::string(m_secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
        QStringList extra;
        if (m_secure)
            extra << "--cacert" << QString::fromStdString(m_caFile);
        return qx::test::CurlPost(url, body, extra);
    }

    // Posts until the relay is no longer busy with what its start-up chain left running.
    HttpResult PostWhileBusy(const char* path, const std::string& body) const
    {
        HttpResult result;
        for (int attempt = 0; attempt < 50; ++attempt) {
            result = Post(path, body);
            if (qx::test::StrictJsonObject(result.body).Value("ERROR_CHECK_CODE") != "8102")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return result;
    }

    // A JSON answer as the POS page must get it: status 200, the headers, strict JSON.
    static JsonMembers CheckedAnswer(const HttpResult& result)
    {
        EXPECT_EQ(result.curlExit, 0);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.Header("content-type"), "application/json; charset=UTF-8");
        EXPECT_EQ(result.Header("access-control-allow-origin"), "*");
        EXPECT_EQ(result.Header("content-length"), std::to_string(result.body.size()));
        JsonMembers json = qx::test::StrictJsonObject(result.body);
        EXPECT_TRUE(json.ok) << json.error << "\n" << result.body;
        return json;
    }

    // The shop-information request served: the server got the golden telegram, the page the answer.
    void ExpectShopInformationServed()
    {
        const qx::LocalTime before = qx::NowLocal();
        const HttpResult result = PostWhileBusy("/VelaBroker/Auth", kShopRequestBody);
        const qx::LocalTime after = qx::NowLocal();
        const JsonMembers json = CheckedAnswer(result);

        std::vector<std::pair<std::string, std::string>> expected{{"ERROR_CHECK_RESULT", "S"}};
        for (const Field& f : kAnswer8071)
            expected.emplace_back(f.name, Utf8Field(f));
        expected[3].second = "POS000000077"; // the POS gets its own message number back
        EXPECT_EQ(json.members, expected) << result.body;

        ASSERT_TRUE(m_server.WaitForReceived(1, qx::test::kHangBoundMs));
        const auto received = m_server.Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_TRUE(received[0].frameOk) << received[0].frameError;
        const std::string& telegram = received[0].telegram;
        ASSERT_EQ(telegram.size(), 125u) << telegram;
        // the head's time is the relay's clock at the exchange
        const std::string time = telegram.substr(78, 12);
        EXPECT_LE(Yymmddhhmmss(before), time);
        EXPECT_GE(Yymmddhhmmss(after), time);

        std::string request;
        for (const Field& f : kRequest8071)
            request += Cp949Field(f);
        request += std::string(kRequestFillerWidth, ' ') + "\r";
        ASSERT_EQ(request.size(), static_cast<size_t>(kRequest8071Width));
        char unique[16];
        std::snprintf(unique, sizeof unique, "%s%06u", kUniquePrefix.c_str(), static_cast<unsigned>(kUniqueCounter));
        const std::string golden = request.substr(0, 14) + unique + kReaderSwVersion + kReaderSerialNo + kReaderCertNo +
                                   "QXVELABROKER2107" + time + "     " + "R" + request.substr(38);
        EXPECT_EQ(telegram, golden);
    }

    void ExpectProbeAnswered()
    {
        const JsonMembers json = CheckedAnswer(Post("/VelaBroker/Abil", kProbeBody));
        const Field message{"MESSAGE", 64, U8(u8"데몬 정상 작동")};
        const std::vector<std::pair<std::string, std::string>> expected{
            {"ERROR_CHECK_RESULT", "S"}, {"REPLY", "0000"}, {"MESSAGE", Utf8Field(message)}, {"CR", "\r"}};
        EXPECT_EQ(json.members, expected);
    }

    qx::sim::ApprovalServerSim m_server;
    qx::sim::DeviceSim m_reader;
    std::unique_ptr<Broker> m_broker;
    bool m_secure = false;
    int m_port = 0;
    std::string m_caFile;
};

class HttpRoadChannelTest : public HttpRoadTest, public ::testing::WithParamInterface<Channel>
{
};

const Channel kChannels[] = {{"Http", false}, {"Https", true}};

} // namespace

TEST_P(HttpRoadChannelTest, ShopInformationIsServedAndTheProbeAnswers)
{
    ASSERT_NO_FATAL_FAILURE(StartBroker(GetParam().secure));
    ExpectShopInformationServed();
    ExpectProbeAnswered();
    // the probe never reaches the approval server
    EXPECT_EQ(m_server.Received().size(), 1u);
    EXPECT_EQ(m_broker->Terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, HttpRoadChannelTest, ::testing::ValuesIn(kChannels),
                         [](const ::testing::TestParamInfo<Channel>& info) { return std::string(info.param.name); });

TEST_F(HttpRoadTest, CommandBlockRequestIsRefusedWhileTheChannelIsHttp)
{
    ASSERT_NO_FATAL_FAILURE(StartBroker(false));

    std::string request;
    for (const Field& f : kRequest8071)
        request += f.value;
    const QString telegram = QString::fromStdString(request) + QString(kRequestFillerWidth, ' ') + "\\r";
    PosRun run;
    for (int attempt = 0; attempt < 50; ++attempt) {
        run = RunPos({"send", telegram});
        if (!Contains(run.out, U8(u8"내부 처리 중")))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "CmdStatus: E")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Answer: 8102" + U8(u8"HTTP 설정에 의해 불가능한 DLL/OCX 요청이 수신됨"))) << run.out;
    EXPECT_TRUE(m_server.Received().empty());

    ExpectShopInformationServed();
    EXPECT_EQ(m_broker->Terminate(), 0);
}
