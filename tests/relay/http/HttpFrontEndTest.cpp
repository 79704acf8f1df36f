// The local HTTP front end in process: the real main window with stub jobs behind it, the front end
// on a free port, curl as the client and python's strict JSON parser as the judge of every answer.
// Request telegrams and answer members are built here from the interface's layouts.
#include "relay/core/QXVelaBrokerDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "platform/Paths.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/HttpServer.h"
#include "relay/core/HttpServerApp.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/QXMessageBox.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/LogLines.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/http/SlowClients.h"
#include "tests/relay/mainwnd/PosWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using qx::test::CurlPost;
using qx::test::CurlPostArgs;
using qx::test::CurlRun;
using qx::test::HttpResult;
using qx::test::LogCount;
using qx::test::PumpFor;
using qx::test::PumpQueued;
using qx::test::PumpUntil;
using qx::test::RawHttpClient;

namespace {

// Offsets of the command block.
constexpr int kKind = 0, kStatus = 1, kType = 2, kDate = 3, kInLen = 17, kIn = 21, kOut = 2073;
constexpr int kBlockSize = 4121;

const char* const kAuth = "/VelaBroker/Auth";
const char* const kAbil = "/VelaBroker/Abil";

using Members = std::vector<std::pair<std::string, std::string>>;

// ---- layouts of the local HTTP interface -------------------------------------------------------------

// A field: JSON member name, width in CP949 bytes, and for a request what an absent optional member
// becomes (0: the member is required).
struct Field
{
    const char* name;
    int width;
    char absent = 0;
};
using Layout = std::vector<Field>;

const Layout kCredit1010Request = {
    {"MSGTYPE", 4},
    {"TID", 10},
    {"MSGNO", 12},
    {"TRANSTIME", 12},
    {"WCC", 1, ' '},
    {"TRACK2DATA", 100, ' '},
    {"INSTALLMENT", 2, '0'},
    {"AMOUNT", 9},
    {"TAX", 9},
    {"SERVICE", 9, '0'},
    {"CURRENCY", 3},
    {"TRANSDATE", 6, ' '},
    {"AUTHORITY", 12, ' '},
    {"ORGAUTHNO", 12, ' '},
    {"EMV_FCDO", 3, ' '},
    {"MEDIACODE", 2, ' '},
    {"SERVICECODE", 8, ' '},
    {"NOTAX", 9, '0'},
    {"PINNO", 18, ' '},
    {"OILINFO", 24, ' '},
    {"SITEBIZNO", 10, ' '},
    {"POSSERIALNO", 16, ' '},
    {"ADDINFO1", 32, ' '},
    {"ADDINFO2", 128, ' '},
    {"RESERVED", 64, ' '},
    {"SIGNKBN", 1, ' '},
    {"CR", 1},
};
const Layout kCredit1010Answer = {
    {"MSGTYPE", 4},     {"TID", 10},        {"MSGNO", 12},     {"SWVERSION", 10}, {"HWMODELNO", 10}, {"READERNO", 32},
    {"TRANSTIME", 12},  {"FILLER", 5},      {"PKTYPE", 1},     {"REPLY", 4},      {"MESSAGE", 36},   {"MERCHANTNO", 15},
    {"ISSUERCD", 4},    {"ISSUER", 20},     {"ACQUIERCD", 4},  {"ACQUIER", 20},   {"CARDKBN", 2},    {"ACQUIERKBN", 1},
    {"EMV_FCDO", 1},    {"PRINTOPT", 1},    {"DCAMOUNT", 9},   {"EVENTPOINT", 9}, {"USEPOINT", 9},   {"TOTPOINT", 9},
    {"GIFTBALANCE", 9}, {"CARDPOINT", 9},   {"POINTINFO", 60}, {"ADDINFO1", 16},  {"ADDINFO2", 64},  {"ADDINFO3", 128},
    {"TRACK2DATA", 20}, {"PRINTMSG1", 28},  {"PRINTMSG2", 28}, {"PRINTMSG3", 28}, {"PRINTMSG4", 28}, {"PRINTMSG5", 28},
    {"PRINTMSG6", 28},  {"EMV_REPLY", 400}, {"CR", 1},
};
const Layout kShop8071Request = {
    {"MSGTYPE", 4},   {"TID", 10},        {"MSGNO", 12},       {"TRANSTIME", 12}, {"EQUIPKBN", 1},
    {"SERIALCHK", 1}, {"BUSINESSNO", 10}, {"FILLER", 16, ' '}, {"CR", 1},
};
const Layout kShop8071Answer = {
    {"MSGTYPE", 4},    {"TID", 10},       {"MSGNO", 12},     {"SWVERSION", 10}, {"HWMODELNO", 10}, {"READERNO", 32},
    {"TRANSTIME", 12}, {"FILLER", 5},     {"PKTYPE", 1},     {"REP_CODE", 4},   {"REP_MSG", 36},   {"SITEBIZNO", 10},
    {"SHOPNAME", 30},  {"SHOPADDR", 100}, {"SHOPOWNER", 10}, {"SHOPTEL", 14},   {"ADMINNAME", 30}, {"ADMINTEL", 14},
    {"IPADDR", 15},    {"PORTNO", 5},     {"ADDINFO1", 64},  {"ADDINFO2", 64},  {"ADDINFO3", 64},  {"CR", 1},
};
const Layout kPadPcRequest = {{"JOBKIND", 2}, {"AMOUNT", 9}, {"DISPMSG", 16, ' '}, {"CR", 1}};
const Layout kPadPcAnswer = {{"CUSTINOFLEN", 2}, {"CUSTINFO", 49}, {"CR", 1}};
const Layout kTwoLetterRequest = {{"JOBKIND", 2}, {"CR", 1}};
const Layout kReplyAnswer = {{"REPLY", 4}, {"MESSAGE", 64}, {"CR", 1}};
const Layout kEtcRequest = {{"JOBKIND", 2}, {"RESERVED", 16, ' '}, {"CR", 1}};

int Width(const Layout& layout)
{
    int total = 0;
    for (const Field& f : layout)
        total += f.width;
    return total;
}

std::string Padded(std::string_view text, int width)
{
    std::string out(text);
    out.resize(static_cast<size_t>(width), ' ');
    return out;
}

// JSON string literal of UTF-8 text.
std::string Quote(const std::string& utf8)
{
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A request body and the telegram it must become.
struct Request
{
    std::string body;     // JSON, UTF-8
    std::string telegram; // CP949
};

// Every field gets a value of its own (a letter by its position) unless `values` names it (CP949
// text) or it is listed as absent (then its filler goes into the telegram). CR is a carriage return.
Request MakeRequest(const Layout& layout, std::map<std::string, std::string> values,
                    const std::set<std::string>& absent = {}, std::optional<std::string> timeout = "05")
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    values.emplace("CR", "\r");
    Request r;
    std::string members;
    for (size_t i = 0; i < layout.size(); ++i) {
        const Field& f = layout[i];
        if (absent.count(f.name)) {
            r.telegram += std::string(static_cast<size_t>(f.width), f.absent);
            continue;
        }
        auto it = values.find(f.name);
        const std::string value =
            it != values.end() ? it->second : std::string(static_cast<size_t>(f.width), kLetters[i % 36]);
        r.telegram += value;
        members += (members.empty() ? "" : ",") + Quote(f.name) + ":" + Quote(qx::Cp949ToUtf8(value));
    }
    if (timeout)
        members += "," + Quote("TIMEOUT") + ":" + Quote(*timeout);
    r.body = "{" + members + "}";
    return r;
}

// An answer telegram and the JSON members it must become: "S" first, then the layout's fields.
struct Answer
{
    std::string telegram; // CP949
    Members members;      // UTF-8
};

Answer MakeAnswer(const Layout& layout, std::map<std::string, std::string> values)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
    values.emplace("CR", "\r");
    Answer a;
    a.members.emplace_back("ERROR_CHECK_RESULT", "S");
    for (size_t i = 0; i < layout.size(); ++i) {
        const Field& f = layout[i];
        auto it = values.find(f.name);
        const std::string value =
            it != values.end() ? it->second : std::string(static_cast<size_t>(f.width), kLetters[i % 26]);
        a.telegram += value;
        a.members.emplace_back(f.name, qx::Cp949ToUtf8(value));
    }
    return a;
}

// The error layout of a code and text (CP949), as the client sees it.
Members ErrorMembers(const std::string& code, const char* text)
{
    return {{"ERROR_CHECK_RESULT", code == "0000" ? "S" : "E"},
            {"ERROR_CHECK_CODE", code},
            {"ERROR_CHECK_MESSAGE", qx::Cp949ToUtf8(Padded(text, 64))},
            {"CR", "\r"}};
}

// "0000"-style record of a job: code, text blank-padded to 64, CR.
std::string Record(const std::string& code, const char* text)
{
    return code + Padded(text, 64) + "\r";
}

// The simple answer of "UP" and "LG".
Members SimpleMembers(char request)
{
    return {{"ERROR_CHECK_RESULT", "S"},
            {"REQUEST", std::string(1, request)},
            {"RESERVED", std::string(16, ' ')},
            {"CR", "\r"}};
}

const std::string kIntakeLine = "★데몬 명령 시작"_cp.str();

// ---- stub jobs ---------------------------------------------------------------------------------------

struct StubScript
{
    int result = 1;
    std::string answer;
    bool hold = false;
};

struct StubRun
{
    std::string request;
    std::string block; // the command block when the job started
};

struct Stubs
{
    std::vector<JobClass> created;
    std::map<JobClass, StubRun> runs;
    std::map<JobClass, StubScript> scripts;
};

Stubs g_stubs;
CQXVelaBrokerDlg* g_dlg = nullptr;

class StubJob;
StubJob* g_lastJob = nullptr;

class StubJob : public CJobWnd
{
public:
    StubJob(JobClass c, HWND owner) : CJobWnd(owner), m_class(c)
    {
        MapMessage(WM_DLG_JOB_START, [this](WPARAM, LPARAM) {
            const char* block = reinterpret_cast<const char*>(g_dlg->MsgMap());
            g_stubs.runs[m_class] = {std::string(m_pReqMsg, static_cast<size_t>(m_nReqLen)),
                                     std::string(block, kCommandBlockSize)};
            m_nJobCode = g_dlg->JobCodeNow();
            if (!g_stubs.scripts[m_class].hold)
                Finish();
            return 0;
        });
    }
    void InitVar() override
    {
        m_pReqMsg = nullptr;
        m_nReqLen = 0;
        m_pResMsg = nullptr;
        m_pDeadline = nullptr;
        m_nKind = 0;
    }
    void Finish()
    {
        const StubScript& s = g_stubs.scripts[m_class];
        std::memcpy(m_pResMsg, s.answer.data(), s.answer.size());
        m_nResLen = static_cast<int>(s.answer.size());
        const UINT msg = m_class == JobClass::AblityAuth ? WM_JOB_CLASS_ABLITY_RES : WM_DLG_CLASS_AUTH_RES;
        ::PostMessage(m_hOwner, msg, static_cast<WPARAM>(m_nJobCode), s.result);
    }

private:
    JobClass m_class;
    int m_nJobCode = 0;
};

// ---- fixture -----------------------------------------------------------------------------------------

class HttpFrontEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetLogThreshold(30);
        GFMakeLogDir();
        g_stubs = {};
        g_dlg = &m_dlg;
        CQXMessageBox::ClearForTest();
        SetJobFactory([](JobClass c, HWND owner) -> std::unique_ptr<CJobWnd> {
            g_stubs.created.push_back(c);
            auto job = std::make_unique<StubJob>(c, owner);
            g_lastJob = job.get();
            return job;
        });
        ASSERT_TRUE(m_dlg.OnCreate());
        ASSERT_TRUE(m_block.Open(kCommandBlockName, kBlockSize));
        m_pos = std::make_unique<PosWindow>(Block());
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", m_pos->GetSafeHwnd(), 1);
        // Readers count as checked, so the start-up chain finds nothing to do.
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
    }
    void TearDown() override
    {
        SetJobFactory({});
        qx::ResetClock();
    }

    // The window's initialisation with the front end on a free port: https when secure.
    void Start(bool secure = false)
    {
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_FUNCTION_USE", 1, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTPS_OR_HTTP_USE", secure ? 0 : 1, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, secure ? "HTTP_SECURE_PORT" : "HTTP_PORT", 0, 1);
        m_dlg.Initialize();
        PumpQueued();
        std::memcpy(EnvRegConfig.LOG_MACADR, "0011223344AA", 12);
        std::snprintf(EnvRegConfig.EXEPATH, sizeof EnvRegConfig.EXEPATH, "%s", qx::InstallDir().c_str());
        std::snprintf(EnvRegConfig.EXENM, sizeof EnvRegConfig.EXENM, "%s", "QXVelaBroker");
    }

    std::string Url(const std::string& path, const char* scheme = "http") const
    {
        CHttpServerApp* app = m_dlg.HttpServerApp();
        const int port = app ? app->Port() : 0;
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }

    char* Block() { return static_cast<char*>(m_block.Data()); }
    std::string BlockBytes() { return std::string(Block(), kBlockSize); }
    // Fills the block with a recognisable pattern and the given CmdKind.
    void FillBlock(char kind)
    {
        for (int i = 0; i < kBlockSize; ++i)
            Block()[i] = static_cast<char>(0x21 + (i * 7) % 90);
        Block()[kKind] = kind;
    }
    // A request as the POS-side module writes it.
    void WriteModuleRequest(const std::string& telegram, char type = 'M')
    {
        char* b = Block();
        b[kKind] = 'Q';
        b[kType] = type;
        std::memcpy(b + kDate, "20991231235959", 14);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(telegram.size()));
        std::memcpy(b + kInLen, digits, 4);
        std::memset(b + kIn, 0, 2048);
        std::memcpy(b + kIn, telegram.data(), telegram.size());
    }
    bool WaitJob(JobClass c)
    {
        return PumpUntil([&] { return g_stubs.runs.count(c) == 1; });
    }
    bool WaitIdle()
    {
        return PumpUntil([&] { return m_dlg.IdleFlag() == 1; });
    }

    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

// Status 200, the JSON headers, and a strict JSON object with exactly these members in this order.
void ExpectJsonAnswer(const HttpResult& r, const Members& expected)
{
    EXPECT_EQ(r.curlExit, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "application/json; charset=UTF-8");
    EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.Header("access-control-allow-origin"), "*");
    const qx::test::JsonMembers json = qx::test::StrictJsonObject(r.body);
    ASSERT_TRUE(json.ok) << json.error << "\n" << r.body;
    EXPECT_EQ(json.members, expected);
}

// Track 2 data with a length of 20 and its separator inside the first 22 characters.
const std::string kTrack2 = Padded("201234567890123456=2512", 100);

Request Credit1010(std::map<std::string, std::string> values = {}, std::optional<std::string> timeout = "05")
{
    values.emplace("MSGTYPE", "1010");
    values.emplace("WCC", "A");
    values.emplace("TRACK2DATA", kTrack2);
    return MakeRequest(kCredit1010Request, values, {"SERVICE", "ADDINFO1", "NOTAX"}, timeout);
}

Request Shop8071(std::map<std::string, std::string> values = {}, std::optional<std::string> timeout = "00")
{
    values.emplace("MSGTYPE", "8071");
    return MakeRequest(kShop8071Request, values, {"FILLER"}, timeout);
}

Request Abil(const std::string& jobKind, const Layout& layout = kTwoLetterRequest)
{
    return MakeRequest(layout, {{"JOBKIND", jobKind}}, {"RESERVED"});
}

// The body with more members (text) after its last one.
std::string Appended(const std::string& body, const std::string& members)
{
    return body.substr(0, body.rfind('}')) + "," + members + "}";
}

using httptest::RawPost;

const Members kDcMembers = {{"ERROR_CHECK_RESULT", "S"},
                            {"REPLY", "0000"},
                            {"MESSAGE", qx::Cp949ToUtf8(Padded("데몬 정상 작동"_cp, 64))},
                            {"CR", "\r"}};

} // namespace

// ---- tests -------------------------------------------------------------------------------------------

// One request per layout family: the telegram the job sees, the command block at job start, and the
// answer members in order with the JSON headers.
TEST_F(HttpFrontEndTest, EachLayoutFamilyTravelsToItsJobAndBack)
{
    ASSERT_EQ(Width(kCredit1010Request), 517);
    ASSERT_EQ(Width(kCredit1010Answer) + 1, 1116);
    ASSERT_EQ(Width(kShop8071Request), 67);
    ASSERT_EQ(Width(kShop8071Answer) + 1, 558);
    ASSERT_EQ(Width(kPadPcRequest), 28);
    ASSERT_EQ(Width(kPadPcAnswer) + 1, 53);
    Start();
    qx::SetFixedNowLocal(2025, 12, 31, 23, 30, 30);

    const Answer creditAnswer = MakeAnswer(kCredit1010Answer, {{"MSGTYPE", "1010"},
                                                               {"MESSAGE", Padded("정상 승인"_cp, 36)},
                                                               {"PRINTMSG1", Padded("say \"ok\" at C:\\POS\\", 28)},
                                                               {"PRINTMSG2", Padded("tab\there\x01\x1f", 28)}});
    const Answer shopAnswer =
        MakeAnswer(kShop8071Answer, {{"MSGTYPE", "8071"}, {"SHOPNAME", Padded("테스트 상점"_cp, 30)}});
    const Answer padAnswer = MakeAnswer(kPadPcAnswer, {{"CUSTINOFLEN", "11"}});
    const Answer readerAnswer =
        MakeAnswer(kReplyAnswer, {{"REPLY", "0000"}, {"MESSAGE", Padded("리더기 확인 완료"_cp, 64)}});
    const std::string failure = Record("8300", "카드 읽기 오류"_cp);

    struct Row
    {
        const char* name;
        const char* path;
        Request request;
        char type;
        const char* deadline; // TIMEOUT minutes + 2 s after 2025-12-31 23:30:30
        JobClass job;
        StubScript script;
        Members expected;
    };
    const Row rows[] = {
        {"credit 1010",
         kAuth,
         Credit1010(),
         'M',
         "20251231233532",
         JobClass::AuthCredit,
         {1, creditAnswer.telegram, false},
         creditAnswer.members},
        {"shop information 8071",
         kAuth,
         Shop8071(),
         'M',
         "20251231233032",
         JobClass::AuthEtc,
         {1, shopAnswer.telegram, false},
         shopAnswer.members},
        {"pad amount PC",
         kAbil,
         MakeRequest(kPadPcRequest, {{"JOBKIND", "PC"}, {"DISPMSG", "금액 확인하세요 "_cp.str()}}, {}, "29"),
         'A',
         "20251231235932",
         JobClass::AblityAuth,
         {1, padAnswer.telegram, false},
         padAnswer.members},
        {"reader check RC",
         kAbil,
         MakeRequest(kTwoLetterRequest, {{"JOBKIND", "RC"}}, {}, "30"),
         'A',
         "20260101000032",
         JobClass::AblityAuth,
         {1, readerAnswer.telegram, false},
         readerAnswer.members},
        {"failing credit job",
         kAuth,
         Credit1010({}, "99"),
         'M',
         "20260101010932",
         JobClass::AuthCredit,
         {0, failure, false},
         ErrorMembers("8300", "카드 읽기 오류"_cp)},
        {"answer code without an answer layout",
         kAuth,
         Credit1010({}, "00"),
         'M',
         "20251231233032",
         JobClass::AuthCredit,
         {1, "8099" + std::string(200, 'x') + "\r", false},
         ErrorMembers("9999", "JSON 응답 전문 변환 오류"_cp)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_stubs.runs.clear();
        g_stubs.scripts[row.job] = row.script;
        const HttpResult r = CurlPost(Url(row.path), row.request.body);
        ExpectJsonAnswer(r, row.expected);

        ASSERT_EQ(g_stubs.runs.count(row.job), 1u);
        const StubRun& run = g_stubs.runs[row.job];
        EXPECT_EQ(run.request, row.request.telegram);
        const std::string& b = run.block;
        EXPECT_EQ(b[kKind], 'P');
        EXPECT_EQ(b[kType], row.type);
        EXPECT_EQ(b.substr(kDate, 14), row.deadline);
        char length[8];
        std::snprintf(length, sizeof length, "%04d", static_cast<int>(row.request.telegram.size()));
        EXPECT_EQ(b.substr(kInLen, 4), length);
        EXPECT_EQ(b.substr(kIn, row.request.telegram.size()), row.request.telegram);
        EXPECT_TRUE(m_pos->notices.empty()) << "an HTTP request is never answered to the POS window";
        ASSERT_TRUE(WaitIdle());
    }
}

// Answer bytes that are not whole CP949 characters still give strict UTF-8 JSON, and the bytes
// around them stay where they were: a character cut by the field's end (the JSON's quote follows),
// a lone lead byte before a blank, a byte CP949 does not use.
TEST_F(HttpFrontEndTest, BrokenCharactersInAnAnswerStillGiveStrictJson)
{
    Start();
    const std::string lead = "승"_cp.str().substr(0, 1);
    struct Row
    {
        const char* name;
        std::string prefix; // whole characters before the broken byte
        std::string broken;
        std::string suffix;
    };
    const Row rows[] = {
        {"character cut at the field's end", Padded("정상 승인"_cp, 35), lead, ""},
        {"lone lead byte before a blank", "AB", lead, Padded(" CD", 33)},
        {"byte outside CP949", "AB", "\xFF", Padded("CD", 33)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer =
            MakeAnswer(kCredit1010Answer, {{"MSGTYPE", "1010"}, {"MESSAGE", row.prefix + row.broken + row.suffix}});
        ASSERT_EQ(answer.telegram.size(), 1115u);
        g_stubs.scripts[JobClass::AuthCredit] = {1, answer.telegram, false};
        const HttpResult r = CurlPost(Url(kAuth), Credit1010().body);
        EXPECT_EQ(r.status, 200);
        const qx::test::JsonMembers json = qx::test::StrictJsonObject(r.body);
        ASSERT_TRUE(json.ok) << json.error;
        ASSERT_EQ(json.members.size(), answer.members.size());
        for (size_t i = 0; i < answer.members.size(); ++i) {
            EXPECT_EQ(json.members[i].first, answer.members[i].first);
            if (answer.members[i].first != "MESSAGE") {
                EXPECT_EQ(json.members[i].second, answer.members[i].second) << answer.members[i].first;
            }
        }
        const std::string message = json.Value("MESSAGE");
        const std::string prefix = qx::Cp949ToUtf8(row.prefix), suffix = qx::Cp949ToUtf8(row.suffix);
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        ASSERT_GE(message.size(), prefix.size() + suffix.size());
        EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix) << message;
        ASSERT_TRUE(WaitIdle());
    }
}

// One request at a time: a second one while the first waits for its job is refused at once, and the
// first still gets its own answer.
TEST_F(HttpFrontEndTest, SecondRequestWhileOneWaitsIsRefusedAtOnce)
{
    Start();
    const Answer answer = MakeAnswer(kCredit1010Answer, {{"MSGTYPE", "1010"}});
    g_stubs.scripts[JobClass::AuthCredit] = {1, answer.telegram, true};
    CurlRun first(CurlPostArgs(Url(kAuth)), Credit1010().body);
    ASSERT_TRUE(WaitJob(JobClass::AuthCredit));

    ExpectJsonAnswer(CurlPost(Url(kAuth), Shop8071().body),
                     ErrorMembers("7100", "http 데몬 처리 중, 잠시 후 다시 시도해주세요"_cp));
    EXPECT_FALSE(first.Finished());
    EXPECT_EQ(g_stubs.created.size(), 1u);

    g_lastJob->Finish();
    ExpectJsonAnswer(first.Wait(), answer.members);
}

// While an HTTP request's job runs, a request announced through the command block is refused to the
// POS window; the HTTP request gets its own job's answer, not that refusal.
TEST_F(HttpFrontEndTest, ModuleRefusalGoesToThePosWindowNotToTheWaitingRequest)
{
    Start();
    const Answer answer = MakeAnswer(kShop8071Answer, {{"MSGTYPE", "8071"}});
    g_stubs.scripts[JobClass::AuthEtc] = {1, answer.telegram, true};
    CurlRun run(CurlPostArgs(Url(kAuth)), Shop8071().body);
    ASSERT_TRUE(WaitJob(JobClass::AuthEtc));

    WriteModuleRequest(Credit1010().telegram);
    m_dlg.SendMessage(WM_VELABROKER_MSG_REQ, 0, kReqOriginModule);
    ASSERT_TRUE(PumpUntil([&] { return m_pos->notices.size() == 1; }));
    const std::string& notice = m_pos->notices[0];
    EXPECT_EQ(notice[kStatus], 'E');
    EXPECT_EQ(notice.substr(kOut, 69), Record("8102", "HTTP 설정에 의해 불가능한 DLL/OCX 요청이 수신됨"_cp));
    PumpFor(50);
    EXPECT_FALSE(run.Finished()) << "the refusal must not answer the HTTP request";

    g_lastJob->Finish();
    ExpectJsonAnswer(run.Wait(), answer.members);
    EXPECT_EQ(m_pos->notices.size(), 1u);
}

// Requests that never reach the command block: each answered 200 with the error layout.
TEST_F(HttpFrontEndTest, MalformedRequestsAreAnsweredWithTheirCode)
{
    Start();
    const char* format = "HTTP json 전문 포맷 오류"_cp;
    const char* parameter = "HTTP session 처리 파라미터 오류"_cp;
    struct Row
    {
        const char* name;
        std::string body;
        std::string path;
        const char* code;
        const char* text;
    };
    const Row rows[] = {
        {"not JSON", "MSGTYPE=1010&TIMEOUT=05", kAuth, "7104", format},
        {"cut JSON", Credit1010().body.substr(0, 100), kAuth, "7104", format},
        {"array root", "[" + Shop8071().body + "]", kAuth, "7104", format},
        {"TIMEOUT missing", Shop8071({}, std::nullopt).body, kAuth, "7104", parameter},
        {"TIMEOUT one character", Shop8071({}, "1").body, kAuth, "7104", parameter},
        {"TIMEOUT letters", Shop8071({}, "ab").body, kAuth, "7104", parameter},
        {"credit key-in", Credit1010({{"WCC", "K"}}).body, kAuth, "8202", "신용카드 키인 거래 불가"_cp},
        {"track 2 length 00", Credit1010({{"TRACK2DATA", Padded("00123456=", 100)}}).body, kAuth, "8202",
         "카드번호 길이 오류"_cp},
        {"member one character too long", Shop8071({{"TID", "12345678901"}}).body, kAuth, "7104", format},
        {"unknown MSGTYPE", Shop8071({{"MSGTYPE", "9999"}}).body, kAuth, "7104", format},
        {"unknown JOBKIND", Abil("ZZ").body, kAbil, "7104", format},
        {"payment on the device path", Shop8071().body, kAbil, "7104", format},
        {"sub-path", Shop8071().body, std::string(kAuth) + "/x", "7104", format},
        // only the exact paths are converted: a query makes another path
        {"payment with a query", Shop8071().body, std::string(kAuth) + "?x=1", "7104", format},
        {"probe with a query", Abil("DC").body, std::string(kAbil) + "?x=1", "7104", format},
        // strict JSON: nothing is read in a way the page may not have meant
        {"comment", "{/* till */" + Shop8071().body.substr(1), kAuth, "7104", format},
        {"text after the object", Shop8071().body + " {}", kAuth, "7104", format},
        {"trailing comma", Appended(Shop8071().body, ""), kAuth, "7104", format},
        {"member given twice (the last would win)",
         Appended(Credit1010({{"AMOUNT", "000001000"}}).body, "\"AMOUNT\":\"900000000\""), kAuth, "7104", format},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectJsonAnswer(CurlPost(Url(row.path), row.body), ErrorMembers(row.code, row.text));
        EXPECT_EQ(BlockBytes(), std::string(kBlockSize, '\0')) << "the command block is not touched";
    }
    PumpFor(20);
    EXPECT_TRUE(g_stubs.created.empty());
    EXPECT_EQ(m_dlg.IdleFlag(), 1);
}

// A request in progress on the POS side (CmdKind "P") keeps the block; "DC" never looks at it.
TEST_F(HttpFrontEndTest, BlockInUseIsLeftAloneAndDcNeverTouchesIt)
{
    Start();
    struct Row
    {
        const char* name;
        char kind;
        std::string path;
        std::string body;
        Members expected;
    };
    const Row rows[] = {
        {"payment while the POS side runs one", 'P', kAuth, Credit1010().body,
         ErrorMembers("7100", "데몬 작업 처리 중입니다. 잠시 후 거래 바랍니다."_cp)},
        {"device function while the POS side runs one", 'P', kAbil, Abil("RC").body,
         ErrorMembers("7100", "데몬 작업 처리 중입니다. 잠시 후 거래 바랍니다."_cp)},
        {"DC with a request in progress",
         'P',
         kAbil,
         Abil("DC").body,
         {{"ERROR_CHECK_RESULT", "S"},
          {"REPLY", "0000"},
          {"MESSAGE", qx::Cp949ToUtf8(Padded("데몬 정상 작동"_cp, 64))},
          {"CR", "\r"}}},
        {"DC with an answered block",
         'S',
         kAbil,
         Abil("DC").body,
         {{"ERROR_CHECK_RESULT", "S"},
          {"REPLY", "0000"},
          {"MESSAGE", qx::Cp949ToUtf8(Padded("데몬 정상 작동"_cp, 64))},
          {"CR", "\r"}}},
    };
    const size_t intakes = LogCount(kIntakeLine);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FillBlock(row.kind);
        const std::string before = BlockBytes();
        ExpectJsonAnswer(CurlPost(Url(row.path), row.body), row.expected);
        EXPECT_EQ(BlockBytes(), before);
    }
    PumpFor(20);
    EXPECT_TRUE(g_stubs.created.empty());
    EXPECT_EQ(LogCount(kIntakeLine), intakes) << "nothing was announced to the main window";
}

// "UP" and "LG" are answered with the main window's verdict on the command: "S" taken, "F" refused.
TEST_F(HttpFrontEndTest, UpdateAndLogUploadAnswerWhetherTheWindowTookTheCommand)
{
    Start();
    const fs::path install = qx::InstallDir();
    fs::create_directories(install);
    const fs::path journalArgs = install / "QX_JournalPost.args";
    auto installJournalPost = [&] {
        const fs::path program = install / "QX_JournalPost";
        std::ofstream(program) << "#!/bin/sh\necho \"$#\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.args\"\n";
        fs::permissions(program, fs::perms::owner_all);
    };
    const std::string noUpdater = "BrokerUpdate.exe 없음. SKIP 처리"_cp.str();
    struct Row
    {
        const char* name;
        const char* jobKind;
        bool journalPost; // the log-upload program is installed
        bool busy;        // the information window keeps the relay busy
        char request;
    };
    const Row rows[] = {
        {"update, idle, no updater installed", "UP", false, false, 'S'},
        {"log upload, idle, program installed", "LG", true, false, 'S'},
        {"log upload while busy", "LG", true, true, 'F'},
        {"update while busy", "UP", false, true, 'F'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        fs::remove(journalArgs, ec);
        if (row.journalPost)
            installJournalPost();
        if (row.busy) {
            m_dlg.SendMessage(WM_COMMAND, ID_TRAY_INFO, 0);
            ASSERT_EQ(m_dlg.IdleFlag(), 0);
        }
        const size_t skipped = LogCount(noUpdater);

        ExpectJsonAnswer(CurlPost(Url(kAbil), Abil(row.jobKind, kEtcRequest).body), SimpleMembers(row.request));
        if (!row.busy && std::string(row.jobKind) == "UP") {
            EXPECT_TRUE(PumpUntil([&] { return LogCount(noUpdater) == skipped + 1; })) << "the update command ran";
        } else if (!row.busy) {
            EXPECT_TRUE(PumpUntil([&] { return fs::exists(journalArgs); })) << "the log upload ran";
        } else {
            PumpFor(50);
            EXPECT_EQ(LogCount(noUpdater), skipped);
            EXPECT_FALSE(fs::exists(journalArgs));
            m_dlg.SendMessage(WM_CLOSE, 0, 0);
            ASSERT_TRUE(WaitIdle());
        }
    }
    EXPECT_TRUE(g_stubs.created.empty());
}

class HttpNoticeTimeoutTest : public HttpFrontEndTest
{
protected:
    void SetUp() override
    {
        // Read once, so it is set before anything asks.
        setenv("QX_TIME_SCALE", "0.01", 1);
        HttpFrontEndTest::SetUp();
    }
};

// A main window that does not take the notice in time: the request is answered 7102, the block is
// cleared, and the dropped notice never runs later.
TEST_F(HttpNoticeTimeoutTest, NoticeNotTakenInTimeIsAnsweredAndDropped)
{
    ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.01);
    Start();
    FillBlock('S');
    const size_t intakes = LogCount(kIntakeLine);
    const std::string refused = "HTTP POS응답전문 E7102데몬 메시지 송신 처리 오류"_cp.str();
    const size_t before = LogCount(refused);

    // The body comes from a file: curl's standard input would need the event loop.
    const fs::path bodyFile = fs::path(qx::InstallDir()) / "credit.json";
    std::ofstream(bodyFile, std::ios::binary) << Credit1010().body;
    CurlRun run({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                 QString::fromStdString("@" + bodyFile.string()), QString::fromStdString(Url(kAuth))});
    // The UI thread serves nothing until the front end has given up on its notice.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LogCount(refused) == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(LogCount(refused), before + 1);
    EXPECT_EQ(BlockBytes(), std::string(kBlockSize, '\0'));

    ExpectJsonAnswer(run.Wait(), ErrorMembers("7102", "데몬 메시지 송신 처리 오류"_cp));
    PumpFor(100);
    EXPECT_TRUE(g_stubs.created.empty());
    EXPECT_EQ(LogCount(kIntakeLine), intakes) << "the dropped notice ran after all";
    EXPECT_EQ(m_dlg.IdleFlag(), 1);
}

// Stopping the front end while a request waits for its job releases the request with the shutdown
// answer; the job's later answer finds no request and the window goes idle.
TEST_F(HttpFrontEndTest, StopWhileARequestWaitsAnswersItWithTheShutdownText)
{
    Start();
    g_stubs.scripts[JobClass::AuthCredit] = {1, MakeAnswer(kCredit1010Answer, {{"MSGTYPE", "1010"}}).telegram, true};
    CurlRun run(CurlPostArgs(Url(kAuth)), Credit1010().body);
    ASSERT_TRUE(WaitJob(JobClass::AuthCredit));

    const size_t noSession = LogCount("HTTP 세션 없음으로 인한 응답 처리 불가"_cp.str());
    ASSERT_NE(m_dlg.HttpServerApp(), nullptr);
    EXPECT_EQ(m_dlg.HttpServerApp()->StopServer(), 0);
    EXPECT_FALSE(m_dlg.HttpServerApp()->IsRunning());
    ExpectJsonAnswer(run.Wait(), ErrorMembers("7102", "HTTP 서버 종료로 인한 응답 처리 불가"_cp));

    g_lastJob->Finish();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LogCount("HTTP 세션 없음으로 인한 응답 처리 불가"_cp.str()), noSession + 1);
    EXPECT_TRUE(m_pos->notices.empty());
}

// What the listener answers itself: bodies it cannot take, paths and methods it does not serve,
// requests it cannot read, and the browser's preflight. Every answer carries the CORS origin, so a
// page sees the refusal instead of a failed fetch.
TEST_F(HttpFrontEndTest, ListenerEdges)
{
    Start();
    const QStringList preflight{"-X", "OPTIONS",
                                "-H", "Origin: http://pos.example",
                                "-H", "Access-Control-Request-Method: POST",
                                "-H", "Access-Control-Request-Headers: content-type,x-pos-id"};
    const std::map<std::string, std::string> origin{{"access-control-allow-origin", "*"}};
    struct Row
    {
        const char* name;
        QStringList args;
        std::string body;
        int status;
        std::map<std::string, std::string> headers;
        std::vector<std::string> absent;
    };
    const Row rows[] = {
        {"empty POST", CurlPostArgs(Url(kAuth)), "", 400, origin, {}},
        {"body over 64 KiB", CurlPostArgs(Url(kAuth)), std::string(HttpServer::kMaxBody + 1, ' '), 413, origin, {}},
        {"unknown path", CurlPostArgs(Url("/VelaBroker")), Shop8071().body, 404, origin, {}},
        {"GET on a path",
         {"-X", "GET", QString::fromStdString(Url(kAuth))},
         "",
         405,
         {{"access-control-allow-origin", "*"}, {"allow", "POST, OPTIONS"}},
         {}},
        {"method the listener does not know", {"-X", "BREW", QString::fromStdString(Url(kAuth))}, "", 400, origin, {}},
        {"preflight with private network",
         preflight +
             QStringList{"-H", "Access-Control-Request-Private-Network: true", QString::fromStdString(Url(kAuth))},
         "",
         204,
         {{"access-control-allow-origin", "*"},
          {"access-control-allow-methods", "POST"},
          {"access-control-allow-headers", "content-type,x-pos-id"},
          {"access-control-allow-private-network", "true"}},
         {}},
        {"preflight",
         preflight + QStringList{QString::fromStdString(Url(kAbil))},
         "",
         204,
         {{"access-control-allow-origin", "*"}, {"access-control-allow-methods", "POST"}},
         {"access-control-allow-private-network"}},
        {"preflight of an unknown path",
         preflight + QStringList{QString::fromStdString(Url("/elsewhere"))},
         "",
         204,
         {{"access-control-allow-origin", "*"},
          {"access-control-allow-methods", "POST"},
          {"access-control-allow-headers", "content-type,x-pos-id"}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CurlRun run(row.args, row.body);
        const HttpResult r = run.Wait();
        EXPECT_EQ(r.status, row.status);
        EXPECT_TRUE(r.body.empty() || row.status == 404 || row.status == 400) << r.body;
        for (const auto& [name, value] : row.headers)
            EXPECT_EQ(r.Header(name), value) << name;
        for (const std::string& name : row.absent)
            EXPECT_EQ(r.headers.count(name), 0u) << name;
        EXPECT_EQ(r.headers.count("access-control-allow-origin"), 1u) << "one origin header";
    }

    // a request line the listener cannot read at all
    RawHttpClient garbage(m_dlg.HttpServerApp()->Port(), {{"\x01\x02 not http\r\n\r\n", 0}}, false, 40000);
    const RawHttpClient::Result r = garbage.Wait();
    EXPECT_TRUE(r.closedByServer);
    const HttpResult parsed = qx::test::ParseCurlOutput(r.received, 0);
    EXPECT_EQ(parsed.status, 400) << r.received;
    EXPECT_EQ(parsed.Header("access-control-allow-origin"), "*") << r.received;

    EXPECT_EQ(m_dlg.HttpServerApp()->InFlightCount(), 0);
    EXPECT_EQ(BlockBytes(), std::string(kBlockSize, '\0'));
    EXPECT_TRUE(g_stubs.created.empty());
}

class HttpSlowClientTest : public HttpFrontEndTest
{
protected:
    void SetUp() override
    {
        // The request deadline becomes 10 s: room for the probe on a loaded machine.
        setenv("QX_TIME_SCALE", "2", 1);
        HttpFrontEndTest::SetUp();
    }
};

// Slow and idle connections hold none of the probe's way in: eight that never finish their request
// (silent, a header byte every 2 s, a body byte every 2 s) are open while a DC probe is answered, and
// each is closed without an answer once its request's deadline (5 s, scaled) has passed. (Two
// hundred of them: test_relay_httpslow.)
TEST_F(HttpSlowClientTest, SlowConnectionsNeitherStallTheProbeNorOutliveTheirDeadline)
{
    ASSERT_DOUBLE_EQ(qx::TimeScale(), 2.0);
    Start();
    httptest::ExpectSlowConnectionsClosed(
        m_dlg.HttpServerApp()->Port(), 8, [&] { return CurlPost(Url(kAbil), Abil("DC").body); },
        [](const HttpResult& probe) { ExpectJsonAnswer(probe, kDcMembers); });
    EXPECT_EQ(m_dlg.HttpServerApp()->InFlightCount(), 0);
    EXPECT_TRUE(g_stubs.created.empty());
}

// A client that half-closes its socket after a complete POST still reads its answer, whether the
// front end answers at once (DC) or after the job.
TEST_F(HttpFrontEndTest, HalfClosedClientIsAnswered)
{
    Start();
    const Answer shopAnswer = MakeAnswer(kShop8071Answer, {{"MSGTYPE", "8071"}});
    g_stubs.scripts[JobClass::AuthEtc] = {1, shopAnswer.telegram, false};
    struct Row
    {
        const char* name;
        std::string request;
        Members expected;
    };
    const Row rows[] = {
        {"DC", RawPost(kAbil, Abil("DC").body), kDcMembers},
        {"shop information 8071", RawPost(kAuth, Shop8071().body), shopAnswer.members},
    };
    const std::string sent = "Response 송신 성공"_cp.str();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = LogCount(sent);
        RawHttpClient client(m_dlg.HttpServerApp()->Port(), {{row.request, 0}}, true, 40000);
        const RawHttpClient::Result r = client.Wait();
        EXPECT_TRUE(r.closedByServer);
        ExpectJsonAnswer(qx::test::ParseCurlOutput(r.received, 0), row.expected);
        EXPECT_EQ(LogCount(sent), before + 1);
        ASSERT_TRUE(WaitIdle());
    }
}

// A body without a length (chunked) is bounded like one with it: a complete probe padded past the
// largest body is not served.
TEST_F(HttpFrontEndTest, ChunkedBodyPastTheLimitIsNotServed)
{
    Start();
    const std::string body = Abil("DC").body + std::string(2 * HttpServer::kMaxBody, ' ');
    std::string request = "POST " + std::string(kAbil) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 4096) {
        const std::string chunk = body.substr(at, 4096);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        request += size + chunk + "\r\n";
    }
    request += "0\r\n\r\n";
    RawHttpClient client(m_dlg.HttpServerApp()->Port(), {{request, 0}}, false, 40000);
    const RawHttpClient::Result r = client.Wait();
    EXPECT_TRUE(r.closedByServer);
    EXPECT_EQ(r.received.find(" 200 "), std::string::npos) << r.received.substr(0, 200);
    EXPECT_EQ(m_dlg.HttpServerApp()->InFlightCount(), 0);
}

// https with a certificate in the configuration folder: a liveness probe over TLS.
TEST_F(HttpFrontEndTest, HttpsServesWithTheInstalledCertificate)
{
    const fs::path dir = HttpServer::HttpsCertDir();
    fs::create_directories(dir);
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                              "-keyout", QString::fromStdString((dir / "server.key").string()), "-out",
                              QString::fromStdString((dir / "server.crt").string())});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    fs::permissions(dir / "server.key", fs::perms::owner_read | fs::perms::owner_write);

    Start(true);
    EXPECT_TRUE(CQXMessageBox::ShownForTest().empty());
    ASSERT_TRUE(m_dlg.HttpServerApp()->IsRunning());
    const std::string listening =
        "HTTP 수신 주소 https://127.0.0.1:"_cp + std::to_string(m_dlg.HttpServerApp()->Port());
    EXPECT_EQ(LogCount(listening), 1u);

    const QStringList cacert{"--cacert", QString::fromStdString((dir / "server.crt").string())};
    ExpectJsonAnswer(CurlPost(Url(kAbil, "https"), Abil("DC").body, cacert),
                     {{"ERROR_CHECK_RESULT", "S"},
                      {"REPLY", "0000"},
                      {"MESSAGE", qx::Cp949ToUtf8(Padded("데몬 정상 작동"_cp, 64))},
                      {"CR", "\r"}});
}

// https without a certificate: the start fails with the operator's message, and an answer on the
// HTTP channel finds no front end to take it.
TEST_F(HttpFrontEndTest, HttpsWithoutCertificateFailsToStart)
{
    CQXMessageBox::SetNextAnswerForTest(IDOK);
    Start(true);
    const auto shown = CQXMessageBox::ShownForTest();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, std::string("HTTP 시작에 실패하였습니다. 설정 확인 또는 데몬 재실행 필요!"_cp));
    ASSERT_NE(m_dlg.HttpServerApp(), nullptr);
    EXPECT_FALSE(m_dlg.HttpServerApp()->IsRunning());

    const std::string noSession = "HTTP 세션 없음으로 인한 응답 처리 불가"_cp.str();
    const size_t before = LogCount(noSession);
    g_stubs.scripts[JobClass::AuthEtc] = {1, MakeAnswer(kShop8071Answer, {{"MSGTYPE", "8071"}}).telegram, false};
    WriteModuleRequest(Shop8071().telegram);
    m_dlg.SendMessage(WM_VELABROKER_MSG_REQ, 1, kReqOriginHttp);
    ASSERT_TRUE(WaitJob(JobClass::AuthEtc));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LogCount(noSession), before + 1);
    EXPECT_EQ(Block()[kKind], 'S') << "the answer stays in the command block";
    EXPECT_TRUE(m_pos->notices.empty());
}
