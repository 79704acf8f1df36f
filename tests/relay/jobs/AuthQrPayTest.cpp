// The QR payment jobs inside the process: the approval-server simulator on loopback, a simulated
// reader on a pseudo-terminal, the jobs created through the job factory as the main window creates
// them. Checks the step machine, the start checks and the total of the reader input.
#include "relay/jobs/AuthQrPay.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/jobs/JobRegistry.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace jobtest;
using qx::sim::ApprovalServerSim;
using qx::sim::CardKind;
using qx::sim::DeviceSim;
using qx::sim::FepScript;
using qx::sim::ReaderProfile;

namespace {

constexpr int kComReader = 41;
const std::string kReadCode = "281234567890123456";

// The POS request layouts: length (CR last), AMOUNT, TAX, SERVICE and PAYKIND positions.
struct RequestLayout
{
    const char* payCode;
    const char* cancelCode;
    size_t length;
    size_t amountAt;
    size_t payKindAt; // 0: none
};
constexpr RequestLayout kAlipay{"8046", "8047", 917, 63, 0};
constexpr RequestLayout kPayPro{"8066", "8067", 1024, 69, 105};
constexpr RequestLayout kWeChat{"8056", "8057", 947, 69, 0};

struct PosRequest
{
    RequestLayout layout = kAlipay;
    bool payment = true;
    char entry = 'Q';
    std::string code = "281234567890120001";
    std::string amount = "000000010000";
    std::string tax = "000000001000";
    std::string service = "000000000000";
    std::string payKind = "   ";
    bool cr = true;

    std::string Text() const
    {
        std::string r(layout.length, ' ');
        Put(r, 0, std::string(payment ? layout.payCode : layout.cancelCode) + kTid + kPosMsgNo + "250102030000");
        r[38] = entry;
        Put(r, 39, code);
        Put(r, layout.amountAt, amount + tax + service);
        if (layout.payKindAt)
            Put(r, layout.payKindAt, payKind);
        r.back() = cr ? '\r' : ' ';
        return r;
    }
};

FepScript Reply(const std::string& code)
{
    FepScript s;
    s.responseCode = code;
    return s;
}

// What the owner hands over.
struct Hand
{
    bool request = true;
    bool response = true;
    bool deadline = true;
};

class AuthQrPayTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // the 5-second wait becomes 0.5 s, the link's answer waits stay above a second
        ::setenv("QX_TIME_SCALE", "0.1", 1);
        SetLogThreshold(50);
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        std::snprintf(EnvRegConfig.LOG_TID, sizeof EnvRegConfig.LOG_TID, "%s", kTid.c_str());
        EnvRegConfig.CARDWAITTIME = 60;
        EnvRegConfig.KEY_EVNET = 0;
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        GFSetTransUniqueState("QXTEST", 123);
        ClearDeviceSlots();
        ASSERT_TRUE(m_reader.Start(kComReader));
        RegisterJobClasses();
    }

    void TearDown() override
    {
        m_reader.Stop();
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        SetJobFactory({});
    }

    // A QR reader in slot 1 with a presented code in it.
    void QrReader(const char* letters = "00Q0CE0")
    {
        SetSlot(1, SlotSetup{.Port = kComReader, .Letters = letters});
        m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) {
            p.card.codeEntry = 'Q';
            p.card.codeText = kReadCode;
        });
        m_reader.PresentCard(CardKind::Code);
    }

    struct Outcome
    {
        int ok = -1;
        WPARAM jobCode = 0;
        size_t results = 0;
        std::string answer;
        std::vector<std::string> codes; // telegram codes in the order the server received them
        std::vector<std::string> reader; // request names the reader received
    };

    std::unique_ptr<CJobWnd> MakeJob(JobClass jobClass, const std::string& request, Hand hand = {})
    {
        std::unique_ptr<CJobWnd> job = CreateJobWindow(jobClass, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        if (!job)
            return job;
        HandOver(*job, m_request, request, m_answer, m_deadline);
        if (!hand.request)
            job->m_pReqMsg = nullptr;
        if (!hand.response)
            job->m_pResMsg = nullptr;
        if (!hand.deadline)
            job->m_pDeadline = nullptr;
        m_owner.m_results.clear();
        m_fepBefore = m_fep.Received().size();
        return job;
    }

    // Waits for the result (each pass of the loop may act first), then gives a wrongly kept
    // message or timer its chance before it collects.
    Outcome Finish(std::unique_ptr<CJobWnd>& job, const std::function<void()>& meanwhile = {})
    {
        EXPECT_TRUE(qx::test::PumpUntil(
            [&] {
                if (meanwhile)
                    meanwhile();
                return !m_owner.m_results.empty();
            },
            30000));
        qx::test::PumpFor(300);
        Outcome o;
        o.results = m_owner.m_results.size();
        if (!m_owner.m_results.empty()) {
            EXPECT_EQ(m_owner.m_results[0].Msg, static_cast<UINT>(WM_DLG_CLASS_AUTH_RES));
            o.jobCode = m_owner.m_results[0].JobCode;
            o.ok = static_cast<int>(m_owner.m_results[0].Ok);
        }
        o.answer = AnswerOf(*job, m_answer);
        const auto received = m_fep.Received();
        for (size_t i = m_fepBefore; i < received.size(); ++i)
            o.codes.push_back(received[i].code);
        for (const auto& f : m_reader.Received())
            if (f.stx && f.bytes.size() >= 5)
                o.reader.push_back(m_reader.Profile<ReaderProfile>().RequestName(f.bytes.substr(3, f.bytes.size() - 5)));
        job.reset();
        return o;
    }

    Outcome Run(JobClass jobClass, const std::string& request, Hand hand = {})
    {
        std::unique_ptr<CJobWnd> job = MakeJob(jobClass, request, hand);
        job->PostMessage(WM_DLG_JOB_START, 0, 0);
        return Finish(job);
    }

    // The data of the reader's card start: the card-read input.
    std::string CardStartInput()
    {
        for (const auto& f : m_reader.Received())
            if (f.stx && f.bytes.size() > 8 &&
                m_reader.Profile<ReaderProfile>().RequestName(f.bytes.substr(3, f.bytes.size() - 5)) == "cardstart")
                return f.bytes.substr(6, f.bytes.size() - 8);
        return {};
    }

    ApprovalServerSim m_fep;
    DeviceSim m_reader;
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = kDeadline;
    size_t m_fepBefore = 0;
    char m_answer[kJobAnswerSize];
};

using Codes = std::vector<std::string>;

} // namespace

// Each class is made by the factory and reports its own job code.
TEST_F(AuthQrPayTest, FactoryMakesTheThreeClasses)
{
    struct Row
    {
        JobClass jobClass;
        RequestLayout layout;
        WPARAM jobCode;
        std::function<bool(CJobWnd*)> isClass;
    };
    const Row rows[] = {
        {JobClass::AuthAlipay, kAlipay, 1014, [](CJobWnd* j) { return dynamic_cast<CAuthAlipayCls*>(j) != nullptr; }},
        {JobClass::AuthPayPro, kPayPro, 1020, [](CJobWnd* j) { return dynamic_cast<CAuthPayProCls*>(j) != nullptr; }},
        {JobClass::AuthWeChat, kWeChat, 1019, [](CJobWnd* j) { return dynamic_cast<CAuthWeChatCls*>(j) != nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.jobCode);
        PosRequest r;
        r.layout = row.layout;
        std::unique_ptr<CJobWnd> job = MakeJob(row.jobClass, r.Text());
        ASSERT_NE(job, nullptr);
        EXPECT_TRUE(row.isClass(job.get()));
        job->PostMessage(WM_DLG_JOB_START, 0, 0);
        const Outcome o = Finish(job);
        EXPECT_EQ(o.jobCode, row.jobCode);
        EXPECT_EQ(o.ok, 1);
    }
}

// Refusals before any step: the record, nothing sent to the server, the reader not asked.
TEST_F(AuthQrPayTest, StartChecks)
{
    const std::string nullText = "QR-Code 요청 송/수신 포인트 버퍼 NULL Error"_cp.str();
    const std::string portText = "QR-Code 요청 리더기 시리얼 통신 연결 Error"_cp.str();
    struct Row
    {
        const char* name;
        JobClass jobClass;
        std::function<void(AuthQrPayTest&, PosRequest&, Hand&)> setup;
        int ok;
        std::string record; // empty: an approved answer
        Codes codes;
    };
    const Row rows[] = {
        {"no request", JobClass::AuthAlipay, [](AuthQrPayTest&, PosRequest&, Hand& h) { h.request = false; }, 0,
         Record("8204", nullText), {}},
        {"no deadline", JobClass::AuthWeChat, [](AuthQrPayTest&, PosRequest& r, Hand& h) {
             r.layout = kWeChat;
             h.deadline = false;
         }, 0, Record("8204", nullText), {}},
        {"no reader and no code", JobClass::AuthAlipay, [](AuthQrPayTest&, PosRequest& r, Hand&) { r.entry = ' '; },
         0, Record("8300", portText), {}},
        {"a reader without QR and no code", JobClass::AuthAlipay,
         [](AuthQrPayTest& f, PosRequest& r, Hand&) {
             f.QrReader("I000CE0");
             r.entry = ' ';
         },
         0, Record("8300", portText), {}},
        {"PayPro cancellation without PAYKIND", JobClass::AuthPayPro,
         [](AuthQrPayTest&, PosRequest& r, Hand&) {
             r.layout = kPayPro;
             r.payment = false;
         },
         0, Record("8202", "PayPro 취소는 결제 서비스 종류 설정 요망"_cp.str()), {}},
        {"PayPro cancellation with PAYKIND: one exchange", JobClass::AuthPayPro,
         [](AuthQrPayTest&, PosRequest& r, Hand&) {
             r.layout = kPayPro;
             r.payment = false;
             r.payKind = "ALP";
         },
         1, "", {"8067"}},
        {"a request without its CR", JobClass::AuthAlipay, [](AuthQrPayTest&, PosRequest& r, Hand&) { r.cr = false; },
         0, Record("8202", GFErrText(8202)), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearDeviceSlots();
        m_reader.ClearReceived();
        PosRequest r;
        Hand hand;
        row.setup(*this, r, hand);
        const Outcome o = Run(row.jobClass, r.Text(), hand);
        EXPECT_EQ(o.ok, row.ok);
        EXPECT_EQ(o.results, 1u);
        if (!row.record.empty()) {
            EXPECT_EQ(o.answer, row.record);
        }
        EXPECT_EQ(o.codes, row.codes);
        EXPECT_EQ(o.reader, std::vector<std::string>{});
    }
}

// A payment given up during the polling is cancelled on the network once, and the cancel's own
// report ends the job: no second cancel, no second result.
TEST_F(AuthQrPayTest, NetworkCancelStateEndsTheJobOnce)
{
    m_fep.SetAnswers("8046", {Reply("UPAY")});
    PosRequest r;
    std::unique_ptr<CJobWnd> job = MakeJob(JobClass::AuthAlipay, r.Text());
    auto* qr = dynamic_cast<CAuthQrPayBase*>(job.get());
    ASSERT_NE(qr, nullptr);
    job->PostMessage(WM_DLG_JOB_START, 0, 0);
    bool late = false;
    const Outcome o = Finish(job, [&] {
        // the payment was answered pending: the deadline passes before the query
        if (!late && qr->Pending()) {
            late = true;
            EXPECT_EQ(qr->Mode(), kQrModeQuery);
            qx::AdvanceClock(std::chrono::hours(3));
        }
    });
    EXPECT_TRUE(late);
    EXPECT_EQ(o.results, 1u);
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.codes, (Codes{"8046", "8049"}));
    EXPECT_EQ(o.answer, Record("8402", "망 불안 승인 후 자동 취소 처리 됨"_cp.str()));
}

// The wait's end asks again only while the job polls; in any other state it posts nothing.
TEST_F(AuthQrPayTest, TimerOutsidePollingPostsNothing)
{
    PosRequest r;
    std::unique_ptr<CJobWnd> job = MakeJob(JobClass::AuthAlipay, r.Text());
    job->PostMessage(WM_TIMER, TIMER_RESULT_QUERY, 0);
    qx::test::PumpFor(300);
    EXPECT_TRUE(m_owner.m_results.empty());
    EXPECT_TRUE(m_fep.Received().empty());
}

// A step number without a step ends the job with 8206; the end-now number keeps the record.
TEST_F(AuthQrPayTest, MsgCheckSendOutsideTheSteps)
{
    const std::string text = "클레스 메시지 분기 처리 미정의 수신 오류"_cp.str();
    for (int k : {0, 6, 8}) {
        SCOPED_TRACE(k);
        PosRequest r;
        r.layout = kPayPro;
        std::unique_ptr<CJobWnd> job = MakeJob(JobClass::AuthPayPro, r.Text());
        dynamic_cast<CJobBase&>(*job).MsgCheckSend(k);
        const Outcome o = Finish(job);
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.answer, Record("8206", text));
        EXPECT_TRUE(o.codes.empty());
    }
}

// The reader input's total is the 64-bit sum written in 12 digits; a total the 12 digits cannot
// hold is refused before the reader is asked. A code in the request needs no total.
TEST_F(AuthQrPayTest, ReadInputTotal)
{
    struct Row
    {
        const char* name;
        char entry;
        std::string amount, tax, service;
        std::string input; // the total the reader is sent; empty: refused
    };
    const Row rows[] = {
        {"past 32 bits", ' ', "004000000000", "001000000000", "000000000005", "005000000005"},
        {"the largest", ' ', "999999999999", "000000000000", "000000000000", "999999999999"},
        {"one more", ' ', "999999999999", "000000000001", "000000000000", ""},
        {"all fields full", ' ', "999999999999", "999999999999", "999999999999", ""},
        {"a code in the request", 'Q', "999999999999", "999999999999", "999999999999", "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_reader.ClearReceived();
        QrReader();
        PosRequest r;
        r.entry = row.entry;
        r.amount = row.amount;
        r.tax = row.tax;
        r.service = row.service;
        const Outcome o = Run(JobClass::AuthAlipay, r.Text());
        if (row.input.empty()) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, Record("8202", "요청 금액 범위 오류"_cp.str()));
            EXPECT_EQ(o.reader, std::vector<std::string>{});
            EXPECT_TRUE(o.codes.empty());
            continue;
        }
        EXPECT_EQ(o.ok, 1);
        EXPECT_EQ(o.codes, Codes{"8046"});
        if (row.input == "-") {
            EXPECT_EQ(o.reader, std::vector<std::string>{});
            continue;
        }
        m_reader.WaitForReceived(1, qx::test::kHangBoundMs);
        const std::string input = CardStartInput();
        ASSERT_GE(input.size(), 72u);
        EXPECT_EQ(input.substr(0, 4), "00I0");
        EXPECT_EQ(input.substr(18, 12), row.input);
        EXPECT_EQ(input.substr(30, 10), kTid);
    }
}
