// The EMV QR payment job inside the process: a simulated QR-capable, certified IC reader and a
// sign pad on pseudo-terminals, the approval-server simulator on loopback, the job created through
// the job factory as the main window creates it. QR texts, telegrams and answers are written here
// from their layout tables; each road checks what the server received, in order, and what the POS
// got.
#include "JobTestSupport.h"
#include "QrJobSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/JobRegistry.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <QByteArray>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
using qx::sim::PadProfile;
using qx::sim::ReaderProfile;

namespace {

constexpr int kComReader = 51;
constexpr int kComPad = 52;
const std::string kServerMsgNo = "SRV000000001";
const std::string kNetCancelled = "망 불안 승인 후 자동 취소 처리 됨"_cp.str();
const std::string kNetUnsure = "망 불안 승인오류(거래확인 요망)"_cp.str();

const Field& FieldOf(const Layout& layout, const std::string& name)
{
    for (const Field& f : layout)
        if (name == f.name)
            return f;
    ADD_FAILURE() << name;
    return layout.front();
}

// The POS request (1442).
const Layout kRequest{
    {"MSGTYPE", 0, 4},       {"TID", 4, 10},          {"MSGNO", 14, 12},       {"TRANSTIME", 26, 12},
    {"WCC", 38, 1},          {"TRADEKIND", 39, 1},    {"QRCODEDATA", 40, 1024}, {"INSTALLMENT", 1064, 2},
    {"AMOUNT", 1066, 9},     {"TAX", 1075, 9},        {"SERVICE", 1084, 9},    {"CURRENCY", 1093, 3},
    {"TRANSDATE", 1096, 6},  {"AUTHORITY", 1102, 12}, {"ORGAUTHNO", 1114, 12}, {"EMV_FCDO", 1126, 3},
    {"MEDIACODE", 1129, 2},  {"SERVICECODE", 1131, 8}, {"NOTAX", 1139, 9},     {"PINNO", 1148, 18},
    {"OILINFO", 1166, 24},   {"SITEBIZNO", 1190, 10}, {"POSSERIALNO", 1200, 16}, {"ADDINFO1", 1216, 32},
    {"ADDINFO2", 1248, 128}, {"RESERVED", 1376, 64},  {"SIGNKBN", 1440, 1},    {"CR", 1441, 1},
};

// The credit answer (1115).
const Layout kAnswer{
    {"MSGTYPE", 0, 4},      {"TID", 4, 10},          {"MSGNO", 14, 12},     {"SWVERSION", 26, 10},
    {"HWMODELNO", 36, 10},  {"READERNO", 46, 32},    {"TRANSTIME", 78, 12}, {"FILLER", 90, 5},
    {"PKTYPE", 95, 1},      {"REPLY", 96, 4},        {"MESSAGE", 100, 36},  {"MERCHANTNO", 136, 15},
    {"ISSUERCD", 151, 4},   {"ISSUER", 155, 20},     {"ACQUIERCD", 175, 4}, {"ACQUIER", 179, 20},
    {"CARDKBN", 199, 2},    {"ACQUIERKBN", 201, 1},  {"EMV_FCDO", 202, 1},  {"PRINTOPT", 203, 1},
    {"AMOUNTS", 204, 54},   {"POINTINFO", 258, 60},  {"ADDINFO1", 318, 16}, {"ADDINFO2", 334, 64},
    {"ADDINFO3", 398, 128}, {"TRACK2DATA", 526, 20}, {"PRINTMSG", 546, 168}, {"EMV_REPLY", 714, 400},
    {"CR", 1114, 1},
};

// The fixed part of the credit-format approval telegram (517): the head, then the job's fields.
const Layout kTelegramFixed{
    {"CODE", 0, 4},          {"TID", 4, 10},          {"UNIQUENO", 14, 12},    {"SWVERSION", 26, 10},
    {"SERIALNO", 36, 10},    {"CERTNO", 46, 16},      {"PROGRAM", 62, 16},     {"TIME", 78, 12},
    {"FILLER", 90, 5},       {"PKTYPE", 95, 1},       {"ENTRY", 96, 1},        {"CARDDATA", 97, 100},
    {"INSTALLMENT", 197, 2}, {"AMOUNT", 199, 9},      {"TAX", 208, 9},         {"SERVICE", 217, 9},
    {"CURRENCY", 226, 3},    {"TRANSDATE", 229, 6},   {"AUTHORITY", 235, 12},  {"ORGAUTHNO", 247, 12},
    {"APPDATA", 259, 3},     {"MEDIACODE", 262, 2},   {"SERVICECODE", 264, 8}, {"NOTAX", 272, 9},
    {"PINNO", 281, 18},      {"OILINFO", 299, 24},    {"SITEBIZNO", 323, 10},  {"POSUNIQUENO", 333, 16},
    {"ADDINFO1", 349, 32},   {"ADDINFO2", 381, 128},  {"FS", 509, 1},          {"REST", 510, 7},
};

// The request fields that the telegram carries as they are.
const char* const kCopiedFields[] = {"INSTALLMENT", "AMOUNT",    "TAX",     "SERVICE",     "CURRENCY", "TRANSDATE",
                                     "AUTHORITY",   "ORGAUTHNO", "MEDIACODE", "SERVICECODE", "NOTAX",   "PINNO",
                                     "OILINFO",     "SITEBIZNO", "ADDINFO1", "ADDINFO2"};

// ---------------------------------------------------------------------------------------------
// EMV consumer-presented QR codes: BER-TLV data objects, Base64.

std::string Bytes(const std::string& hex)
{
    return QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString();
}

std::string Tlv(const std::string& tagHex, const std::string& value)
{
    return Bytes(tagHex) + static_cast<char>(value.size()) + value;
}

const std::string kUnionPayAid = "A000000333010101";
const std::string kBcCardAid = "D410000001401000";
// account 6212345678901234, expiry 2512, service code 101: 24 digits, no pad nibble
const std::string kTrack2Hex = "6212345678901234D2512101";
const std::string kTrack2Text = "6212345678901234=2512101";
const std::string kPan = "6212345678901234";

// A payload whose objects stand in the order the job's rebuild writes them, so the rebuilt
// card-application data are the payload itself.
std::string Payload(const std::string& aid, const std::string& format = "CPV01")
{
    const std::string transparent = Tlv("9F26", Bytes("0102030405060708")) + Tlv("9F27", Bytes("80")) +
                                    Tlv("9F10", Bytes("06010A03A00000")) + Tlv("9F36", Bytes("0001")) +
                                    Tlv("82", Bytes("7C00")) + Tlv("9F37", Bytes("ABCDEF01"));
    const std::string app = Tlv("4F", Bytes(aid)) + Tlv("57", Bytes(kTrack2Hex)) + Tlv("5F34", Bytes("01")) +
                            Tlv("9F60", Bytes("0102")) + Tlv("63", transparent);
    return Tlv("85", format) + Tlv("61", app);
}

std::string Base64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

std::string QrText(const std::string& aid, const std::string& format = "CPV01")
{
    return Base64(Payload(aid, format));
}

// QRCODEDATA: the 4-digit length, then the text.
std::string QrField(const std::string& text, int statedLength = -1)
{
    char length[8];
    std::snprintf(length, sizeof length, "%04d", statedLength >= 0 ? statedLength : static_cast<int>(text.size()));
    return length + text;
}

// The POS request: a UnionPay payment of 30000 whose QR text the POS gives, unless `values` say otherwise.
std::string Request(Values values = {})
{
    Values v{{"MSGTYPE", "1014"},
             {"TID", kTid},
             {"MSGNO", kPosMsgNo},
             {"TRANSTIME", "250102030000"},
             {"WCC", "U"},
             {"TRADEKIND", "A"},
             {"QRCODEDATA", QrField(QrText(kUnionPayAid))},
             {"INSTALLMENT", "00"},
             {"AMOUNT", "000027000"},
             {"TAX", "000002700"},
             {"SERVICE", "000000300"},
             {"CURRENCY", "410"},
             {"POSSERIALNO", ""},
             {"RESERVED", ""},
             {"CR", "\r"}};
    for (const auto& [name, value] : values)
        v[name] = value;
    return Build(kRequest, v);
}

// The server's answer in the credit layout.
std::string Answer(const std::string& code, const std::string& reply, const std::string& message = "OK")
{
    return Build(kAnswer, {{"MSGTYPE", code},
                           {"TID", kTid},
                           {"MSGNO", kServerMsgNo},
                           {"REPLY", reply},
                           {"MESSAGE", message},
                           {"TRACK2DATA", "62123456789012340000"},
                           {"CR", "\r"}});
}

// What the POS gets of an answer: the payment code first, its own MSGNO, nine "*" in TRACK2DATA
// from its 9th character, the brand marker at the start of ADDINFO2.
std::string PosAnswer(std::string answer, const std::string& code, const std::string& marker)
{
    answer.replace(0, 4, code);
    answer.replace(14, 12, kPosMsgNo);
    answer.replace(534, 9, std::string(9, '*'));
    answer.replace(334, 3, marker);
    return answer;
}

// The encrypted card data as the simulated reader answers them: the 2-digit length of its hex text,
// the text, blanks to 100.
std::string EncryptedCard(const std::string& track2Text)
{
    const std::string hex = qx::sim::ScrambleHex(track2Text);
    char length[4];
    std::snprintf(length, sizeof length, "%02zu", hex.size());
    return Pad(length + hex, 100);
}

struct TelegramParts
{
    std::string code;
    std::string uniqueNo = kUniqueNo;
    std::string posUniqueNo = kPosNo;
    std::string signBlock = {}; // product, 4-digit length, data; empty: none
    std::string appText = {};   // the card-application text (Base64)
    std::string time = kHeadTime;
};

// The approval telegram from its layout, for a request.
std::string Telegram(const std::string& request, const TelegramParts& p)
{
    Values v{{"CODE", p.code},
             {"TID", kTid},
             {"UNIQUENO", p.uniqueNo},
             {"SWVERSION", kSwVersion},
             {"SERIALNO", kSerialNo},
             {"CERTNO", kReaderCert},
             {"PROGRAM", "QXVELABROKER2107"},
             {"TIME", p.time},
             {"FILLER", ""},
             {"PKTYPE", "R"},
             {"ENTRY", "U"},
             {"CARDDATA", EncryptedCard(kTrack2Text)},
             {"APPDATA", "Y"},
             {"POSUNIQUENO", p.posUniqueNo},
             {"FS", kFS}};
    for (const char* name : kCopiedFields) {
        const Field& f = FieldOf(kRequest, name);
        v[name] = request.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.width));
    }
    std::string t = Build(kTelegramFixed, v).substr(0, 510);
    char appLength[8];
    std::snprintf(appLength, sizeof appLength, "%04zu", p.appText.size());
    t += p.signBlock + kFS + appLength + p.appText + kFS + Pad(kMac, 42) + "\r";
    return t;
}

Names FrameNames(const DeviceSim& sim, const qx::sim::DeviceProfile& profile)
{
    Names names;
    for (const auto& f : sim.Received())
        names.push_back(f.stx && f.bytes.size() >= 5 ? profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5))
                                                     : std::string("junk"));
    return names;
}

std::string TodayLog()
{
    const qx::LocalTime now = qx::NowLocal();
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", now.year % 10000, now.month % 100, now.day % 100);
    std::ifstream in(LogFilePath(day), std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    return log.str();
}

// A stroke across the screen's drawing area and nothing more: the screen completes by itself.
std::unique_ptr<WhenReady> StrokeOnScreen()
{
    return std::make_unique<WhenReady>(
        [] {
            auto* dlg = FindTopLevel<CSignScreenDlg>();
            return dlg && dlg->IsTaking();
        },
        [] { StrokeAcross(FindTopLevel<CSignScreenDlg>()->DrawingArea()); });
}

class AuthUPayQRClsTest : public ::testing::Test
{
public:
    // the dialogs' time limits stay generous on a loaded machine
    virtual const char* TimeScale() const { return "0.2"; }

    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", TimeScale(), 1);
        SetLogThreshold(50);
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        UseCreditSettings(kMac);
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        GFSetTransUniqueState("QXTEST", 123);
        ClearDeviceSlots();
        ClearSignDataRecord();
        ASSERT_TRUE(m_reader.Start(kComReader));
        ASSERT_TRUE(m_pad.Start(kComPad));
        m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.SetCapability("INQ000CE00"); });
        m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.customerDelayMs = 0; });
        // a certified QR reader in slot 1; no sign pad unless a test configures one
        SetSlot(1, SlotSetup{.Port = kComReader, .Letters = "INQ0CE0", .CertNo = "####SLOTCERT0001",
                             .SwVersion = kSwVersion.c_str(), .SerialNo = kSerialNo.c_str()});
        BlankPosInfoTable();
        ASSERT_GE(AddPosInfoEntry(kTid.c_str(), kPosNo.c_str(), Pad(kMac, 42).c_str(), "1"), 0);
        RegisterJobClasses();
    }

    void TearDown() override
    {
        m_fep.SetOnReceived({});
        m_reader.Stop();
        m_pad.Stop();
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        SetJobFactory({});
        ClearSignDataRecord();
    }

    ReaderProfile& Reader() { return m_reader.Profile<ReaderProfile>(); }
    PadProfile& PadSim() { return m_pad.Profile<PadProfile>(); }

    void UsePad() { SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"}); }

    // The QR reader's card: a presented code with this text and stated length.
    void PresentCode(const std::string& text, int statedLength = -1)
    {
        m_reader.EditProfile<ReaderProfile>([&](ReaderProfile& p) {
            p.card.codeEntry = 'Q';
            p.card.codeText = text;
            p.card.codeStatedLength = statedLength;
        });
        m_reader.PresentCard(CardKind::Code);
    }

    struct Outcome
    {
        int ok = -1;
        std::string answer;
        std::vector<FepReceived> received;
    };

    Outcome Run(const std::string& request, const std::string& deadline = kDeadline)
    {
        std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::AuthUPayQR, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        if (!job)
            return {};
        m_deadline = deadline;
        HandOver(*job, m_request, request, m_answer, m_deadline);
        Outcome o;
        o.ok = StartAndAwaitResult(*job, m_owner, 1011u, 50000);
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

    ApprovalServerSim m_fep;
    DeviceSim m_reader;
    DeviceSim m_pad{std::make_unique<PadProfile>()};
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = kDeadline;
    char m_answer[kJobAnswerSize];
};

} // namespace

// A UnionPay payment of 30000 whose QR code the reader reads: no signature; the payment answered
// pending, the first query pending, the second approved. The telegrams from the layout, one
// transaction number throughout; the POS gets the last answer as the payment's.
TEST_F(AuthUPayQRClsTest, UnionPayReadOnTheReaderPendingThenApproved)
{
    const std::string text = QrText(kUnionPayAid);
    PresentCode(text);
    m_fep.SetAnswers("1012", {Body(Answer("1012", "UPAY"))});
    m_fep.SetAnswers("1014", {Body(Answer("1014", "UPAY")), Body(Answer("1014", "0000"))});
    const std::string request = Request({{"WCC", " "}, {"QRCODEDATA", ""}});
    const Outcome o = Run(request);
    ASSERT_EQ(Codes(o.received), (std::vector<std::string>{"1012", "1014", "1014"}));

    // the read wrote the entry kind "U", the length and the text into the request
    std::string read = request;
    read[38] = 'U';
    read.replace(40, 4 + text.size(), QrField(text));
    EXPECT_EQ(m_request.substr(0, read.size()), read);
    // the rebuilt card-application data are the payload, so their text is the QR text
    EXPECT_EQ(o.received[0].telegram, Telegram(read, {.code = "1012", .appText = text}));
    EXPECT_EQ(o.received[1].telegram, Telegram(read, {.code = "1014", .appText = text}));
    EXPECT_EQ(o.received[2].telegram, Telegram(read, {.code = "1014", .appText = text}));
    for (const auto& r : o.received)
        EXPECT_TRUE(r.frameOk) << r.frameError;
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.answer, PosAnswer(Answer("1014", "0000"), "1012", "UQB"));

    m_reader.WaitForReceived(6, qx::test::kHangBoundMs);
    qx::test::PumpFor(20);
    const Names frames = FrameNames(m_reader, Reader());
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1], "cardstart");
    EXPECT_NE(std::find(frames.begin(), frames.end(), "cardenc"), frames.end());
}

// One exchange: a BC card payment and every cancellation; the telegram code by brand and kind,
// the marker by brand.
TEST_F(AuthUPayQRClsTest, OneExchangeRoads)
{
    struct Road
    {
        const char* name;
        std::string aid;
        const char* tradeKind;
        const char* code;
        const char* marker;
    };
    const Road roads[] = {
        {"BC card payment", kBcCardAid, "A", "1010", "KQB"},
        {"UnionPay cancellation", kUnionPayAid, "C", "1052", "UQB"},
        {"BC card cancellation", kBcCardAid, "C", "1050", "KQB"},
    };
    int n = 0;
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        const size_t before = m_fep.Received().size();
        const std::string answer = Answer(r.code, "0000");
        m_fep.SetAnswers(r.code, {Body(answer)});
        const std::string text = QrText(r.aid);
        const std::string request = Request({{"TRADEKIND", r.tradeKind}, {"QRCODEDATA", QrField(text)}});
        const Outcome o = Run(request);
        ASSERT_EQ(o.received.size(), before + 1);
        char uniqueNo[32];
        std::snprintf(uniqueNo, sizeof uniqueNo, "QXTEST%06d", 123 + n++);
        EXPECT_EQ(o.received.back().telegram,
                  Telegram(request, {.code = r.code, .uniqueNo = uniqueNo, .appText = text}));
        EXPECT_EQ(o.ok, 1);
        EXPECT_EQ(o.answer, PosAnswer(answer, r.code, r.marker));
    }
}

// Above 50000 the customer signs: on the main pad when one is configured, else on the screen,
// which completes one second after the stroke. The signature goes after the first FS.
TEST_F(AuthUPayQRClsTest, SignatureAbove50000)
{
    const std::string text = QrText(kBcCardAid);
    const std::string request = Request(
        {{"QRCODEDATA", QrField(text)}, {"AMOUNT", "000050000"}, {"TAX", "000000001"}, {"SERVICE", "000000000"}});
    m_fep.SetAnswers("1010", {Body(Answer("1010", "0000"))});

    // on the pad: its product field, length and data as the pad sent them
    UsePad();
    const Outcome pad = Run(request);
    ASSERT_EQ(pad.received.size(), 1u);
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", PadSim().signData.size());
    EXPECT_EQ(pad.received[0].telegram,
              Telegram(request, {.code = "1010", .signBlock = PadSim().signProduct + length + PadSim().signData,
                                 .appText = text}));
    EXPECT_EQ(pad.ok, 1);
    EXPECT_EQ(SignDataRecord[0], 'Y');
    m_pad.WaitForReceived(2, qx::test::kHangBoundMs);
    const Names padFrames = FrameNames(m_pad, PadSim());
    EXPECT_NE(std::find(padFrames.begin(), padFrames.end(), "sign"), padFrames.end());

    // on the screen: nobody confirms, the stroke alone completes it
    SetSlot(2, SlotSetup{});
    ClearSignDataRecord();
    auto stroke = StrokeOnScreen();
    const Outcome screen = Run(request);
    ASSERT_EQ(screen.received.size(), 2u);
    const std::string& t = screen.received[1].telegram;
    EXPECT_EQ(screen.ok, 1);
    ASSERT_GT(t.size(), 530u);
    EXPECT_EQ(t[509], '\x1C');
    const int signLength = std::atoi(t.substr(526, 4).c_str());
    ASSERT_GT(signLength, 0);
    ASSERT_GT(t.size(), 530u + static_cast<size_t>(signLength));
    EXPECT_EQ(t.substr(530 + static_cast<size_t>(signLength)),
              kFS + QrField(text) + kFS + Pad(kMac, 42) + "\r");
    EXPECT_EQ(SignDataRecord[0], 'Y');
}

// ---------------------------------------------------------------------------------------------
// The UnionPay polling against the approval simulator.

struct PollRow
{
    const char* name;
    std::string aid = kUnionPayAid;
    std::map<std::string, std::vector<FepScript>> scripts = {}; // per code in order, the last repeats
    enum class Event { None, RefuseAfterFirst, DeadlineOnFirstQuery } event = Event::None;
    std::string deadline = kDeadline;
    std::vector<std::string> codes = {};
    std::string answer = {};
    int jobCancels = 0;  // network cancels the job itself sent
    int linkCancels = 0; // network cancels the exchange object sent after a lost answer
};

void PrintTo(const PollRow& row, std::ostream* os)
{
    *os << row.name;
}

const std::string kDeadlineText = "데몬 처리 전체 시간 초과 오류"_cp.str();

const PollRow kPollRows[] = {
    {.name = "AlwaysPendingCancelAnswered",
     .scripts = {{"1012", {Body(Answer("1012", "UPAY"))}},
                 {"1014", {Body(Answer("1014", "UPAY"))}},
                 {"1092", {Body(Answer("1092", "0000"))}}},
     .codes = Join(Join({"1012"}, Repeat("1014", 13)), {"1092"}),
     .answer = Record("8402", kNetCancelled),
     .jobCancels = 1},
    {.name = "AlwaysPendingCancelSilent",
     .scripts = {{"1012", {Body(Answer("1012", "UPAY"))}},
                 {"1014", {Body(Answer("1014", "UPAY"))}},
                 {"1092", {Lost()}}},
     .codes = Join(Join({"1012"}, Repeat("1014", 13)), {"1092"}),
     .answer = Record("8403", kNetUnsure),
     .jobCancels = 1},
    // the query finds no server (8401): the payment the server may hold is cancelled
    {.name = "QueryFindsNoServer",
     .scripts = {{"1012", {Body(Answer("1012", "UPAY"))}}},
     .event = PollRow::Event::RefuseAfterFirst,
     .codes = {"1012"},
     .answer = Record("8403", kNetUnsure),
     .jobCancels = 1},
    {.name = "PaymentAnswerLost",
     .scripts = {{"1012", {Lost()}}, {"1092", {Body(Answer("1092", "0000"))}}},
     .codes = {"1012", "1092"},
     .answer = Record("8402", kNetCancelled),
     .linkCancels = 1},
    {.name = "Refused",
     .scripts = {{"1012", {Body(Answer("1012", "8888", "잔액 부족 거래 거절"_cp.str()))}}},
     .codes = {"1012"},
     .answer = Record("8888", Pad("잔액 부족 거래 거절"_cp.str(), 36))},
    {.name = "DeadlineBeforeFirstExchange",
     .deadline = "20250102030414", // not later than now plus 10 seconds
     .answer = Record("8107", kDeadlineText)},
    {.name = "DeadlineDuringPolling",
     .scripts = {{"1012", {Body(Answer("1012", "UPAY"))}},
                 {"1014", {Body(Answer("1014", "UPAY"))}},
                 {"1092", {Body(Answer("1092", "0000"))}}},
     .event = PollRow::Event::DeadlineOnFirstQuery,
     .codes = {"1012", "1014", "1092"},
     .answer = Record("8402", kNetCancelled),
     .jobCancels = 1},
    {.name = "BcCardDeadline",
     .aid = kBcCardAid,
     .deadline = "20250102030414",
     .answer = Record("8107", kDeadlineText)},
};

class UPayPollTest : public AuthUPayQRClsTest, public ::testing::WithParamInterface<PollRow>
{
protected:
    // the 5-second wait runs as half a second: thirteen of them take about seven seconds
    const char* TimeScale() const override { return "0.1"; }
};

TEST_P(UPayPollTest, Road)
{
    const PollRow& row = GetParam();
    for (const auto& [code, scripts] : row.scripts)
        m_fep.SetAnswers(code, scripts);
    if (row.event == PollRow::Event::RefuseAfterFirst) {
        ApprovalServerSim* fep = &m_fep;
        m_fep.SetOnReceived([fep](const FepReceived&) { fep->RefuseFor(60000); });
    }
    if (row.event == PollRow::Event::DeadlineOnFirstQuery)
        PassDeadlineOnFirst("1014");

    const std::string log = TodayLog();
    const Outcome o = Run(Request({{"QRCODEDATA", QrField(QrText(row.aid))}}), row.deadline);
    EXPECT_EQ(Codes(o.received), row.codes);
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.answer, row.answer);
    // the one unique number throughout, the network cancel's included
    for (const auto& r : o.received)
        EXPECT_EQ(r.telegram.substr(14, 12), kUniqueNo) << r.code;
    const std::string added = TodayLog().substr(log.size());
    auto count = [&](const std::string& text) {
        int n = 0;
        for (size_t at = added.find(text); at != std::string::npos; at = added.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("AuthCoProc Start"), row.jobCancels);
    EXPECT_EQ(count("AuthRCanTcpProc Start"), row.jobCancels + row.linkCancels);
}

INSTANTIATE_TEST_SUITE_P(Rows, UPayPollTest, ::testing::ValuesIn(kPollRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Refusals: the record the POS gets, and nothing sent.

TEST_F(AuthUPayQRClsTest, Refusals)
{
    struct Case
    {
        const char* name;
        Values request;
        std::function<void(AuthUPayQRClsTest&)> setup;
        std::string record;
        const char* logged = nullptr;
    };
    const std::string length = Record("8202", "QR-Code 길이 오류"_cp.str());
    const std::string convert = Record("8202", "QR-Code 변환 오류"_cp.str());
    const std::string text1021(1021, 'A');
    const std::string noAccepted = QrText("A000000004101010");
    const auto none = [](AuthUPayQRClsTest&) {};
    const Case cases[] = {
        {"POS QR length 9", {{"QRCODEDATA", QrField("hQVDUFYwM")}}, none, length},
        {"POS QR length 1021", {{"QRCODEDATA", QrField(text1021.substr(0, 1020), 1021)}}, none, length},
        {"reader QR length 1021",
         {{"WCC", " "}, {"QRCODEDATA", ""}},
         [](AuthUPayQRClsTest& t) { t.PresentCode(QrText(kUnionPayAid), 1021); },
         length},
        {"trade kind X", {{"TRADEKIND", "X"}}, none, Record("8202", "QR-Code 거래 구분 오류"_cp.str())},
        {"not Base64", {{"QRCODEDATA", QrField("QR*CODE!!!!")}}, none, convert, "QR Convert Error Code[3]"},
        {"CPV02", {{"QRCODEDATA", QrField(QrText(kUnionPayAid, "CPV02"))}}, none, convert, "QR Convert Error Code[5]"},
        {"no accepted application", {{"QRCODEDATA", QrField(noAccepted)}}, none, convert, "QR Convert Error Code[7]"},
        {"no certified reader",
         {},
         [](AuthUPayQRClsTest&) { SetSlot(1, SlotSetup{.Port = kComReader, .Letters = "INQ0000"}); },
         Record("8301", "리더기 시리얼 Class NULL Error"_cp.str())},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.setup(*this);
        const std::string log = TodayLog();
        const Outcome o = Run(Request(k.request));
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.answer, k.record);
        EXPECT_TRUE(o.received.empty());
        if (k.logged) {
            EXPECT_NE(TodayLog().substr(log.size()).find(k.logged), std::string::npos);
        }
        SetSlot(1, SlotSetup{.Port = kComReader, .Letters = "INQ0CE0", .CertNo = "####SLOTCERT0001",
                             .SwVersion = kSwVersion.c_str(), .SerialNo = kSerialNo.c_str()});
        m_reader.WaitForReceived(1, 200);
        qx::test::PumpFor(20);
        m_reader.ClearReceived();
    }
}

// The POS unique number: a terminal id not yet registered runs the opening 8072 first and sends
// the number it was given; a request marked "AFS" carries its own and needs no opening.
TEST_F(AuthUPayQRClsTest, PosUniqueNumber)
{
    m_fep.SetAnswers("1012", {Body(Answer("1012", "0000"))});
    const std::string text = QrText(kUnionPayAid);

    BlankPosInfoTable();
    const std::string request = Request();
    const Outcome opened = Run(request);
    ASSERT_EQ(Codes(opened.received), (std::vector<std::string>{"8072", "1012"}));
    EXPECT_EQ(opened.received[1].telegram,
              Telegram(request, {.code = "1012", .posUniqueNo = qx::sim::kSimPosNaturalNo, .appText = text}));
    EXPECT_EQ(opened.ok, 1);

    BlankPosInfoTable();
    const std::string afs = Request({{"RESERVED", "AFS"}, {"POSSERIALNO", "AFSOWNNUMBER0001"}});
    const Outcome own = Run(afs);
    ASSERT_EQ(Codes(own.received), (std::vector<std::string>{"8072", "1012", "1012"}));
    EXPECT_EQ(own.received[2].telegram,
              // the first job drew 123, its opening 124
              Telegram(afs, {.code = "1012", .uniqueNo = "QXTEST000125", .posUniqueNo = "AFSOWNNUMBER0001",
                             .appText = text}));
    EXPECT_EQ(own.ok, 1);
}

// Neither the track-2 text nor the card-application text reaches the log in the clear.
TEST_F(AuthUPayQRClsTest, LogHoldsNoCardData)
{
    m_fep.SetAnswers("1012", {Body(Answer("1012", "0000"))});
    const std::string text = QrText(kUnionPayAid);
    const std::string log = TodayLog();
    const Outcome o = Run(Request());
    EXPECT_EQ(o.ok, 1);
    const std::string added = TodayLog().substr(log.size());
    EXPECT_NE(added.find("QR Convert"), std::string::npos);
    EXPECT_EQ(added.find(kPan), std::string::npos);
    EXPECT_EQ(added.find(text.substr(0, 24)), std::string::npos);
    EXPECT_EQ(added.find(text.substr(text.size() - 24)), std::string::npos);
}
