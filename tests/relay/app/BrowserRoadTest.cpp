// A POS page in a real browser: headless Chromium opens a page of another origin (http://localhost
// on a port of its own, served by the test) that calls QXVelaBroker's HTTPS interface with fetch()
// and Content-Type application/json: the liveness probe DC, the shop information 8071 and a chip
// card payment 1010 through qxsim fep, qxsim reader on COM1 and qxsim pad on COM2. The browser
// trusts the certificate that scripts/make-https-cert made through a temporary NSS database, as an
// authority (ca.crt) or as a server certificate (server.crt), and is given no flag that loosens its
// certificate checks. The page posts what it got back to its own server; the browser's network log
// shows the CORS preflights and the answers' headers.
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"
#include "tests/relay/app/RoadSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace roadtest;

namespace {

constexpr int kReaderCom = 1;
constexpr int kPadCom = 2;

// How the browser is told to trust the interface: which file goes into its store, with which
// NSS trust flags.
struct Trust
{
    const char* name;
    const char* file;
    const char* flags;
};

void PrintTo(const Trust& trust, std::ostream* out)
{
    *out << trust.name;
}

const Trust kTrusts[] = {{"Authority", "ca.crt", "C,,"}, {"ServerCertificate", "server.crt", "P,,"}};

const std::string kShopMsgNo = "POS000000201";
const std::string kPayMsgNo = "POS000000202";
const std::string kBusinessNo = "2148612345";

std::vector<Field> ShopRequest()
{
    return {{"MSGTYPE", 4, "8071"},       {"TID", 10, kTid},         {"MSGNO", 12, kShopMsgNo},
            {"TRANSTIME", 12, "261215120000"}, {"EQUIPKBN", 1, "Y"}, {"SERIALCHK", 1, "N"},
            {"BUSINESSNO", 10, kBusinessNo},   {"FILLER", 16, ""},   {"CR", 1, "\r"}};
}

// The page: posts each request in turn (again while the relay answers 8102, busy with what its
// start-up left running), then posts what it saw to /results of its own origin.
const char* const kPageScript = R"JS(
(async () => {
  const results = [];
  for (const request of REQUESTS) {
    const seen = {path: request.path, tries: 0};
    for (;;) {
      seen.tries += 1;
      try {
        const response = await fetch(RELAY + request.path, {
          method: "POST", headers: {"Content-Type": "application/json"}, body: request.body});
        seen.status = response.status;
        seen.contentType = response.headers.get("Content-Type");
        seen.text = await response.text();
        try {
          const answer = JSON.parse(seen.text);
          seen.parsed = true;
          if (answer.ERROR_CHECK_CODE === "8102" && seen.tries < 50) {
            await new Promise((resolve) => setTimeout(resolve, 200));
            continue;
          }
        } catch (e) {
          seen.parsed = false;
          seen.parseError = String(e);
        }
      } catch (e) {
        seen.error = String(e);
      }
      break;
    }
    results.push(seen);
  }
  await fetch("/results", {method: "POST", body: JSON.stringify(results)});
  document.title = "done";
})();
)JS";

// The page's own origin, a server of the test: GET /pos.html gives the page, POST /results takes
// what the page saw.
class PageServer
{
public:
    bool Start(const std::string& page)
    {
        m_server.Get("/pos.html", [page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page, "text/html; charset=UTF-8");
        });
        m_server.Post("/results", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_results = req.body;
            res.status = 204;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            return false;
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // running before anyone may stop it (a stop before that would not end the loop)
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_server.is_running();
    }
    ~PageServer()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    int Port() const { return m_port; }
    // What the page posted, once it came within the bound; nothing when the browser ended first.
    std::optional<std::string> WaitResults(std::chrono::seconds bound, QProcess& browser)
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_results || std::chrono::steady_clock::now() >= until)
                    return m_results;
            }
            if (browser.waitForFinished(200)) {
                std::lock_guard lock(m_mutex);
                return m_results;
            }
        }
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::optional<std::string> m_results;
};

// The CORS preflight and the request of one URL as the browser's network log shows them.
struct Exchange
{
    std::string method;
    std::string url;
    std::vector<std::string> requestHeaders;  // "Name: value"
    std::vector<std::string> responseHeaders; // the status line first
    std::string addressCheck;                 // the local-network check's result
};

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

// The requests of the network log that went to `urlPrefix`, in the order they started.
std::vector<Exchange> ExchangesTo(const std::string& netLogPath, const std::string& urlPrefix)
{
    QByteArray text = QByteArray::fromStdString(ReadFile(netLogPath));
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // A browser that ends on a signal may leave the log without its close, its last event cut
    // short: the events are one per line, each followed by a comma, so the whole lines are kept.
    for (int cut = 0; error.error != QJsonParseError::NoError && cut < 3; ++cut) {
        QByteArray whole = text.trimmed();
        if (cut > 0) {
            const qsizetype lastLine = whole.lastIndexOf('\n');
            if (lastLine < 0)
                break;
            whole.truncate(lastLine);
            text = whole;
            whole = whole.trimmed();
        }
        if (whole.endsWith(','))
            whole.chop(1);
        doc = QJsonDocument::fromJson(whole + "]}", &error);
    }
    EXPECT_EQ(error.error, QJsonParseError::NoError) << "network log: " << error.errorString().toStdString();
    const QJsonObject types = doc.object()["constants"].toObject()["logEventTypes"].toObject();
    const int startJob = types["URL_REQUEST_START_JOB"].toInt(-1);
    const int sent = types["HTTP_TRANSACTION_SEND_REQUEST_HEADERS"].toInt(-1);
    const int received = types["HTTP_TRANSACTION_READ_RESPONSE_HEADERS"].toInt(-1);
    const int addressCheck = types["LOCAL_NETWORK_ACCESS_CHECK"].toInt(-1);

    std::map<int, Exchange> bySource;
    std::vector<int> order;
    auto lines = [](const QJsonValue& headers) {
        std::vector<std::string> out;
        for (const QJsonValue& h : headers.toArray())
            out.push_back(h.toString().toStdString());
        return out;
    };
    for (const QJsonValue& value : doc.object()["events"].toArray()) {
        const QJsonObject event = value.toObject();
        const int type = event["type"].toInt();
        const int source = event["source"].toObject()["id"].toInt();
        const QJsonObject params = event["params"].toObject();
        if (type == startJob && params.contains("method")) {
            const std::string url = params["url"].toString().toStdString();
            if (url.rfind(urlPrefix, 0) != 0)
                continue;
            if (!bySource.count(source))
                order.push_back(source);
            bySource[source] = Exchange{params["method"].toString().toStdString(), url, {}, {}, {}};
            continue;
        }
        auto it = bySource.find(source);
        if (it == bySource.end())
            continue;
        if (type == sent)
            it->second.requestHeaders = lines(params["headers"]);
        else if (type == received)
            it->second.responseHeaders = lines(params["headers"]);
        else if (type == addressCheck)
            it->second.addressCheck = params["result"].toString().toStdString();
    }
    std::vector<Exchange> exchanges;
    for (int source : order)
        exchanges.push_back(bySource[source]);
    return exchanges;
}

class BrowserRoadTest : public ::testing::TestWithParam<Trust>
{
protected:
    void SetUp() override
    {
        const std::string root = qx::test::Root();
        m_fepRecord = root + "/fep.txt";
        const int port = StartFep(m_fep, m_fepRecord, {});
        ASSERT_GT(port, 0) << m_fep.FirstLine();
        ASSERT_TRUE(StartDevice(m_reader, "reader", kReaderCom, {"--card", "chip"})) << m_reader.FirstLine();
        ASSERT_TRUE(StartDevice(m_pad, "pad", kPadCom, {})) << m_pad.FirstLine();
        InstallServerAndReader(static_cast<DWORD>(port), kReaderCom);
        InstallMainPad(kPadCom);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
    }

    // A home of the browser's own whose NSS database trusts `file` of the interface's certificate
    // folder with `flags`, as the README tells the shop to do it.
    static void TrustInBrowserHome(const std::string& home, const std::string& file, const std::string& flags)
    {
        const std::string db = "sql:" + home + "/.pki/nssdb";
        std::filesystem::create_directories(home + "/.pki/nssdb");
        const std::string cert = std::string(std::getenv("XDG_CONFIG_HOME")) + "/pexon/https/" + file;
        for (const QStringList& args : {QStringList{"-d", QString::fromStdString(db), "-N", "--empty-password"},
                                        QStringList{"-d", QString::fromStdString(db), "-A", "-t",
                                                    QString::fromStdString(flags), "-n", "QXVelaBroker", "-i",
                                                    QString::fromStdString(cert)}}) {
            QProcess certutil;
            certutil.start("certutil", args);
            ASSERT_TRUE(certutil.waitForFinished(30000));
            ASSERT_EQ(certutil.exitCode(), 0) << certutil.readAllStandardError().toStdString();
        }
    }

    static std::string Page(int relayPort)
    {
        QJsonArray requests;
        auto add = [&requests](const char* path, const std::string& body) {
            requests.append(QJsonObject{{"path", path}, {"body", QString::fromStdString(body)}});
        };
        add("/VelaBroker/Abil", R"({"JOBKIND":"DC","CR":"\r","TIMEOUT":"01"})");
        add("/VelaBroker/Auth", JsonBody(ShopRequest()));
        // the chip card payment: 60,000 won, so the pad takes a signature
        add("/VelaBroker/Auth", JsonBody(CreditRequest(kPayMsgNo, "000060000", "")));
        const std::string relay = "https://127.0.0.1:" + std::to_string(relayPort);
        return "<!doctype html><html><head><meta charset=\"utf-8\"><title>POS</title></head><body><script>\n"
               "const RELAY = \"" +
               relay + "\";\nconst REQUESTS = " + QJsonDocument(requests).toJson(QJsonDocument::Compact).toStdString() +
               ";\n" + kPageScript + "</script></body></html>\n";
    }

    SimProcess m_fep;
    SimProcess m_reader;
    SimProcess m_pad;
    std::string m_fepRecord;
};

// One answer the page saw: status 200, the JSON type, JSON.parse took it; its members by python's
// strict parser.
JsonMembers PageAnswer(const QJsonObject& seen)
{
    const std::string path = seen["path"].toString().toStdString();
    EXPECT_FALSE(seen.contains("error")) << path << ": " << seen["error"].toString().toStdString();
    EXPECT_EQ(seen["status"].toInt(), 200) << path;
    EXPECT_EQ(seen["contentType"].toString().toStdString(), "application/json; charset=UTF-8") << path;
    EXPECT_TRUE(seen["parsed"].toBool()) << path << ": " << seen["parseError"].toString().toStdString();
    const std::string text = seen["text"].toString().toStdString();
    JsonMembers json = qx::test::StrictJsonObject(text);
    EXPECT_TRUE(json.ok) << json.error << "\n" << text;
    EXPECT_EQ(json.Value("ERROR_CHECK_RESULT"), "S") << text;
    EXPECT_EQ(json.Value("CR"), "\r") << path;
    return json;
}

} // namespace

TEST_P(BrowserRoadTest, PageOfAnotherOriginCallsTheInterfaceThroughThePreflight)
{
    std::string caFile;
    ASSERT_NO_FATAL_FAILURE(apptest::SwitchHttpOn(true, caFile));
    Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    const int relayPort = WaitListening("https://127.0.0.1:");
    ASSERT_GT(relayPort, 0) << "no listening address in the log";
    ASSERT_TRUE(WaitChainDone());

    const std::string root = qx::test::Root();
    const std::string home = root + "/browser-home";
    ASSERT_NO_FATAL_FAILURE(TrustInBrowserHome(home, GetParam().file, GetParam().flags));
    PageServer pages;
    ASSERT_TRUE(pages.Start(Page(relayPort)));
    const std::string origin = "http://localhost:" + std::to_string(pages.Port());

    const std::string netLog = root + "/netlog.json";
    QStringList args{"--headless",
                     "--disable-gpu",
                     "--no-first-run",
                     "--no-default-browser-check",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-sync",
                     "--disable-dev-shm-usage",
                     "--user-data-dir=" + QString::fromStdString(home + "/profile"),
                     "--log-net-log=" + QString::fromStdString(netLog),
                     QString::fromStdString(origin + "/pos.html")};
    // the sandbox cannot start as root (a CI machine); it changes nothing of the certificate checks
    if (::geteuid() == 0)
        args.prepend("--no-sandbox");
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home));
    browser.setProcessEnvironment(env);
    browser.setStandardOutputFile(QString::fromStdString(root + "/browser.out"));
    browser.setStandardErrorFile(QString::fromStdString(root + "/browser.out"), QIODevice::Append);
    browser.start("chromium", args);
    ASSERT_TRUE(browser.waitForStarted(30000)) << "chromium did not start";

    // a first start of the browser and the payment through the devices both take their time
    const std::optional<std::string> posted = pages.WaitResults(std::chrono::seconds(240), browser);
    // the browser ends and writes its network log whole
    browser.terminate();
    if (!browser.waitForFinished(30000)) {
        browser.kill();
        browser.waitForFinished(10000);
    }
    ASSERT_TRUE(posted.has_value()) << "the page posted no results; browser output:\n"
                                    << ReadFile(root + "/browser.out");

    const QJsonArray seen = QJsonDocument::fromJson(QByteArray::fromStdString(*posted)).array();
    ASSERT_EQ(seen.size(), 3) << *posted;

    const JsonMembers probe = PageAnswer(seen[0].toObject());
    EXPECT_EQ(probe.Value("REPLY"), "0000");
    EXPECT_EQ(probe.Value("MESSAGE").rfind(reinterpret_cast<const char*>(u8"데몬 정상 작동"), 0), 0u)
        << probe.Value("MESSAGE");

    const JsonMembers shop = PageAnswer(seen[1].toObject());
    EXPECT_EQ(shop.Value("MSGTYPE"), "8071");
    EXPECT_EQ(shop.Value("MSGNO"), kShopMsgNo);
    EXPECT_EQ(shop.Value("REP_CODE"), "0000");
    EXPECT_EQ(shop.Value("SITEBIZNO"), kBusinessNo);
    EXPECT_EQ(shop.Value("SHOPNAME"), Padded({"SHOPNAME", 30, "QX TEST SHOP"}));
    EXPECT_EQ(shop.members.size(), 25u); // the status and the 24 fields of the answer

    const JsonMembers pay = PageAnswer(seen[2].toObject());
    EXPECT_EQ(pay.Value("MSGTYPE"), "1010");
    EXPECT_EQ(pay.Value("MSGNO"), kPayMsgNo);
    EXPECT_EQ(pay.Value("REPLY"), "0000");
    const std::string track2 = pay.Value("TRACK2DATA");
    EXPECT_EQ(track2.size() >= 17 ? track2.substr(8, 9) : track2, std::string(9, '*')) << track2;
    EXPECT_EQ(pay.members.size(), 40u); // the status and the 39 fields of the answer

    // the server saw the shop information, the terminal's opening and the approval, each once
    const std::vector<FepRecord> received = WaitFepRecords(m_fepRecord, 3);
    EXPECT_EQ(Codes(received), (std::vector<std::string>{"8071", "8072", "1010"}));

    // Each path was asked first (the JSON type is no simple request): a preflight from the page's
    // origin, answered 204 with the CORS headers; then the POSTs, answered with the origin "*".
    // The page's origin is the PC itself, so the browser let it reach 127.0.0.1 without asking.
    const std::vector<Exchange> exchanges = ExchangesTo(netLog, "https://127.0.0.1:" + std::to_string(relayPort));
    for (const char* path : {"/VelaBroker/Abil", "/VelaBroker/Auth"}) {
        const std::string url = "https://127.0.0.1:" + std::to_string(relayPort) + path;
        int preflights = 0, posts = 0;
        for (const Exchange& e : exchanges) {
            if (e.url != url)
                continue;
            EXPECT_EQ(e.addressCheck.rfind("allowed", 0), 0u) << e.method << " " << url << ": " << e.addressCheck;
            EXPECT_TRUE(HasLine(e.requestHeaders, "Origin: " + origin)) << e.method << " " << url;
            if (e.method == "OPTIONS") {
                ++preflights;
                EXPECT_EQ(posts, 0) << "a POST went before its preflight: " << url;
                EXPECT_TRUE(HasLine(e.requestHeaders, "Access-Control-Request-Method: POST")) << url;
                EXPECT_TRUE(HasLine(e.requestHeaders, "Access-Control-Request-Headers: content-type")) << url;
                ASSERT_FALSE(e.responseHeaders.empty()) << "no answer to the preflight of " << url;
                EXPECT_EQ(e.responseHeaders[0].rfind("HTTP/1.1 204", 0), 0u) << e.responseHeaders[0];
                for (const char* header : {"Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods: POST",
                                           "Access-Control-Allow-Headers: content-type", "Access-Control-Max-Age: 600"})
                    EXPECT_TRUE(HasLine(e.responseHeaders, header)) << url << " preflight lacks " << header;
            } else {
                ++posts;
                EXPECT_EQ(e.method, "POST");
                EXPECT_TRUE(HasLine(e.requestHeaders, "Content-Type: application/json")) << url;
                ASSERT_FALSE(e.responseHeaders.empty()) << "no answer to a POST of " << url;
                EXPECT_EQ(e.responseHeaders[0].rfind("HTTP/1.1 200", 0), 0u) << e.responseHeaders[0];
                EXPECT_TRUE(HasLine(e.responseHeaders, "Access-Control-Allow-Origin: *")) << url;
            }
        }
        EXPECT_GE(preflights, 1) << "no preflight of " << url;
        EXPECT_GE(posts, 1) << "no POST of " << url;
    }

    EXPECT_EQ(broker.Terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Trusted, BrowserRoadTest, ::testing::ValuesIn(kTrusts),
                         [](const ::testing::TestParamInfo<Trust>& info) { return std::string(info.param.name); });
