// The kiosk credit job inside the process: the simulated kiosk reader and sign pad on
// pseudo-terminals, the approval-server simulator on loopback, the job created through the job
// factory as the main window creates it. Each road checks the kiosk reader's frames, the telegrams
// the server received (golden from the layout below) and what the POS receives.
#include "relay/jobs/AuthCreditKioskCls.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/SharedRecords.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobRegistry.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/CreditRecords.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"
#include "tools/sim/KioskProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using creditfix::PosCreditFields;
using namespace jobtest;
using qx::sim::ApprovalServerSim;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::FepScript;
using qx::sim::KioskCard;
using qx::sim::KioskProfile;
using qx::sim::PadProfile;

namespace {

constexpr int kComKiosk = 41;
constexpr int kComPad = 42;
const std::string kSlotCert = "####SLOTCERT0001";

// CreditApprovalTelegram from its layout: the head, the card part, the request's fields at their
// places, the PIN, the POS unique number, then the variable part.
struct Telegram
{
    std::string code = "1010";
    std::string cert;
    char entry = 'I';
    std::string cardData;
    std::string chip = "Y0";
    char flag22 = '0';
    std::string pin;  // 18; empty: the request's PINNO
    std::string sign; // product, length and data; empty: none
    std::string emv;  // length and data; empty: none

    std::string Text(const std::string& request) const
    {
        struct Copy
        {
            size_t to, from, width;
        };
        static constexpr Copy kCopies[] = {{197, 139, 2},  {199, 141, 27}, {226, 168, 3},  {229, 171, 6},
                                           {235, 177, 12}, {247, 189, 12}, {262, 204, 2},  {264, 206, 8},
                                           {272, 214, 9},  {299, 241, 24}, {323, 265, 10}, {349, 291, 32},
                                           {381, 323, 128}};
        std::string t(517, ' ');
        Put(t, 0, code + kTid + kUniqueNo + kSwVersion + kSerialNo + cert + "QXVELABROKER2107" + kHeadTime);
        t[95] = 'R';
        t[96] = entry;
        Put(t, 97, Pad(cardData, 100));
        for (const Copy& c : kCopies)
            Put(t, c.to, request.substr(c.from, c.width));
        Put(t, 259, chip);
        t[261] = flag22;
        Put(t, 281, pin.empty() ? request.substr(223, 18) : pin);
        Put(t, 333, kPosNo);
        return t.substr(0, 509) + kFS + sign + kFS + emv + kFS + Pad(kMac, 42) + "\r";
    }
};

// CreditAnswer, 1115 characters, from its layout.
std::string CreditAnswer(const std::string& code, const std::string& reply = "0000")
{
    std::string a(1115, ' ');
    Put(a, 0, code + kTid + "SRV000000001");
    Put(a, 96, reply + Pad(reply == "0000" ? "정상승인"_cp.str() : "한도초과"_cp.str(), 36));
    Put(a, 136, "MERCHANT-NO-015");
    a[202] = 'Y'; // EMV_FCDO
    Put(a, 526, Pad("9410010000001234", 20));
    Put(a, 714, "0012910A11223344");
    a[1114] = '\r';
    return a;
}

// What the POS gets of an approved answer: its MSGNO and nine asterisks in TRACK2DATA.
std::string PosAnswerOf(std::string answer)
{
    Put(answer, 14, kPosMsgNo);
    for (size_t i = 534; i < 543; ++i)
        answer[i] = '*';
    return answer;
}

FepScript Body(const std::string& body)
{
    FepScript script;
    script.body = body;
    return script;
}

// The request names of the frames a device received, a run of status polls as one.
Names FrameNames(const DeviceSim& sim, const qx::sim::DeviceProfile& profile)
{
    Names names;
    for (const auto& f : sim.Received()) {
        const std::string name =
            f.stx && f.bytes.size() >= 5 ? profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) : "junk";
        if (name == "status" && !names.empty() && names.back() == "status")
            continue;
        names.push_back(name);
    }
    return names;
}

// The whole first frame of a name the device received.
std::string FrameOf(const DeviceSim& sim, const qx::sim::DeviceProfile& profile, const std::string& name)
{
    for (const auto& f : sim.Received())
        if (f.stx && f.bytes.size() >= 5 && profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) == name)
            return f.bytes;
    return {};
}

std::string SignBlock(const PadProfile& p)
{
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", p.signData.size());
    return p.signProduct + length + p.signData;
}

class AuthCreditKioskClsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // the dialogs' time limits and polls stay generous on a loaded machine
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        SetLogThreshold(50);
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        UseCreditSettings(kMac);
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        ClearDeviceSlots();
        ASSERT_TRUE(m_kiosk.Start(kComKiosk));
        ASSERT_TRUE(m_pad.Start(kComPad));
        RegisterJobClasses();
    }

    void TearDown() override
    {
        m_kiosk.Stop();
        m_pad.Stop();
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        SetJobFactory({});
        ClearSignDataRecord();
    }

    KioskProfile& Kiosk() { return m_kiosk.Profile<KioskProfile>(); }
    PadProfile& PadSim() { return m_pad.Profile<PadProfile>(); }

    // The kiosk reader in slot 1 with a chip card coming, no pad, a registered terminal, approvals.
    void Reset()
    {
        m_kiosk.ClearReplies();
        m_kiosk.ClearReceived();
        m_pad.ClearReplies();
        m_pad.ClearReceived();
        m_kiosk.EditProfile<KioskProfile>([](KioskProfile& k) {
            k.reader.card.flags = "N10Y00";
            k.insertAfterMs = 0;
            k.pullAfterMs = 0;
            k.takeAfterMs = 0;
            k.SetCard(KioskCard::Chip);
        });
        m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.customerDelayMs = 0; });
        SetSlot(1, SlotSetup{.Port = kComKiosk,
                             .Letters = "I000C0K",
                             .CertNo = kSlotCert.c_str(),
                             .SwVersion = kSwVersion.c_str(),
                             .SerialNo = kSerialNo.c_str()});
        SetSlot(2, SlotSetup{});
        SetSlot(3, SlotSetup{});
        BlankPosInfoTable();
        ASSERT_GE(AddPosInfoEntry(kTid.c_str(), kPosNo.c_str(), Pad(kMac, 42).c_str(), "1"), 0);
        for (const char* code : {"1010", "1012", "1060"})
            m_fep.SetAnswer(code, Body(CreditAnswer(code)));
        GFSetTransUniqueState("QXTEST", 123);
        ClearSignDataRecord();
        SetLogTid("0000000000");
    }

    void WithPad() { SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"}); }

    struct Outcome
    {
        int ok = -1;
        std::string answer;
        std::vector<std::string> telegrams;
        Names kiosk;
        Names pad;
    };

    Outcome Run(const std::string& request)
    {
        const size_t before = m_fep.Received().size();
        std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::AuthCreditKiosk, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        HandOver(*job, m_request, request, m_answer, m_deadline);
        Outcome o;
        o.ok = StartAndAwaitResult(*job, m_owner, 1003u, 40000);
        o.answer = AnswerOf(*job, m_answer);
        o.telegrams = TelegramsSince(m_fep, before);
        job.reset();
        // the initialisation at the end is written without an answer awaited
        qx::test::PumpFor(150);
        o.kiosk = FrameNames(m_kiosk, Kiosk());
        o.pad = FrameNames(m_pad, PadSim());
        return o;
    }

    // The chip card's part of the telegram, as the kiosk reader's chip record gives it.
    Telegram ChipTelegram()
    {
        Telegram t;
        t.cert = Kiosk().reader.infoRecord.substr(0, 16);
        t.cardData = Kiosk().reader.card.encryptedCard;
        t.emv = Kiosk().reader.card.emvData;
        return t;
    }

    ApprovalServerSim m_fep;
    DeviceSim m_kiosk{std::make_unique<KioskProfile>()};
    DeviceSim m_pad{std::make_unique<PadProfile>()};
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = "20250102050000";
    char m_answer[kJobAnswerSize];
};

// every road that had the card in the slot releases it, and the reader's last frame is the
// initialisation (a failed dialog run sends one of its own before)
const Names kChipKiosk{"status", "poweron", "cardstart", "eot", "emvafter", "eot", "release", "status", "init"};
const Names kChipReadKiosk{"status", "poweron", "cardstart", "eot", "release", "status", "init"};

} // namespace

// The roads of the kiosk job: the reader's frames, the telegrams sent and the POS's answer.
TEST_F(AuthCreditKioskClsTest, Roads)
{
    struct Road
    {
        const char* name;
        std::function<void(AuthCreditKioskClsTest&, PosCreditFields&)> setup;
        Names kiosk;
        std::vector<std::string> codesSent;
        // the approval's golden telegram (approved roads), else the record the POS gets
        std::function<Telegram(AuthCreditKioskClsTest&)> telegram;
        std::string record;
    };
    const Road roads[] = {
        {"chip approved: after-processing, release, answer",
         [](AuthCreditKioskClsTest&, PosCreditFields&) {},
         kChipKiosk,
         {"1010"},
         [](AuthCreditKioskClsTest& f) { return f.ChipTelegram(); },
         {}},
        {"swipe: out of the slot already, no release",
         [](AuthCreditKioskClsTest& f, PosCreditFields&) {
             f.m_kiosk.EditProfile<KioskProfile>([](KioskProfile& k) { k.SetCard(KioskCard::Swipe); });
         },
         {"status", "cardstart", "eot", "init"},
         {"1010"},
         [](AuthCreditKioskClsTest& f) {
             Telegram t = f.ChipTelegram();
             t.entry = 'S';
             t.chip = "N0";
             t.emv.clear();
             return t;
         },
         {}},
        {"keyed: the kiosk reader encrypts the number (\"!\" counts as keyed)",
         [](AuthCreditKioskClsTest&, PosCreditFields& r) {
             r.Wcc = "!";
             r.Track2 = "169410010000001234";
         },
         {"init", "cardenc", "eot", "init", "release", "status", "init"},
         {"1010"},
         [](AuthCreditKioskClsTest& f) {
             Telegram t;
             t.cert = "CARDENC"; // the encryption answer's, checked below
             t.entry = '!';
             t.cardData = f.Kiosk().reader.card.encryptedCard;
             t.chip = "  ";
             t.flag22 = ' ';
             return t;
         },
         {}},
        {"1060: the POS's card data",
         [](AuthCreditKioskClsTest&, PosCreditFields& r) {
             r.MsgType = "1060";
             r.Track2 = "ENCRYPTED-CARD-DATA-OF-THE-POS";
         },
         {"release", "status", "init"},
         {"1060"},
         [](AuthCreditKioskClsTest&) {
             Telegram t;
             t.code = "1060";
             t.cert = kSlotCert;
             t.entry = 'S';
             t.cardData = "ENCRYPTED-CARD-DATA-OF-THE-POS";
             t.chip = "  ";
             t.flag22 = ' ';
             return t;
         },
         {}},
        {"card read failing with the card in: release, the dialog's record",
         [](AuthCreditKioskClsTest& f, PosCreditFields&) {
             f.m_kiosk.SetReply("cardstart", DeviceReply{.fault = DeviceFault::Nak});
         },
         {"status", "poweron", "cardstart", "init", "release", "status", "init"},
         {},
         nullptr,
         Record("8301", "거래 거절(ACK/NAK/EOT) 종료 수신"_cp.str())},
        {"PIN needed without a pad: 9999 after the release",
         [](AuthCreditKioskClsTest&, PosCreditFields& r) { r.MsgType = "1012"; },
         kChipReadKiosk,
         {},
         nullptr,
         Record("9999", "핀거래 서명패드 미사용 거래중지"_cp.str())},
        {"server refusal: release, the server's record",
         [](AuthCreditKioskClsTest& f, PosCreditFields&) {
             f.m_fep.SetAnswer("1010", Body(CreditAnswer("1010", "7001")));
         },
         kChipReadKiosk,
         {"1010"},
         nullptr,
         Record("7001", "한도초과"_cp.str())},
        {"server refusal with a failing release: still the server's record",
         [](AuthCreditKioskClsTest& f, PosCreditFields&) {
             f.m_fep.SetAnswer("1010", Body(CreditAnswer("1010", "7001")));
             f.m_kiosk.SetReply("release", qx::sim::KioskNegativeReply());
         },
         {"status", "poweron", "cardstart", "eot", "release", "init", "init"},
         {"1010"},
         nullptr,
         Record("7001", "한도초과"_cp.str())},
        {"card already released: pulled without stripe data, no release",
         [](AuthCreditKioskClsTest& f, PosCreditFields&) {
             f.m_kiosk.EditProfile<KioskProfile>([](KioskProfile& k) { k.SetCard(KioskCard::PullNoStripe); });
         },
         {"status", "poweron", "status", "init", "init"},
         {},
         nullptr,
         Record("8301", "MS DATA 읽기 실패"_cp.str())},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Reset();
        PosCreditFields fields;
        fields.Tid = kTid;
        fields.MsgNo = kPosMsgNo;
        road.setup(*this, fields);
        const std::string request = creditfix::PosCreditRequest(fields);
        const Outcome o = Run(request);
        EXPECT_EQ(o.kiosk, road.kiosk);
        std::vector<std::string> codes;
        for (const std::string& t : o.telegrams)
            codes.push_back(t.substr(0, 4));
        EXPECT_EQ(codes, road.codesSent);
        if (!road.telegram) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, road.record);
            continue;
        }
        ASSERT_EQ(o.ok, 1) << o.answer;
        ASSERT_EQ(o.telegrams.size(), 1u);
        Telegram expected = road.telegram(*this);
        if (expected.cert == "CARDENC")
            expected.cert = o.telegrams[0].substr(46, 16);
        EXPECT_EQ(o.telegrams[0], expected.Text(request));
        EXPECT_EQ(o.answer, PosAnswerOf(CreditAnswer(expected.code)));
        EXPECT_EQ(GFGetRegString(kRegKeyInfo, "LOG_TID"), kTid) << "the answer's terminal id is the log's";
        EXPECT_TRUE(o.pad.empty());
    }
}

// SIGNKBN on the kiosk: "Y" always, "N" never, "R" and any other letter by the amount (above
// 50,000), "R" then reusing a held signature instead of asking the pad.
TEST_F(AuthCreditKioskClsTest, SignatureRule)
{
    enum class Sign { None, Pad, Held };
    struct Row
    {
        const char* name;
        const char* kbn;
        const char* amount;
        bool held;
        Sign expected;
    };
    const Row rows[] = {
        {"Y at 50,000", "Y", "000050000", false, Sign::Pad},
        {"N at 60,000", "N", "000060000", false, Sign::None},
        {"R at 50,000, a signature held", "R", "000050000", true, Sign::None},
        {"R at 50,001, a signature held", "R", "000050001", true, Sign::Held},
        {"blank at 50,001", " ", "000050001", false, Sign::Pad},
    };
    const std::string heldBlock = "HELD-PRODUCT-016"
                                  "0005"
                                  "ABCDE";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        WithPad();
        if (row.held) {
            std::string held(kSignDataRecordSize, '\0');
            Put(held, 0, "Y" + heldBlock);
            std::memcpy(SignDataRecord, held.data(), held.size());
        }
        PosCreditFields fields;
        fields.Tid = kTid;
        fields.MsgNo = kPosMsgNo;
        fields.SignKbn = row.kbn;
        fields.Amount = row.amount;
        fields.Tax = fields.Service = "000000000";
        const std::string request = creditfix::PosCreditRequest(fields);
        const Outcome o = Run(request);
        ASSERT_EQ(o.ok, 1) << o.answer;
        ASSERT_EQ(o.telegrams.size(), 1u);
        Telegram expected = ChipTelegram();
        if (row.expected == Sign::Pad)
            expected.sign = SignBlock(PadSim());
        if (row.expected == Sign::Held)
            expected.sign = heldBlock;
        EXPECT_EQ(o.telegrams[0], expected.Text(request));
        const bool padAsked = std::find(o.pad.begin(), o.pad.end(), "sign") != o.pad.end();
        EXPECT_EQ(padAsked, row.expected == Sign::Pad) << ::testing::PrintToString(o.pad);
        EXPECT_EQ(o.kiosk, kChipKiosk);
    }
}

// The pad gets the kiosk's inputs: the PIN request with "01" at 279, the signature as "0" and the
// amount only (the pad shows its own amount prompt); a PIN taken goes into the telegram.
TEST_F(AuthCreditKioskClsTest, PadTakesPinAndSignature)
{
    Reset();
    WithPad();
    PosCreditFields fields;
    fields.Tid = kTid;
    fields.MsgNo = kPosMsgNo;
    fields.MsgType = "1012";
    fields.SignKbn = "Y";
    const Outcome o = Run(creditfix::PosCreditRequest(fields));
    ASSERT_EQ(o.ok, 1) << o.answer;
    ASSERT_EQ(o.telegrams.size(), 1u);
    // the PIN request's last field (input 279 to 280) before ETX and LRC
    const std::string pin = FrameOf(m_pad, PadSim(), "pin");
    ASSERT_GT(pin.size(), 4u);
    EXPECT_EQ(pin.substr(pin.size() - 4, 2), "01");
    const std::string sign = FrameOf(m_pad, PadSim(), "sign");
    ASSERT_FALSE(sign.empty());
    EXPECT_EQ(sign.find("고객의 서명은"_cp.str()), std::string::npos) << "no prompt lines in the amount mode";
    EXPECT_EQ(o.telegrams[0].substr(281, 2), "01") << "the pad's PIN answer, characters 2 to 3";
    EXPECT_NE(o.telegrams[0].substr(281, 18), fields.PinNo);
    EXPECT_NE(o.telegrams[0].find(SignBlock(PadSim())), std::string::npos);
    EXPECT_EQ(o.kiosk, kChipKiosk);
}

// The start refuses a kiosk reader it cannot use, before anything is sent.
TEST_F(AuthCreditKioskClsTest, StartNeedsTheKioskReader)
{
    struct Row
    {
        const char* name;
        SlotSetup slot1;
        std::string record;
    };
    const Row rows[] = {
        {"no kiosk slot", SlotSetup{.Port = kComKiosk, .Letters = "I000C00"},
         Record("8204", "리더기 장치 환경 설정 Error"_cp.str())},
        {"its port does not open", SlotSetup{.Port = 77, .Letters = "I000C0K"},
         Record("8300", "키오스크 리더기 시리얼 통신 연결 Error"_cp.str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        SetSlot(1, row.slot1);
        PosCreditFields fields;
        const Outcome o = Run(creditfix::PosCreditRequest(fields));
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.answer, row.record);
        EXPECT_TRUE(o.telegrams.empty());
        EXPECT_TRUE(o.kiosk.empty());
    }
}

// The kiosk form of the card answer: the entry letter as the reader gave it, no code-card checks,
// no "S"/"x" rewrite; the till's form keeps its rules.
TEST_F(AuthCreditKioskClsTest, KioskCardAnswerKeepsTheReadersLetters)
{
    struct Row
    {
        const char* name;
        creditfix::CardAnswerFields card;
        const CreditForm* form;
        int result;
        char entry;
        std::string cardHead; // work 60 to 61
    };
    creditfix::CardAnswerFields shortCode = creditfix::CodeCard('K', "SHORT", "CODE");
    creditfix::CardAnswerFields sx = creditfix::StripeCard();
    sx.UnionPay = "x";
    const Row rows[] = {
        {"kiosk: K stays K, short code data taken", shortCode, &kCreditFormKiosk, 1, 'K', "05"},
        {"till: short code data refused", shortCode, &kCreditFormTill, 0, 'A', "05"},
        {"kiosk: S/x card data kept", sx, &kCreditFormKiosk, 1, 'S', "25"},
        {"till: S/x card data begin 00", sx, &kCreditFormTill, 1, 'S', "00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string work(4096, ' ');
        std::string request = creditfix::PosCreditRequest(PosCreditFields{});
        char err[70] = {};
        CreditJobData d;
        d.Form = row.form;
        d.ClassName = "Test";
        d.Work = work.data();
        d.Request = request.data();
        d.RequestLength = static_cast<int>(request.size());
        d.ErrRecord = err;
        SetTelegramCode(d);
        const std::string answer = creditfix::CardReadAnswer(row.card);
        EXPECT_EQ(SetMsrIcCardReq(d, answer.data(), static_cast<int>(answer.size()), "SetMsrIcCardReq"), row.result);
        EXPECT_EQ(work[kCwrEntryKind], row.entry);
        EXPECT_EQ(work.substr(kCwrCardData, 2), row.cardHead);
    }
}
