// An approval whose HTTP answer never reaches its page: QXVelaBroker as a process with the HTTP
// channel on, the page as a bare socket that goes away while its chip payment (1010) is at the
// reader or at the approval server, and the approval server, the IC reader and the sign pad played
// by the simulators. The approved payment is cancelled on the network once, as one whose server
// answer was lost; requests that move no money are not.
#include "platform/CpLiteral.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"
#include "tools/sim/ApprovalServerSim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace roadtest;

namespace {

constexpr int kReaderCom = 1;
constexpr int kPadCom = 2;
// The card comes this long after the reader was asked for it (real time): the page goes away
// meanwhile.
constexpr int kCardAfterMs = 3000;
// The server holds its answer this long (real time) after the request came.
constexpr int kServerDelayMs = 1500;

std::vector<Field> ShopRequest()
{
    return {{"MSGTYPE", 4, "8071"},
            {"TID", 10, kTid},
            {"MSGNO", 12, "POS000000300"},
            {"TRANSTIME", 12, "261215120000"},
            {"EQUIPKBN", 1, "Y"},
            {"SERIALCHK", 1, "N"},
            {"BUSINESSNO", 10, "2148612345"},
            {"FILLER", 16, ""},
            {"CR", 1, "\r"}};
}

const std::string kProbeBody = R"({"JOBKIND":"DC","CR":"\r","TIMEOUT":"01"})";

std::string RawPost(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A page's connection on a bare socket: the request sent whole, then the page goes away, closing
// the connection or resetting it (SO_LINGER 0).
class PageConnection
{
public:
    explicit PageConnection(int port)
    {
        m_sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_sock >= 0 && ::connect(m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~PageConnection() { Leave(false); }
    PageConnection(const PageConnection&) = delete;
    PageConnection& operator=(const PageConnection&) = delete;

    bool Send(const std::string& bytes)
    {
        return m_connected &&
               ::send(m_sock, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    void Leave(bool reset)
    {
        if (m_sock < 0)
            return;
        if (reset) {
            const linger abort{1, 0};
            ::setsockopt(m_sock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(m_sock);
        m_sock = -1;
    }

private:
    int m_sock = -1;
    bool m_connected = false;
};

std::vector<std::string> CodesOf(const std::vector<qx::sim::FepReceived>& received)
{
    std::vector<std::string> codes;
    for (const auto& r : received)
        codes.push_back(r.code);
    return codes;
}

size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Waits (real time, bounded) until today's log holds the text `n` times.
bool WaitLog(const std::string& text, size_t n, int boundMs = 60000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < until) {
        if (Count(TodaysLog(), text) >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

const std::string kReason = "승인 응답 전달 불가(연결 종료)로 망 취소 처리"_cp.str();
const std::string kCancelAnswered = "R거래 서버 정상 수신 응답"_cp.str();
const std::string kNotSent = "Response 송신 오류"_cp.str();
const std::string kIntake = "★데몬 명령 시작"_cp.str();

class HttpUndeliveredRoadTest : public ::testing::Test
{
protected:
    // The simulators, the settings that name them, and the relay on the HTTP channel, ready and
    // idle: a shop-information request went through first.
    void StartAll(const QStringList& readerOptions)
    {
        ASSERT_TRUE(m_fep.Start());
        m_readerRecord = qx::test::Root() + "/reader.txt";
        ASSERT_TRUE(StartDevice(m_reader, "reader", kReaderCom,
                                QStringList{"--record", QString::fromStdString(m_readerRecord), "--card", "chip"} +
                                    readerOptions))
            << m_reader.FirstLine();
        ASSERT_TRUE(StartDevice(m_pad, "pad", kPadCom, {})) << m_pad.FirstLine();
        InstallServerAndReader(m_fep.Port(), kReaderCom);
        InstallMainPad(kPadCom);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        std::string caFile;
        ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(false, caFile));
        m_broker = std::make_unique<Broker>();
        ASSERT_TRUE(m_broker->WaitReady());
        m_port = WaitListening("http://127.0.0.1:");
        ASSERT_GT(m_port, 0) << "no listening address in the log";
        ASSERT_TRUE(WaitChainDone());
        const HttpResult shop = PostUntilIdle(Url("/VelaBroker/Auth"), JsonBody(ShopRequest()));
        ASSERT_EQ(qx::test::StrictJsonObject(shop.body).Value("ERROR_CHECK_RESULT"), "S") << shop.body;
        m_warmUp = m_fep.Received().size();
    }
    // The telegram codes the server got after the warm-up, the terminal's opening (8072) left out.
    std::vector<qx::sim::FepReceived> Since() const
    {
        std::vector<qx::sim::FepReceived> since;
        const auto all = m_fep.Received();
        for (size_t i = m_warmUp; i < all.size(); ++i)
            if (all[i].code != "8072")
                since.push_back(all[i]);
        return since;
    }
    void TearDown() override
    {
        if (m_broker) {
            EXPECT_EQ(m_broker->Terminate(), 0);
        }
        EXPECT_TRUE(m_reader.Stop());
        EXPECT_TRUE(m_pad.Stop());
        m_fep.Stop();
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // Waits (real time, bounded) until the server has a request of this code after the warm-up.
    bool WaitCode(const std::string& code, int boundMs = 60000, size_t n = 1) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (std::chrono::steady_clock::now() < until) {
            size_t seen = 0;
            for (const auto& r : Since())
                seen += r.code == code ? 1 : 0;
            if (seen >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    qx::sim::ApprovalServerSim m_fep;
    SimProcess m_reader;
    SimProcess m_pad;
    std::string m_readerRecord;
    std::unique_ptr<Broker> m_broker;
    int m_port = 0;
    size_t m_warmUp = 0;
};

struct Leaving
{
    const char* name;
    bool atServer; // the page goes while the approval is at the server, else while at the reader
    bool reset;    // it resets the connection instead of closing it
};

void PrintTo(const Leaving& row, std::ostream* out)
{
    *out << row.name;
}

class HttpUndeliveredApprovalTest : public HttpUndeliveredRoadTest, public ::testing::WithParamInterface<Leaving>
{
};

const Leaving kLeavings[] = {
    {"ClosedAtTheReader", false, false},
    {"ClosedAtTheServer", true, false},
    {"ResetAtTheServer", true, true},
};

} // namespace

// The page goes away before its approval's answer is ready: the answer cannot be delivered, and
// the approval is cancelled on the network once, with the approval's own cancel telegram, and the
// log says why.
TEST_P(HttpUndeliveredApprovalTest, ApprovalIsCancelledOnceWithItsCancelTelegram)
{
    const Leaving& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        StartAll(row.atServer ? QStringList{} : QStringList{"--card-after", QString::number(kCardAfterMs)}));
    if (row.atServer) {
        qx::sim::FepScript delayed;
        delayed.delayMs = kServerDelayMs;
        m_fep.SetAnswer("1010", delayed);
    }

    const size_t intakes = Count(TodaysLog(), kIntake);
    PageConnection page(m_port);
    // 10,000 won and SIGNKBN "N": no signature on the pad
    ASSERT_TRUE(page.Send(RawPost("/VelaBroker/Auth", JsonBody(CreditRequest("POS000000301", "000010000", "N")))));
    if (row.atServer) {
        ASSERT_TRUE(WaitCode("1010"));
    } else {
        ASSERT_TRUE(WaitLog(kIntake, intakes + 1));
        EXPECT_TRUE(Since().empty()) << "the approval went before the card came";
    }
    page.Leave(row.reset);

    ASSERT_TRUE(WaitCode("1090"));
    ASSERT_TRUE(WaitLog(kCancelAnswered, 1));
    // the relay is through with the request and takes the next one
    const HttpResult probe = qx::test::CurlPost(Url("/VelaBroker/Abil"), kProbeBody);
    EXPECT_EQ(qx::test::StrictJsonObject(probe.body).Value("ERROR_CHECK_RESULT"), "S") << probe.body;

    const auto received = Since();
    ASSERT_EQ(CodesOf(received), (std::vector<std::string>{"1010", "1090"}));
    EXPECT_EQ(received[1].telegram, "1090" + received[0].telegram.substr(4)) << "the approval with its cancel code";
    const std::string log = TodaysLog();
    EXPECT_EQ(Count(log, kNotSent), 1u);
    EXPECT_EQ(Count(log, kReason), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pages, HttpUndeliveredApprovalTest, ::testing::ValuesIn(kLeavings),
                         [](const ::testing::TestParamInfo<Leaving>& info) { return std::string(info.param.name); });

// Requests that move no money are not cancelled when their page went away: a probe and a
// shop-information request (held at the server while the page closes).
TEST_F(HttpUndeliveredRoadTest, RequestsThatMoveNoMoneyAreNotCancelled)
{
    ASSERT_NO_FATAL_FAILURE(StartAll({}));
    qx::sim::FepScript delayed;
    delayed.delayMs = kServerDelayMs;
    m_fep.SetAnswer("8071", delayed);
    const std::string answered = "Response 송신"_cp.str(); // delivered or not
    const size_t before = Count(TodaysLog(), answered);

    {
        // the probe's answer may even come before the page is gone: either way nothing follows
        PageConnection page(m_port);
        ASSERT_TRUE(page.Send(RawPost("/VelaBroker/Abil", kProbeBody)));
        page.Leave(false);
    }
    ASSERT_TRUE(WaitLog(answered, before + 1));
    const size_t notSent = Count(TodaysLog(), kNotSent);
    {
        PageConnection page(m_port);
        ASSERT_TRUE(page.Send(RawPost("/VelaBroker/Auth", JsonBody(ShopRequest()))));
        ASSERT_TRUE(WaitCode("8071", 30000, 1));
        page.Leave(true);
    }
    ASSERT_TRUE(WaitLog(kNotSent, notSent + 1));
    // the relay is through with both and answers the next request
    const HttpResult probe = qx::test::CurlPost(Url("/VelaBroker/Abil"), kProbeBody);
    EXPECT_EQ(qx::test::StrictJsonObject(probe.body).Value("ERROR_CHECK_RESULT"), "S") << probe.body;

    EXPECT_EQ(CodesOf(Since()), (std::vector<std::string>{"8071"}));
    EXPECT_EQ(Count(TodaysLog(), kReason), 0u);
}
