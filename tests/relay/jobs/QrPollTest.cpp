// The QR payment jobs (Alipay, PayPro, WeChat Pay) inside the process, created through the job
// factory as the main window creates them: the approval-server simulator on loopback and, for the
// code read, simulated readers on pseudo-terminals. Telegrams and answers are written here from
// their layout tables; each road checks what the server received, in order, and what the POS got.
#include "JobTestSupport.h"
#include "QrJobSupport.h"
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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace jobtest;
using namespace qrtest;
using qx::sim::ApprovalServerSim;
using qx::sim::CardKind;
using qx::sim::DeviceSim;
using qx::sim::FepFault;
using qx::sim::FepReceived;
using qx::sim::FepScript;
using qx::sim::ReaderProfile;

namespace {

const std::string kServerMsgNo = "SRV000000001";
const std::string kSlotCert = "####SLOTCERT0001";
const std::string kBlank10(10, ' ');
// the records of the network cancel: answered, or not
const std::string kNetCancelled = "망 불안 승인 후 자동 취소 처리 됨"_cp.str();
const std::string kNetUnsure = "망 불안 승인오류(거래확인 요망)"_cp.str();

// POS requests.
const Layout kAlipayRequest{
    {"MSGTYPE", 0, 4},       {"TID", 4, 10},         {"MSGNO", 14, 12},        {"TRANSTIME", 26, 12},
    {"BARCODETYPE", 38, 1},  {"BARCODEDATA", 39, 24}, {"AMOUNT", 63, 12},       {"TAX", 75, 12},
    {"SERVICE", 87, 12},     {"DEVICETYPE", 99, 1},  {"CURRENCY", 100, 3},     {"SHOPODERCODE", 103, 12},
    {"NOTAX", 115, 12},      {"TRANSDATE", 127, 6},  {"AUTHORITY", 133, 12},   {"CANCELTYPE", 145, 1},
    {"CANCELREASON", 146, 2}, {"BRANDNAME", 148, 256}, {"RESERVED", 404, 512}, {"CR", 916, 1},
};
const Layout kPayProRequest{
    {"MSGTYPE", 0, 4},        {"TID", 4, 10},           {"MSGNO", 14, 12},        {"TRANSTIME", 26, 12},
    {"WCC", 38, 1},           {"TRACK2DATA", 39, 30},   {"AMOUNT", 69, 12},       {"TAX", 81, 12},
    {"SERVICE", 93, 12},      {"PAYKIND", 105, 3},      {"DEVICETYPE", 108, 1},   {"CURRENCY", 109, 3},
    {"SHOPODERCODE", 112, 12}, {"NOTAX", 124, 12},      {"EXCHANGERATE", 136, 24}, {"SITEBIZNO", 160, 10},
    {"TRANSDATE", 170, 6},    {"AUTHORITY", 176, 12},   {"CANCELTYPE", 188, 1},   {"CANCELREASON", 189, 2},
    {"BRANDNAME", 191, 256},  {"RESERVED", 447, 512},   {"POSRESERVED", 959, 64}, {"CR", 1023, 1},
};
// WeChat Pay: the job reads the fields up to 104; bytes 105 to 945 pass to the server unchanged.
const Layout kWeChatRequest{
    {"MSGTYPE", 0, 4},  {"TID", 4, 10},   {"MSGNO", 14, 12},  {"TRANSTIME", 26, 12}, {"ENTRY", 38, 1},
    {"CODE", 39, 30},   {"AMOUNT", 69, 12}, {"TAX", 81, 12},  {"SERVICE", 93, 12},   {"PASSED", 105, 841},
    {"CR", 946, 1},
};

// Answers: the head every answer opens with, then the service's body.
const Layout kAnswerHead{
    {"MSGTYPE", 0, 4},   {"TID", 4, 10},        {"MSGNO", 14, 12},  {"SWVERSION", 26, 10},
    {"HWMODELNO", 36, 10}, {"READERNO", 46, 32}, {"TRANSTIME", 78, 12}, {"FILLER", 90, 5},
    {"PKTYPE", 95, 1},   {"REPLY", 96, 4},      {"MESSAGE", 100, 36},
};
const Layout kAlipayAnswerBody{
    {"AMOUNT", 136, 12},      {"ISSUERCD", 148, 4},   {"ISSUER", 152, 20},       {"ACQUIERCD", 172, 4},
    {"ACQUIER", 176, 20},     {"SHOPODERCODE", 196, 12}, {"ALILOGINID", 208, 64}, {"ALIUSERID", 272, 64},
    {"CURRENCYCODE", 336, 3}, {"EXCHANGERATE", 339, 17}, {"DEALAMOUNT", 356, 12}, {"WALLETID", 368, 64},
    {"RESERVED", 432, 512},   {"CR", 944, 1},
};
const Layout kPayProAnswerBody{
    {"AMOUNT", 136, 12},    {"CUSTPAYAMT", 148, 12}, {"CUPONAMT", 160, 12},     {"ENURIAMT", 172, 12},
    {"ISSUERCD", 184, 4},   {"ISSUER", 188, 20},     {"ACQUIERCD", 208, 4},     {"ACQUIER", 212, 20},
    {"SHOPODERCODE", 232, 12}, {"PAYKIND", 244, 3},  {"WCC", 247, 1},           {"TRACK2DATA", 248, 30},
    {"EXCHANGEINFO", 278, 27}, {"RESERVED", 305, 512}, {"CR", 817, 1},
};
const Layout kWeChatAnswerBody{{"CR", 136, 1}};

// What differs between the three classes.
struct QrClass
{
    const char* name;
    JobClass jobClass;
    unsigned jobCode;
    std::string pay, cancel, query, netCancel; // telegram codes by mode 1, 0, 2, 3
    const Layout* request;
    const char* entryField;
    const char* codeField;
    int codeWidth;
    int telegramLength;
    int bodyEnd;    // the body copies request bytes 39 to bodyEnd
    int extraByte;  // then this request byte (-1 none)
    const Layout* answerBody;
    int answerLength;
    int netCancelPauseMs;
};

const QrClass kAlipay{"Alipay", JobClass::AuthAlipay, 1014, "8046", "8047", "8048", "8049", &kAlipayRequest,
                      "BARCODETYPE", "BARCODEDATA", 24, 975, 916, -1, &kAlipayAnswerBody, 945, 500};
const QrClass kPayPro{"PayPro", JobClass::AuthPayPro, 1020, "8066", "8067", "8068", "8069", &kPayProRequest,
                      "WCC", "TRACK2DATA", 30, 1018, 958, 1023, &kPayProAnswerBody, 818, 0};
const QrClass kWeChat{"WeChat", JobClass::AuthWeChat, 1019, "8056", "8057", "8058", "8059", &kWeChatRequest,
                      "ENTRY", "CODE", 30, 1005, 946, -1, &kWeChatAnswerBody, 137, 0};

// The POS's request: a code it scanned itself (entry "Q") unless `values` say otherwise.
std::string Request(const QrClass& c, bool payment, Values values = {})
{
    Values v{{"MSGTYPE", payment ? c.pay : c.cancel},
             {"TID", kTid},
             {"MSGNO", kPosMsgNo},
             {"TRANSTIME", "250102030000"},
             {c.entryField, "Q"},
             {c.codeField, Pattern("CODE", static_cast<size_t>(c.codeWidth))},
             {"AMOUNT", "000000045000"},
             {"TAX", "000000004500"},
             {"SERVICE", "000000000500"},
             {"PAYKIND", "ALP"},
             {"CR", "\r"}};
    for (const auto& [name, value] : values)
        v[name] = value;
    return Build(*c.request, v);
}

// The answer as the server sends it.
std::string Answer(const QrClass& c, const std::string& code, const std::string& reply,
                   const std::string& message = "OK")
{
    Values v{{"MSGTYPE", code}, {"TID", kTid}, {"MSGNO", kServerMsgNo}, {"REPLY", reply},
             {"MESSAGE", message}, {"CR", "\r"}};
    std::string a = Build(kAnswerHead, v) + Build(*c.answerBody, v, 136);
    EXPECT_EQ(static_cast<int>(a.size()), c.answerLength);
    return a;
}

// What the POS gets of an answer: its own MSGNO, and for a payment the payment code first.
std::string PosAnswer(std::string answer, const std::string& code)
{
    answer.replace(0, 4, code);
    answer.replace(14, 12, kPosMsgNo);
    return answer;
}

// The reader identity a telegram carries at 26 to 61.
struct Identity
{
    std::string sw = kBlank10;
    std::string serial = kBlank10;
    std::string cert; // "%-16.16s"
};

// The approval telegram of the class from its layout: the head, the entry kind, the body copy.
std::string Telegram(const QrClass& c, const std::string& request, const std::string& code, const Identity& id,
                     const std::string& time = kHeadTime, const std::string& uniqueNo = kUniqueNo)
{
    std::string t = code + request.substr(4, 10) + uniqueNo + id.sw + id.serial + Pad(id.cert, 16) +
                    "QXVELABROKER2107" + time + "     " + "R";
    t += request[38];
    t += request.substr(39, static_cast<size_t>(c.bodyEnd - 39 + 1));
    if (c.extraByte >= 0)
        t += request[static_cast<size_t>(c.extraByte)];
    EXPECT_EQ(static_cast<int>(t.size()), c.telegramLength);
    return t;
}

// Today's log file.
std::string TodayLogPath()
{
    const qx::LocalTime now = qx::NowLocal();
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", now.year % 10000, now.month % 100, now.day % 100);
    return LogFilePath(day);
}

// Lines of today's log from byte `from` on that contain `text`.
int LogCount(const std::string& text, std::streamoff from)
{
    std::ifstream in(TodayLogPath(), std::ios::binary);
    in.seekg(from);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

std::streamoff LogSize()
{
    std::ifstream in(TodayLogPath(), std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// One job run against the simulators.
class QrSimJobTest : public ::testing::Test
{
protected:
    // The 5-second wait of the polling runs as 150 ms: thirteen of them take about two seconds.
    virtual const char* TimeScale() const { return "0.03"; }

    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", TimeScale(), 1);
        SetLogThreshold(50);
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        std::snprintf(EnvRegConfig.LOG_TID, sizeof EnvRegConfig.LOG_TID, "%s", "0000000000");
        EnvRegConfig.CARDWAITTIME = 30;
        EnvRegConfig.KEY_EVNET = 0;
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        GFSetTransUniqueState("QXTEST", 123);
        ClearDeviceSlots();
        RegisterJobClasses();
    }

    void TearDown() override
    {
        m_fep.SetOnReceived({});
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        SetJobFactory({});
    }

    struct Outcome
    {
        int ok = -1;
        std::string answer;
        std::vector<FepReceived> received;
    };

    Outcome Run(const QrClass& c, const std::string& request, const std::string& deadline = kDeadline)
    {
        std::unique_ptr<CJobWnd> job = CreateJobWindow(c.jobClass, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr) << c.name;
        if (!job)
            return {};
        m_deadline = deadline;
        HandOver(*job, m_request, request, m_answer, m_deadline);
        Outcome o;
        o.ok = StartAndAwaitResult(*job, m_owner, c.jobCode, 40000);
        o.answer = AnswerOf(*job, m_answer);
        // a further result or a late step would show here
        qx::test::PumpFor(50);
        EXPECT_EQ(m_owner.m_results.size(), 1u);
        job.reset();
        o.received = m_fep.Received();
        return o;
    }

    // The clock moves two hours on, past kDeadline, while the first request of this code is answered.
    void PassDeadlineOnFirst(const std::string& code)
    {
        auto moved = std::make_shared<std::atomic<bool>>(false);
        m_fep.SetOnReceived([code, moved](const FepReceived& r) {
            if (r.code == code && !moved->exchange(true))
                qx::AdvanceClock(std::chrono::hours(2));
        });
    }

    // The request after the job ran (the read step writes the code into it).
    std::string RequestAfter(size_t length) const { return m_request.substr(0, length); }

    ApprovalServerSim m_fep;
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = kDeadline;
    char m_answer[kJobAnswerSize];
};

// ---------------------------------------------------------------------------------------------
// Telegram goldens: per class, the payment, a result query and the network cancel of one job (the
// server answers "UPAY" until the deadline passes during the polling), and a cancellation job.

class QrSimTelegramTest : public QrSimJobTest, public ::testing::WithParamInterface<const QrClass*>
{
};

TEST_P(QrSimTelegramTest, EveryModeFromTheLayout)
{
    const QrClass& c = *GetParam();
    // a certified QR reader whose port does not open: the code is in the request, so it is not needed
    SetSlot(1, SlotSetup{.Port = 240, .Letters = "INQ0CE0", .CertNo = kSlotCert.c_str(),
                         .SwVersion = kSwVersion.c_str(), .SerialNo = kSerialNo.c_str()});
    const Identity id{kSwVersion, kSerialNo, kSlotCert};

    // payment: pending, pending; the clock passes the deadline while the query is answered
    m_fep.SetAnswers(c.pay, {Body(Answer(c, c.pay, "UPAY"))});
    m_fep.SetAnswers(c.query, {Body(Answer(c, c.query, "UPAY"))});
    PassDeadlineOnFirst(c.query);
    const std::string pay = Request(c, true);
    const Outcome o = Run(c, pay);
    ASSERT_EQ(Codes(o.received), (std::vector<std::string>{c.pay, c.query, c.netCancel}));
    EXPECT_EQ(o.received[0].telegram, Telegram(c, pay, c.pay, id));
    EXPECT_EQ(o.received[1].telegram, Telegram(c, pay, c.query, id));
    EXPECT_EQ(o.received[2].telegram, Telegram(c, pay, c.netCancel, id, "250102050405"));
    for (const auto& r : o.received)
        EXPECT_TRUE(r.frameOk) << r.frameError;
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.answer, Record("8402", kNetCancelled));

    // cancellation: one exchange; the first job drew one number, so this one has the next
    m_fep.SetOnReceived({});
    qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
    const std::string answer = Answer(c, c.cancel, "0000");
    m_fep.SetAnswers(c.cancel, {Body(answer)});
    const std::string cancel = Request(c, false);
    const Outcome k = Run(c, cancel);
    ASSERT_EQ(k.received.size(), 4u);
    EXPECT_EQ(k.received[3].telegram, Telegram(c, cancel, c.cancel, id, kHeadTime, "QXTEST000124"));
    EXPECT_EQ(k.ok, 1);
    EXPECT_EQ(k.answer, PosAnswer(answer, c.cancel));
}

INSTANTIATE_TEST_SUITE_P(Classes, QrSimTelegramTest, ::testing::Values(&kAlipay, &kPayPro, &kWeChat),
                         [](const auto& info) { return std::string(info.param->name); });

// PayPro sends request byte 1023 after byte 958: POSRESERVED stays with the POS, and the byte at
// 1023 is what the telegram ends with (the link refuses a telegram whose last byte is not CR).
TEST_F(QrSimJobTest, PayProSendsByte1023AfterByte958)
{
    m_fep.SetAnswers(kPayPro.pay, {Body(Answer(kPayPro, kPayPro.pay, "0000"))});
    const std::string request = Request(kPayPro, true, {{"POSRESERVED", Pattern("POS-ONLY", 64)}});
    const Outcome o = Run(kPayPro, request);
    ASSERT_EQ(o.received.size(), 1u);
    const std::string& t = o.received[0].telegram;
    ASSERT_EQ(t.size(), 1018u);
    EXPECT_EQ(t.substr(97, 920), request.substr(39, 920));
    EXPECT_EQ(t.substr(1017), "\r");
    EXPECT_EQ(t.find("POS-ONLY"), std::string::npos);
    EXPECT_EQ(o.ok, 1);

    // without its CR the telegram ends with the byte at 1023 all the same, and the link refuses it
    std::string noCr = request;
    noCr[1023] = ' ';
    const Outcome refused = Run(kPayPro, noCr);
    EXPECT_EQ(refused.received.size(), 1u);
    EXPECT_EQ(refused.ok, 0);
    EXPECT_EQ(refused.answer, Record("8202", "송/수신 전문 체크 오류"_cp.str()));
}

// ---------------------------------------------------------------------------------------------
// The polling against the approval simulator.

struct PollRow
{
    const char* name;
    const QrClass* cls;
    bool payment = true;
    // scripts per code in order (the last repeats); codes left out get the simulator's own answer
    std::function<std::map<std::string, std::vector<FepScript>>(const QrClass&)> scripts;
    enum class Event { None, RefuseFromStart, RefuseAfterFirst, DeadlineOnFirstQuery } event = Event::None;
    std::string deadline = kDeadline;
    // expected
    std::function<std::vector<std::string>(const QrClass&)> codes;
    int ok = 0;
    // the POS answer: approved answers are the last answer's own bytes
    std::function<std::string(const QrClass&)> answer;
    int jobCancels = 0;  // network cancels the job itself started
    int linkCancels = 0; // network cancels the exchange object started after a lost answer
};

const PollRow kPollRows[] = {
    {.name = "PendingPendingApproved",
     .cls = &kAlipay,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "UPAY"))}},
                 {c.query, {Body(Answer(c, c.query, "UPAY")), Body(Answer(c, c.query, "0000"))}}};
     },
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.pay, c.query, c.query}; },
     .ok = 1,
     .answer = [](const QrClass& c) { return PosAnswer(Answer(c, c.query, "0000"), c.pay); }},
    {.name = "ApprovedAtOnceWeChat",
     .cls = &kWeChat,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "0000"))}}};
     },
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.pay}; },
     .ok = 1,
     .answer = [](const QrClass& c) { return PosAnswer(Answer(c, c.pay, "0000"), c.pay); }},
    {.name = "AlwaysPendingCancelAnswered",
     .cls = &kAlipay,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "UPAY"))}},
                 {c.query, {Body(Answer(c, c.query, "UPAY"))}},
                 {c.netCancel, {Body(Answer(c, c.netCancel, "0000"))}}};
     },
     .codes = [](const QrClass& c) { return Join(Join({c.pay}, Repeat(c.query, 13)), {c.netCancel}); },
     .answer = [](const QrClass&) { return Record("8402", kNetCancelled); },
     .jobCancels = 1},
    {.name = "AlwaysPendingCancelUnansweredPayPro",
     .cls = &kPayPro,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "UPAY"))}},
                 {c.query, {Body(Answer(c, c.query, "UPAY"))}},
                 {c.netCancel, {Lost()}}};
     },
     .codes = [](const QrClass& c) { return Join(Join({c.pay}, Repeat(c.query, 13)), {c.netCancel}); },
     .answer = [](const QrClass&) { return Record("8403", kNetUnsure); },
     .jobCancels = 1},
    {.name = "RefusedFirst",
     .cls = &kAlipay,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "8888", "잔액 부족 거래 거절"_cp.str()))}}};
     },
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.pay}; },
     .answer = [](const QrClass&) { return Record("8888", Pad("잔액 부족 거래 거절"_cp.str(), 36)); }},
    {.name = "PendingThenRefused",
     .cls = &kWeChat,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "UPAY"))}},
                 {c.query, {Body(Answer(c, c.query, "7001", "결제 취소된 거래"_cp.str()))}}};
     },
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.pay, c.query}; },
     .answer = [](const QrClass&) { return Record("7001", Pad("결제 취소된 거래"_cp.str(), 36)); }},
    // nothing reached the server, so there is nothing to cancel
    {.name = "PaymentFindsNoServer",
     .cls = &kAlipay,
     .scripts = [](const QrClass&) -> std::map<std::string, std::vector<FepScript>> { return {}; },
     .event = PollRow::Event::RefuseFromStart,
     .codes = [](const QrClass&) { return std::vector<std::string>{}; },
     .answer = [](const QrClass&) { return Record("8401", "소켓 통신 송/수신 오류"_cp.str()); }},
    {.name = "PaymentAnswerLost",
     .cls = &kWeChat,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Lost()}}, {c.netCancel, {Body(Answer(c, c.netCancel, "0000"))}}};
     },
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.pay, c.netCancel}; },
     .answer = [](const QrClass&) { return Record("8402", kNetCancelled); },
     .linkCancels = 1},
    {.name = "QueryAnswerLost",
     .cls = &kAlipay,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "UPAY"))}},
                 {c.query, {Lost()}},
                 {c.netCancel, {Body(Answer(c, c.netCancel, "0000"))}}};
     },
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.pay, c.query, c.netCancel}; },
     .answer = [](const QrClass&) { return Record("8402", kNetCancelled); },
     .linkCancels = 1},
    {.name = "QueryFindsNoServer",
     .cls = &kAlipay,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "UPAY"))}}};
     },
     .event = PollRow::Event::RefuseAfterFirst,
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.pay}; },
     .answer = [](const QrClass&) { return Record("8403", kNetUnsure); },
     .jobCancels = 1},
    {.name = "DeadlineBeforeFirstExchange",
     .cls = &kAlipay,
     .scripts = [](const QrClass&) -> std::map<std::string, std::vector<FepScript>> { return {}; },
     .deadline = "20250102030414", // not later than now plus 10 seconds
     .codes = [](const QrClass&) { return std::vector<std::string>{}; },
     .answer = [](const QrClass&) { return Record("8107", "데몬 처리 전체 시간 초과 오류"_cp.str()); }},
    {.name = "DeadlineDuringPolling",
     .cls = &kAlipay,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.pay, {Body(Answer(c, c.pay, "UPAY"))}},
                 {c.query, {Body(Answer(c, c.query, "UPAY"))}},
                 {c.netCancel, {Body(Answer(c, c.netCancel, "0000"))}}};
     },
     .event = PollRow::Event::DeadlineOnFirstQuery,
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.pay, c.query, c.netCancel}; },
     .answer = [](const QrClass&) { return Record("8402", kNetCancelled); },
     .jobCancels = 1},
    {.name = "CancellationApproved",
     .cls = &kAlipay,
     .payment = false,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.cancel, {Body(Answer(c, c.cancel, "0000"))}}};
     },
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.cancel}; },
     .ok = 1,
     .answer = [](const QrClass& c) { return PosAnswer(Answer(c, c.cancel, "0000"), c.cancel); }},
    {.name = "CancellationPendingIsRefusal",
     .cls = &kPayPro,
     .payment = false,
     .scripts = [](const QrClass& c) -> std::map<std::string, std::vector<FepScript>> {
         return {{c.cancel, {Body(Answer(c, c.cancel, "UPAY", "결과 확인 중"_cp.str()))}}};
     },
     .codes = [](const QrClass& c) { return std::vector<std::string>{c.cancel}; },
     .answer = [](const QrClass&) { return Record("UPAY", Pad("결과 확인 중"_cp.str(), 36)); }},
    {.name = "CancellationDeadline",
     .cls = &kWeChat,
     .payment = false,
     .scripts = [](const QrClass&) -> std::map<std::string, std::vector<FepScript>> { return {}; },
     .deadline = "20250102030414",
     .codes = [](const QrClass&) { return std::vector<std::string>{}; },
     .answer = [](const QrClass&) { return Record("8107", "데몬 처리 전체 시간 초과 오류"_cp.str()); }},
};

void PrintTo(const PollRow& row, std::ostream* os)
{
    *os << row.name;
}

class QrSimPollTest : public QrSimJobTest, public ::testing::WithParamInterface<PollRow>
{
};

TEST_P(QrSimPollTest, Road)
{
    const PollRow& row = GetParam();
    const QrClass& c = *row.cls;
    for (auto& [code, scripts] : row.scripts(c))
        m_fep.SetAnswers(code, scripts);
    if (row.event == PollRow::Event::RefuseFromStart)
        m_fep.RefuseFor(60000);
    if (row.event == PollRow::Event::RefuseAfterFirst) {
        ApprovalServerSim* fep = &m_fep;
        m_fep.SetOnReceived([fep](const FepReceived&) { fep->RefuseFor(60000); });
    }
    if (row.event == PollRow::Event::DeadlineOnFirstQuery)
        PassDeadlineOnFirst(c.query);

    const std::streamoff logFrom = LogSize();
    const Outcome o = Run(c, Request(c, row.payment), row.deadline);
    EXPECT_EQ(Codes(o.received), row.codes(c));
    EXPECT_EQ(o.ok, row.ok);
    EXPECT_EQ(o.answer, row.answer(c));

    // every query follows a 5-second wait (a lower bound only: a loaded machine may take longer)
    const auto wait = std::chrono::milliseconds(qx::ScaledMs(5000) * 9 / 10);
    for (size_t i = 1; i < o.received.size(); ++i) {
        if (o.received[i].code == c.query) {
            EXPECT_GE(o.received[i].at - o.received[i - 1].at, wait) << "before query " << i;
        }
    }
    // Alipay pauses before its own network cancel
    if (row.jobCancels > 0 && o.received.size() >= 2 && o.received.back().code == c.netCancel) {
        EXPECT_GE(o.received.back().at - o.received[o.received.size() - 2].at,
                  std::chrono::milliseconds(qx::ScaledMs(c.netCancelPauseMs) * 9 / 10));
    }
    // the one unique number throughout
    for (const auto& r : o.received)
        EXPECT_EQ(r.telegram.substr(14, 12), kUniqueNo) << r.code;
    EXPECT_EQ(LogCount("AuthCoProc Start", logFrom), row.jobCancels);
    EXPECT_EQ(LogCount("AuthRCanTcpProc Start", logFrom), row.jobCancels + row.linkCancels);
}

INSTANTIATE_TEST_SUITE_P(Rows, QrSimPollTest, ::testing::ValuesIn(kPollRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The code-read step against simulated readers: a QR reader in slot 1, a reader without QR in
// slot 2.

constexpr int kComQr = 41;
constexpr int kComPlain = 42;

Names FrameNames(const DeviceSim& sim)
{
    Names names;
    const ReaderProfile probe;
    for (const auto& f : sim.Received())
        names.push_back(f.stx && f.bytes.size() >= 5 ? probe.RequestName(f.bytes.substr(3, f.bytes.size() - 5))
                                                     : std::string("junk"));
    return names;
}

// The data of the first card-start frame (after STX, length and the three command bytes).
std::string CardStartData(const DeviceSim& sim)
{
    const ReaderProfile probe;
    for (const auto& f : sim.Received())
        if (f.stx && f.bytes.size() > 8 && probe.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) == "cardstart")
            return f.bytes.substr(6, f.bytes.size() - 8);
    return {};
}

class QrSimReadTest : public QrSimJobTest
{
protected:
    // the card-read dialog's time limits stay generous on a loaded machine
    const char* TimeScale() const override { return "0.2"; }

    void SetUp() override
    {
        QrSimJobTest::SetUp();
        ASSERT_TRUE(m_qr.Start(kComQr));
        ASSERT_TRUE(m_plain.Start(kComPlain));
        m_qr.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.SetCapability("INQ000CE00"); });
        SetSlot(1, SlotSetup{.Port = kComQr, .Letters = "INQ0CE0", .CertNo = kSlotCert.c_str(),
                             .SwVersion = kSwVersion.c_str(), .SerialNo = kSerialNo.c_str()});
        SetSlot(2, SlotSetup{.Port = kComPlain, .Letters = "IN00CE0"});
    }

    void TearDown() override
    {
        m_qr.Stop();
        m_plain.Stop();
        QrSimJobTest::TearDown();
    }

    // The QR reader's card: a presented code with this entry letter and text.
    void PresentCode(char entry, const std::string& code)
    {
        m_qr.EditProfile<ReaderProfile>([&](ReaderProfile& p) {
            p.card.codeEntry = entry;
            p.card.codeText = code;
            p.card.codeStatedLength = -1;
        });
        m_qr.PresentCard(CardKind::Code);
    }

    DeviceSim m_qr;
    DeviceSim m_plain;
};

std::string CodeOf(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('A' + i % 26);
    return s;
}

// The POS holds the code (entry "B") and no reader is configured: no read, a blank identity.
TEST_F(QrSimReadTest, CodeInTheRequestWithoutReader)
{
    ClearDeviceSlots();
    const std::string answer = Answer(kAlipay, kAlipay.pay, "0000");
    m_fep.SetAnswers(kAlipay.pay, {Body(answer)});
    const std::string request = Request(kAlipay, true, {{"BARCODETYPE", "B"}});
    const Outcome o = Run(kAlipay, request);
    ASSERT_EQ(o.received.size(), 1u);
    EXPECT_EQ(o.received[0].telegram, Telegram(kAlipay, request, kAlipay.pay, Identity{}));
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.answer, PosAnswer(answer, kAlipay.pay));
    EXPECT_TRUE(m_qr.Received().empty());
    EXPECT_TRUE(m_plain.Received().empty());
}

// With the code in the request the certified slot gives the identity, and no reader is asked.
TEST_F(QrSimReadTest, CodeInTheRequestTakesTheCertifiedSlot)
{
    SetSlot(1, SlotSetup{.Port = kComQr, .Letters = "INQ0000"});
    SetSlot(2, SlotSetup{.Port = kComPlain, .Letters = "IN00CE0", .CertNo = kSlotCert.c_str(),
                         .SwVersion = kSwVersion.c_str(), .SerialNo = kSerialNo.c_str()});
    m_fep.SetAnswers(kWeChat.pay, {Body(Answer(kWeChat, kWeChat.pay, "0000"))});
    const std::string request = Request(kWeChat, true, {{"ENTRY", "K"}});
    const Outcome o = Run(kWeChat, request);
    ASSERT_EQ(o.received.size(), 1u);
    EXPECT_EQ(o.received[0].telegram, Telegram(kWeChat, request, kWeChat.pay, {kSwVersion, kSerialNo, kSlotCert}));
    EXPECT_EQ(o.ok, 1);
    EXPECT_TRUE(m_qr.Received().empty());
}

// A code read on the QR reader: the reader's entry kind and code in the telegram, the slot's
// versions and the reader's own certification number; the reader without QR is not offered.
TEST_F(QrSimReadTest, QrReadOnTheQrReader)
{
    const std::string code = CodeOf(20);
    PresentCode('Q', code);
    const std::string answer = Answer(kAlipay, kAlipay.pay, "0000");
    m_fep.SetAnswers(kAlipay.pay, {Body(answer)});
    const std::string request = Request(kAlipay, true, {{"BARCODETYPE", " "}});
    const Outcome o = Run(kAlipay, request);
    ASSERT_EQ(o.received.size(), 1u);
    // entry kind and code into the request; the characters after a shorter code stay as sent
    std::string read = request;
    read[38] = 'Q';
    read.replace(39, code.size(), code);
    EXPECT_EQ(RequestAfter(request.size()), read);
    EXPECT_EQ(o.received[0].telegram, Telegram(kAlipay, read, kAlipay.pay, {kSwVersion, kSerialNo, kReaderCert}));
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.answer, PosAnswer(answer, kAlipay.pay));

    m_qr.WaitForReceived(4, qx::test::kHangBoundMs);
    qx::test::PumpFor(20);
    EXPECT_EQ(FrameNames(m_qr), (Names{"init", "cardstart", "eot", "init"}));
    EXPECT_TRUE(m_plain.Received().empty());
    // the card-read input: "00", "I", "0" for a payment, the time, the total, the TID; then the
    // reading-mode letters of the port: IC and NFC off, QR on
    const std::string data = CardStartData(m_qr);
    ASSERT_GE(data.size(), 44u);
    EXPECT_EQ(data.substr(0, 4), "00I0");
    EXPECT_EQ(data.substr(18, 12), "000000050000");
    EXPECT_EQ(data.substr(30, 10), kTid);
    EXPECT_EQ(data[40], '\x1C');
    EXPECT_EQ(data.substr(41, 3), "IN ");
}

// What the read accepts: the entry kinds Q, B, K and a code of 12 up to the class's width.
TEST_F(QrSimReadTest, ReadCodeChecks)
{
    struct Case
    {
        const QrClass* cls;
        char entry;
        size_t length;
        const std::string* error; // nullptr: accepted
    };
    const std::string length = "QR코드 수신데이터 길이 Error"_cp.str();
    const std::string kind = "QR코드 외 데이터 수신 Error"_cp.str();
    const Case cases[] = {
        {&kAlipay, 'Q', 11, &length}, {&kAlipay, 'B', 12, nullptr}, {&kAlipay, 'Q', 24, nullptr},
        {&kAlipay, 'Q', 25, &length}, {&kPayPro, 'K', 30, nullptr}, {&kPayPro, 'Q', 31, &length},
        {&kWeChat, 'Q', 31, &length}, {&kWeChat, 'Q', 11, &length}, {&kAlipay, 'I', 20, &kind},
        {&kWeChat, 'S', 20, &kind},
    };
    for (const Case& k : cases) {
        const QrClass& c = *k.cls;
        SCOPED_TRACE(std::string(c.name) + " " + k.entry + " " + std::to_string(k.length));
        const size_t before = m_fep.Received().size();
        const std::string code = CodeOf(k.length);
        PresentCode(k.entry, code);
        m_fep.SetAnswers(c.pay, {Body(Answer(c, c.pay, "0000"))});
        const std::string request = Request(c, true, {{c.entryField, " "}});
        const Outcome o = Run(c, request);
        if (k.error) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, Record("8204", *k.error));
            EXPECT_EQ(o.received.size(), before);
        } else {
            EXPECT_EQ(o.ok, 1);
            ASSERT_EQ(o.received.size(), before + 1);
            const std::string& t = o.received.back().telegram;
            EXPECT_EQ(t[96], k.entry);
            EXPECT_EQ(t.substr(97, k.length), code);
        }
        m_qr.WaitForReceived(4, qx::test::kHangBoundMs);
        qx::test::PumpFor(20);
        m_qr.ClearReceived();
    }
}

// No slot that opened and reads QR, and no code in the request: 8300 before any step.
TEST_F(QrSimReadTest, NoQrReaderAndNoCode)
{
    struct Case
    {
        const char* name;
        SlotSetup slot1;
    };
    const Case cases[] = {
        {"reader without QR", SlotSetup{.Port = kComPlain, .Letters = "IN00CE0"}},
        {"QR reader whose port does not open", SlotSetup{.Port = 240, .Letters = "INQ0CE0"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetSlot(1, k.slot1);
        SetSlot(2, SlotSetup{});
        const Outcome o = Run(kPayPro, Request(kPayPro, true, {{"WCC", " "}}));
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.answer, Record("8300", "QR-Code 요청 리더기 시리얼 통신 연결 Error"_cp.str()));
        EXPECT_TRUE(o.received.empty());
        qx::test::PumpFor(20);
        EXPECT_TRUE(m_qr.Received().empty());
        EXPECT_TRUE(m_plain.Received().empty());
    }
}

} // namespace
