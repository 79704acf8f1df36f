// The main window's request road in process: the refusal order, dispatch to stub jobs through the
// job factory, the answer in the command block and its notice to the POS window named by CHANDLE.
#include "relay/core/QXVelaBrokerDlg.h"

#include "PosWindow.h"
#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "platform/MachineInfo.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SharedRecords.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/StubJobCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using qx::test::PumpUntil;

namespace {

constexpr int kBlockSize = 4121;

// Offsets of the command block as the POS side writes and reads it.
constexpr int kKind = 0, kStatus = 1, kType = 2, kDate = 3, kInLen = 17, kIn = 21, kOutLen = 2069, kOut = 2073;

std::string Record(const std::string& code, const char* text)
{
    std::string r = code + std::string(text);
    r.resize(68, ' ');
    return r + "\r";
}

// What a stub job does with its request: answer at once with a record or telegram, or hold.
struct StubScript
{
    int reportCode = 0; // job code in the result message; 0: the code of the class
    int result = 1;
    std::string answer;
    bool hold = false;
};

struct StubLog
{
    std::vector<JobClass> created;
    std::map<JobClass, std::string> requests;
    std::map<JobClass, StubScript> scripts;
    std::map<JobClass, int> kinds;
    std::map<JobClass, bool> deadlines;
};

StubLog g_stubs;

class StubJob : public CJobWnd
{
public:
    StubJob(JobClass c, HWND owner) : CJobWnd(owner), m_class(c)
    {
        MapMessage(WM_DLG_JOB_START, [this](WPARAM, LPARAM) {
            g_stubs.requests[m_class] = std::string(m_pReqMsg, static_cast<size_t>(m_nReqLen));
            g_stubs.kinds[m_class] = m_nKind;
            g_stubs.deadlines[m_class] = m_pDeadline != nullptr;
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
        ::PostMessage(m_hOwner, msg, static_cast<WPARAM>(s.reportCode ? s.reportCode : qx::test::StubReportCode(m_class)), s.result);
    }

private:
    JobClass m_class;
};

StubJob* g_lastJob = nullptr;

class MainWndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_stubs = {};
        SetJobFactory([](JobClass c, HWND owner) -> std::unique_ptr<CJobWnd> {
            g_stubs.created.push_back(c);
            auto job = std::make_unique<StubJob>(c, owner);
            g_lastJob = job.get();
            return job;
        });
        GFMakeLogDir();
        ASSERT_TRUE(m_dlg.OnCreate());
        ASSERT_TRUE(m_block.Open(kCommandBlockName, kBlockSize));
        m_pos = std::make_unique<PosWindow>(Block());
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", m_pos->GetSafeHwnd(), 1);
        // Readers count as checked, so the start-up chain that Initialize posts finds nothing to do.
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        m_dlg.Initialize();
        qx::test::PumpQueued();
        std::memcpy(EnvRegConfig.LOG_MACADR, "0011223344AA", 12);
    }
    void TearDown() override { SetJobFactory({}); }

    char* Block() { return static_cast<char*>(m_block.Data()); }

    void Write(const std::string& telegram, char type = 'M', char kind = 'Q', const char* length = nullptr)
    {
        char* b = Block();
        b[kKind] = kind;
        b[kType] = type;
        std::memcpy(b + kDate, "20991231235959", 14);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(telegram.size()));
        std::memcpy(b + kInLen, length ? length : digits, 4);
        std::memset(b + kIn, 0, 2048);
        std::memcpy(b + kIn, telegram.data(), telegram.size());
    }

    // Announces the request and waits for the expected number of notices in total.
    void Announce(LPARAM origin = kReqOriginModule) { m_dlg.SendMessage(WM_VELABROKER_MSG_REQ, 0, origin); }
    bool WaitNotices(size_t count)
    {
        return PumpUntil([&] { return m_pos->notices.size() >= count; });
    }
    bool WaitIdle()
    {
        return PumpUntil([&] { return m_dlg.IdleFlag() == 1; });
    }

    static std::string Answer(const std::string& block)
    {
        const int length = GFDigitsToInt(block.data() + kOutLen, 4);
        return block.substr(kOut, static_cast<size_t>(length));
    }

    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

std::string Credit(char fill = '1')
{
    std::string t = "1010" + std::string(512, fill);
    t.push_back('\r');
    return t;
}

} // namespace

// The refusal order: each row sets one or more conditions and expects the first of them.
TEST_F(MainWndTest, RefusalsComeInTheirOrderWithTheirOwnRecord)
{
    struct Row
    {
        const char* name;
        int httpUse;
        LPARAM origin;
        int integrityOk;
        int readerInfo;
        char kind;
        char type;
        const char* length;
        const char* code;
        const char* text;
        bool noticed; // answered to the POS window (the module channel)
    };
    const Row rows[] = {
        {"http request with http off", 0, kReqOriginHttp, 0, 0, 'X', 'Z', nullptr, "8102",
         "HTTP 설정에 의해 불가능한 HTTP 요청이 수신됨"_cp, false},
        {"module request with http on", 1, kReqOriginModule, 0, 0, 'X', 'Z', nullptr, "8102",
         "HTTP 설정에 의해 불가능한 DLL/OCX 요청이 수신됨"_cp, true},
        {"http on any value", 2, kReqOriginModule, 1, 1, 'Q', 'M', nullptr, "8102",
         "HTTP 설정에 의해 불가능한 DLL/OCX 요청이 수신됨"_cp, true},
        {"integrity before reader", 0, kReqOriginModule, 0, 0, 'X', 'Z', nullptr, "8100",
         "무결성 오류.  1500-0000 전화 요망"_cp, true},
        {"reader before kind", 0, kReqOriginModule, 1, 0, 'X', 'Z', nullptr, "8104",
         "리더기 연결 오류! 재 시도 또는 리더기 확인 요망"_cp, true},
        {"kind before type", 0, kReqOriginModule, 1, 1, 'X', 'Z', nullptr, "8106", "데몬 명령 상태 구분자 오류"_cp,
         true},
        {"type", 0, kReqOriginModule, 1, 1, 'Q', 'Z', nullptr, "8106", "데몬 명령 기능 구분자 오류"_cp, true},
        {"length not digits", 0, kReqOriginModule, 1, 1, 'Q', 'M', "05a7", "8106", "데몬 명령 전문 길이 오류"_cp, true},
        {"length over 2048", 0, kReqOriginModule, 1, 1, 'Q', 'M', "2049", "8106", "데몬 명령 전문 길이 오류"_cp, true},
    };
    size_t notices = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.HTTP_FUNCTION_USE = row.httpUse;
        m_dlg.SetStartupFlagsForTest(row.readerInfo, 1, 1, 1, row.integrityOk);
        Write(Credit(), row.type, row.kind, row.length);
        Announce(row.origin);
        // The block keeps the requester's mark until the refusal's answer is written.
        EXPECT_EQ(Block()[kKind], row.kind);
        if (row.noticed) {
            ASSERT_TRUE(WaitNotices(++notices));
            const std::string& b = m_pos->notices.back();
            EXPECT_EQ(b[kKind], 'S');
            EXPECT_EQ(b[kStatus], 'E');
            EXPECT_EQ(b.substr(kOutLen, 4), "0069");
            EXPECT_EQ(Answer(b), Record(row.code, row.text));
        } else {
            ASSERT_TRUE(PumpUntil([&] { return Block()[kKind] == 'S'; }));
            EXPECT_EQ(std::string(Block() + kOut, 69), Record(row.code, row.text));
            qx::test::PumpFor(20);
            EXPECT_EQ(m_pos->notices.size(), notices) << "an HTTP request is never answered to the POS window";
        }
        EXPECT_TRUE(g_stubs.created.empty()) << "a refusal starts no job";
        ASSERT_TRUE(WaitIdle());
    }
}

TEST_F(MainWndTest, BusyRefusalLeavesTheRunningJobAlone)
{
    g_stubs.scripts[JobClass::AuthCredit] = {0, 1, "1010 answer of the first request\r", true};
    Write(Credit('A'));
    Announce();
    ASSERT_TRUE(PumpUntil([&] { return g_stubs.requests.count(JobClass::AuthCredit) == 1; }));
    EXPECT_EQ(Block()[kKind], 'P');

    Write(Credit('B'));
    Announce();
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ(Answer(m_pos->notices[0]), Record("8102", "내부 처리 중.  재 시도 요망"_cp));

    g_lastJob->Finish();
    ASSERT_TRUE(WaitNotices(2));
    EXPECT_EQ(m_pos->notices[1][kStatus], 'R');
    EXPECT_EQ(Answer(m_pos->notices[1]), "1010 answer of the first request\r");
    EXPECT_EQ(g_stubs.requests[JobClass::AuthCredit], Credit('A'));
}

// A request that slips in between a job's failure and its answer must not replace the job's record.
TEST_F(MainWndTest, RefusalBetweenJobResultAndAnswerKeepsTheJobsRecord)
{
    const std::string jobRecord = Record("8401", "job failure");
    g_stubs.scripts[JobClass::AuthCredit] = {0, 0, jobRecord, true};
    Write(Credit());
    Announce();
    ASSERT_TRUE(PumpUntil([&] { return g_stubs.requests.count(JobClass::AuthCredit) == 1; }));

    g_lastJob->Finish(); // the result is queued now
    Write(Credit('B'));
    m_dlg.PostMessage(WM_VELABROKER_MSG_REQ, 0, kReqOriginModule); // queued right behind it
    ASSERT_TRUE(WaitNotices(2));
    std::vector<std::string> answers{Answer(m_pos->notices[0]), Answer(m_pos->notices[1])};
    EXPECT_NE(std::find(answers.begin(), answers.end(), jobRecord), answers.end());
    EXPECT_NE(std::find(answers.begin(), answers.end(), Record("8102", "내부 처리 중.  재 시도 요망"_cp)),
              answers.end());
}

TEST_F(MainWndTest, JobAnswersReachTheBlockWithStatusAndLength)
{
    struct Row
    {
        const char* name;
        StubScript script;
        char status;
        std::string answer;
    };
    const Row rows[] = {
        {"success", {0, 1, "1010 approved\r", false}, 'R', "1010 approved\r"},
        {"failure", {0, 0, Record("8300", "device"), false}, 'E', Record("8300", "device")},
        {"unknown code becomes 9998", {0, 0, Record("xxxx", "unknown"), false}, 'E', Record("9998", "unknown")},
        {"upper-case too", {0, 0, Record("XXXX", "unknown"), false}, 'E', Record("9998", "unknown")},
    };
    size_t notices = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_stubs.scripts[JobClass::AuthCredit] = row.script;
        Write(Credit());
        Announce();
        ASSERT_TRUE(WaitNotices(++notices));
        const std::string& b = m_pos->notices.back();
        EXPECT_EQ(b[kKind], 'S');
        EXPECT_EQ(b[kStatus], row.status);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(row.answer.size()));
        EXPECT_EQ(b.substr(kOutLen, 4), digits);
        EXPECT_EQ(Answer(b), row.answer);
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_TRUE(g_stubs.deadlines[JobClass::AuthCredit]);
}

// A long answer (a card number near its end), then shorter ones: each leaves zeros after its own
// length, and what the POS reads (status, length, the answer's bytes) is the answer alone.
TEST_F(MainWndTest, ShorterAnswerLeavesNothingOfTheLongerOneBehindIt)
{
    std::string longAnswer = "8040" + std::string(1500, 'A');
    longAnswer.replace(1200, 16, "9410123456789012");
    longAnswer.push_back('\r');
    struct Row
    {
        const char* name;
        StubScript script;
        char status;
        std::string answer;
    };
    const Row rows[] = {
        {"long answer", {0, 1, longAnswer, false}, 'R', longAnswer},
        {"short answer", {0, 1, "1010 approved\r", false}, 'R', "1010 approved\r"},
        {"error record", {0, 0, Record("8300", "device"), false}, 'E', Record("8300", "device")},
    };
    size_t notices = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_stubs.scripts[JobClass::AuthCredit] = row.script;
        Write(Credit());
        Announce();
        ASSERT_TRUE(WaitNotices(++notices));
        const std::string& b = m_pos->notices.back();
        EXPECT_EQ(b[kStatus], row.status);
        EXPECT_EQ(Answer(b), row.answer);
        const std::string rest = b.substr(kOut + row.answer.size());
        EXPECT_EQ(rest, std::string(rest.size(), '\0')) << "bytes of an earlier answer stay behind this one";
        ASSERT_TRUE(WaitIdle());
    }
}

TEST_F(MainWndTest, ZeroBytesBecomeBlanksAndNothingBeyondTheLengthIsCopied)
{
    g_stubs.scripts[JobClass::AuthEtc] = {1009, 1, "8071 answer\r", false};
    std::string telegram =
        "8071" + std::string(10, 'T') + std::string(12, 'N') + std::string(12, '2') + std::string(28, ' ') + "\r";
    telegram[40] = '\0';
    Write(telegram + "TRAILING");
    std::memcpy(Block() + kInLen, "0067", 4);
    Announce();
    ASSERT_TRUE(WaitNotices(1));
    std::string expected = telegram;
    expected[40] = ' ';
    EXPECT_EQ(g_stubs.requests[JobClass::AuthEtc], expected);
    EXPECT_EQ(g_stubs.kinds[JobClass::AuthEtc], 2);
    EXPECT_FALSE(g_stubs.deadlines[JobClass::AuthEtc]) << "server-only jobs take no deadline";
}

// An integrated easy payment or a KakaoPay credit branch is answered by the job its answer starts.
TEST_F(MainWndTest, RedispatchAnswersOnlyTheSecondJob)
{
    struct Row
    {
        const char* name;
        JobClass first;
        std::string telegram;
        int reportCode;
    };
    const Row rows[] = {
        {"integrated easy payment", JobClass::TotalEasyPay, "8099" + std::string(320, 'E') + "\r", 1017},
        {"KakaoPay credit branch", JobClass::AuthKakaoPay, "8040" + std::string(710, 'K') + "\r", 1090},
    };
    size_t notices = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_stubs.requests.clear();
        g_stubs.scripts[row.first] = {row.reportCode, 1, Credit('C'), false};
        g_stubs.scripts[JobClass::AuthCredit] = {0, 1, "1010 credit answer\r", false};
        Write(row.telegram);
        Announce();
        ASSERT_TRUE(WaitNotices(++notices));
        EXPECT_EQ(Answer(m_pos->notices.back()), "1010 credit answer\r");
        EXPECT_EQ(g_stubs.requests[JobClass::AuthCredit], Credit('C'));
        qx::test::PumpFor(20);
        EXPECT_EQ(m_pos->notices.size(), notices) << "one answer only";
        ASSERT_TRUE(WaitIdle());
    }
}

// An easy payment may lead to KakaoPay and on to credit, but never round the same branch twice.
TEST_F(MainWndTest, EachBranchIsTakenOncePerRequest)
{
    const std::string kakao = "8040" + std::string(710, 'K') + "\r";
    g_stubs.scripts[JobClass::TotalEasyPay] = {1017, 1, kakao, false};
    g_stubs.scripts[JobClass::AuthKakaoPay] = {1090, 1, Credit('C'), false};
    g_stubs.scripts[JobClass::AuthCredit] = {0, 1, "1010 credit answer\r", false};
    Write("8099" + std::string(320, 'E') + "\r");
    Announce();
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ(Answer(m_pos->notices[0]), "1010 credit answer\r");
    ASSERT_TRUE(WaitIdle());

    // A job that answers with its own branch again is refused instead of dispatched again.
    g_stubs.scripts[JobClass::TotalEasyPay] = {1017, 1, "8099" + std::string(320, 'E') + "\r", false};
    Write("8099" + std::string(320, 'E') + "\r");
    Announce();
    ASSERT_TRUE(WaitNotices(2));
    EXPECT_EQ(Answer(m_pos->notices[1]), Record("8106", "데몬 승인요청 응답 메시지 구분자 오류"_cp));
}

TEST_F(MainWndTest, DispatcherRefusals)
{
    struct Row
    {
        const char* name;
        std::string telegram;
        char type;
        std::string record;
    };
    const Row rows[] = {
        {"telegram code outside the table", "9999" + std::string(20, '0') + "\r", 'M',
         Record("8106", "데몬 승인 요청 구분자 오류"_cp)},
        {"function code outside the table", "ZZ" + std::string(20, '0') + "\r", 'A',
         Record("8106", "데몬 기능 요청 구분자 오류"_cp)},
        {"key exchange without its dialog", "KC\r", 'A', Record("8204", "키 교환 기능 미지원"_cp)},
    };
    size_t notices = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Write(row.telegram, row.type);
        Announce();
        ASSERT_TRUE(WaitNotices(++notices));
        EXPECT_EQ(Answer(m_pos->notices.back()), row.record);
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_TRUE(g_stubs.created.empty());
}

TEST_F(MainWndTest, PaymentWithoutMacAddressIsRefusedBeforeAnyJob)
{
    EnvRegConfig.LOG_MACADR[0] = '\0';
    qx::SetMacAddressForTest(std::string());
    Write(Credit());
    Announce();
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ(Answer(m_pos->notices[0]), Record("8211", "POS Mac Address 취득(네트워크 확인) 오류"_cp));
    EXPECT_TRUE(g_stubs.created.empty());
    qx::SetMacAddressForTest(std::nullopt);
}

TEST_F(MainWndTest, KioskModeComesFromSlotOneOrTwoOnly)
{
    struct Row
    {
        const char* name;
        int kioskSlot;
        bool refused;
    };
    const Row rows[] = {{"slot 1", 1, true}, {"slot 2", 2, true}, {"slot 3", 3, false}};
    size_t notices = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearDeviceSlots();
        DeviceSlot* slot = GetDeviceSlot(row.kioskSlot);
        slot->Port = 5;
        std::memset(slot->ReaderInfo, ' ', sizeof slot->ReaderInfo);
        slot->ReaderInfo[kReaderKioskOffset] = 'K';
        g_stubs.created.clear();
        g_stubs.scripts[JobClass::AuthBLCheck] = {0, 1, "1070 answer\r", false};
        Write("1070" + std::string(512, '0') + "\r");
        Announce();
        ASSERT_TRUE(WaitNotices(++notices));
        if (row.refused) {
            EXPECT_EQ(Answer(m_pos->notices.back()), Record("8204", "키오스크 B/L체크 미지원"_cp));
            EXPECT_TRUE(g_stubs.created.empty());
        } else {
            EXPECT_EQ(Answer(m_pos->notices.back()), "1070 answer\r");
        }
        ASSERT_TRUE(WaitIdle());
    }
}

TEST_F(MainWndTest, ReaderInfoRefusalRestartsTheChain)
{
    auto chainStarts = [] {
        char today[15];
        GFGetNowTime(today);
        std::ifstream in(LogFilePath(std::string(today, 8)), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string needle("데몬 다이얼로그 내부 명령 처리 시작"_cp);
        size_t count = 0;
        for (size_t at = text.str().find(needle); at != std::string::npos; at = text.str().find(needle, at + 1))
            ++count;
        return count;
    };
    const size_t before = chainStarts();
    m_dlg.SetStartupFlagsForTest(0, 1, 1, 1, 1);
    Write(Credit());
    Announce();
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ(Answer(m_pos->notices[0]).substr(0, 4), "8104");
    ASSERT_TRUE(PumpUntil([&] { return chainStarts() == before + 1; }));
    ASSERT_TRUE(WaitIdle());
    qx::test::PumpFor(50);
    EXPECT_EQ(m_pos->notices.size(), 1u) << "a start-up link answers nobody";
    EXPECT_EQ(m_dlg.JobClassNow(), 0);
}
