// The cash receipt, membership and point jobs inside the process: the simulated IC reader, sign pad
// and kiosk reader on pseudo-terminals, the approval-server simulator on loopback, each job created
// through the job factory as the main window creates it. The telegrams the server received are
// checked against the layouts written below, the answers against the simulator's own answer with
// the job's changes.
#include "relay/jobs/AuthCashCls.h"
#include "relay/jobs/AuthPointCls.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/jobs/JobRegistry.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"
#include "tools/sim/KioskProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace jobtest;
using qx::sim::ApprovalServerSim;
using qx::sim::CardKind;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::FepFault;
using qx::sim::FepScript;
using qx::sim::KioskCard;
using qx::sim::KioskProfile;
using qx::sim::PadProfile;
using qx::sim::ReaderProfile;

namespace {

// Pseudo-terminal numbers the three device simulators open in SetUp. Reset and WithKiosk give the
// slots the same numbers, which is how a job reaches each simulator.
constexpr int kComReader = 61;
constexpr int kComPad = 62;
constexpr int kComKiosk = 63;
// The reader's software version and serial number go into slot 1 and must come back at bytes 26 to
// 45 of every telegram read on that reader. kKioskSw and kKioskSn do the same for the kiosk slot.
const std::string kReaderSw = "SWREADER01";
const std::string kReaderSn = "SNREADER01";
const std::string kKioskSw = "SWKIOSK001";
const std::string kKioskSn = "SNKIOSK001";

// A POS request from its layout: each field blank-padded to its width, in order.
struct Field
{
    // Pad fills the value to this width. The widths of a request add up to its length, for example
    // 382 for the cash receipt.
    size_t width;
    std::string value;
};
// Fields are joined in vector order, so each field's offset is the sum of the widths before it. In
// CashRequest, AMOUNT starts at 4+10+12+12+1+100 = 139 and TAX at 148.
std::string Fields(const std::vector<Field>& fields)
{
    std::string s;
    for (const Field& f : fields)
        s += Pad(f.value, f.width);
    return s;
}

// What a request of the three jobs may change; the other fields carry distinct fixed contents.
struct Req
{
    // The defaults give every row a valid amount and point use. An empty string becomes an
    // all-blank field of its width, which is how a request carries no track2, no POINTTYPE or no
    // PINNO.
    std::string code = "5010";
    std::string wcc = " ";
    std::string track2 = "";
    std::string amount = "000012000";
    std::string usePoint = "000000700";
    std::string pointType = "";
    std::string pinNo = "";
};

// Cash receipt request (382).
std::string CashRequest(const Req& r)
{
    // The fields from AMOUNT on must match CashBody value for value and in the same order. The
    // body is the request from byte 139 to its end.
    return Fields({{4, r.code},          {10, kTid},         {12, kPosMsgNo},   {12, "261215120000"},
                   {1, r.wcc},           {100, r.track2},    {9, r.amount},     {9, "000001200"},
                   {9, "000000300"},     {1, "1"},           {6, "261215"},     {12, "AUTHORITY012"},
                   {1, "0"},             {9, "000000100"},   {10, "1234512345"}, {16, "CASH-ADDINFO-ONE"},
                   {32, "CASH-ADDINFO-TWO"}, {128, "CASH-ADDINFO-THREE"}, {1, "\r"}});
}
// Its telegram body from 197: AMOUNT, TAX, SERVICE, AUTH_TYPE, TRANSDATE, AUTHORITY, CANCELCODE,
// NOTAX, SITEBIZNO, ADDINFO1 and 2, ADDINFO3, CR.
std::string CashBody(const Req& r)
{
    // The body is 243 bytes, so a cash telegram is 197 + 243 = 440 bytes. CANCELCODE falls at
    // 197+9+9+9+1+6+12 = 243, the byte Failures rewrites in the cash cancel.
    return Fields({{9, r.amount}, {9, "000001200"}, {9, "000000300"}, {1, "1"}, {6, "261215"}, {12, "AUTHORITY012"},
                   {1, "0"}, {9, "000000100"}, {10, "1234512345"}, {16, "CASH-ADDINFO-ONE"}, {32, "CASH-ADDINFO-TWO"},
                   {128, "CASH-ADDINFO-THREE"}, {1, "\r"}});
}

// Membership request (371) and its telegram body: AMOUNT, TRANSDATE, AUTHORITY, PINNO, SITEBIZNO,
// ADDINFO1 and 2, ADDINFO3, CR.
std::string MemberRequest(const Req& r)
{
    // The widths add up to 371. AMOUNT is again at 139, and MemberBody repeats the request from
    // there.
    return Fields({{4, r.code},        {10, kTid},       {12, kPosMsgNo},      {12, "261215120000"},
                   {1, r.wcc},         {100, r.track2},  {9, r.amount},        {6, "261215"},
                   {12, "AUTHORITY012"}, {18, "MEMBERPINNO0000018"}, {10, "1234512345"}, {16, "MEMB-ADDINFO-ONE"},
                   {32, "MEMB-ADDINFO-TWO"}, {128, "MEMB-ADDINFO-THREE"}, {1, "\r"}});
}
std::string MemberBody(const Req& r)
{
    return Fields({{9, r.amount}, {6, "261215"}, {12, "AUTHORITY012"}, {18, "MEMBERPINNO0000018"}, {10, "1234512345"},
                   {16, "MEMB-ADDINFO-ONE"}, {32, "MEMB-ADDINFO-TWO"}, {128, "MEMB-ADDINFO-THREE"}, {1, "\r"}});
}

// Point request (386) and its telegram body: TRANTYPE, AMOUNT, USEPOINT, POINTTYPE, TERMINALKBN,
// TRANSDATE, AUTHORITY, PINNO, SITEBIZNO, ADDINFO1, ADDINFO2, ADDINFO3, CR.
std::string PointRequest(const Req& r)
{
    // The widths add up to 386. PINNO sits at 139+2+9+9+2+2+6+12 = 181, the slice PointPin reads
    // back from the request buffer.
    return Fields({{4, r.code},       {10, kTid},        {12, kPosMsgNo},   {12, "261215120000"}, {1, r.wcc},
                   {100, r.track2},   {2, "01"},         {9, r.amount},     {9, r.usePoint},      {2, r.pointType},
                   {2, "02"},         {6, "261215"},     {12, "AUTHORITY012"}, {18, r.pinNo},     {10, "1234512345"},
                   {16, "PNT-ADDINFO-ONE"}, {32, "PNT-ADDINFO-TWO"}, {128, "PNT-ADDINFO-THREE"}, {1, "\r"}});
}
// pinNo is a separate argument because a PIN taken on the pad reaches the telegram but not
// r.pinNo. PINNO lands at 197+2+9+9+2+2+6+12 = 239 here.
std::string PointBody(const Req& r, const std::string& pinNo)
{
    return Fields({{2, "01"}, {9, r.amount}, {9, r.usePoint}, {2, r.pointType}, {2, "02"}, {6, "261215"},
                   {12, "AUTHORITY012"}, {18, pinNo}, {10, "1234512345"}, {16, "PNT-ADDINFO-ONE"},
                   {32, "PNT-ADDINFO-TWO"}, {128, "PNT-ADDINFO-THREE"}, {1, "\r"}});
}

// Bytes 0 to 196 of the three telegrams: the head with the reading device's fields, the entry
// kind, the data length and the encrypted data.
std::string IdHead(const std::string& code, const std::string& sw, const std::string& sn, const std::string& cert,
                   char entry, const std::string& lengthAndData)
{
    // Worked through the widths: code and kTid end at 14, kUniqueNo runs to 26, sw and sn fill 26
    // to 45, the certificate 46 to 61, the fixed 16 bytes 62 to 77, kHeadTime to 90 and the six
    // fixed bytes to 95. That puts the entry kind at byte 96.
    std::string t = code + kTid + kUniqueNo + sw + sn + Pad(cert, 16) + "QXVELABROKER2107" + kHeadTime + "     R";
    t += entry;
    // Only the first two characters are taken as the length. The rest is blank-padded to 98, which
    // makes the length-and-data area bytes 97 to 196.
    t += lengthAndData.substr(0, 2);
    t += Pad(lengthAndData.substr(2), 98);
    return t;
}

// What the simulated reader's encryption makes of a number: the length and the data.
std::string Encrypted(const std::string& clear)
{
    const std::string data = qx::sim::ScrambleHex(clear);
    char length[8];
    // %02zu writes at least two digits, so data of 8 characters is preceded by "08".
    std::snprintf(length, sizeof length, "%02zu", data.size());
    return length + data;
}

// The request names of the frames a device received, a run of status polls as one.
Names FrameNames(const DeviceSim& sim, const qx::sim::DeviceProfile& profile)
{
    Names names;
    for (const auto& f : sim.Received()) {
        // Frames without STX, or shorter than five bytes, are named "junk". For the others the
        // first three and last two bytes are dropped, and the profile names what remains.
        const std::string name =
            f.stx && f.bytes.size() >= 5 ? profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) : "junk";
        // Consecutive polls collapse into one so the expected lists don't depend on timing:
        // status, status, cardenc becomes status, cardenc.
        if (name == "status" && !names.empty() && names.back() == "status")
            continue;
        names.push_back(name);
    }
    return names;
}

bool Has(const Names& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Frames are named as in FrameNames. Returns the raw bytes of the first frame with that name, or
// an empty string if the device never got that request.
std::string FrameOf(const DeviceSim& sim, const qx::sim::DeviceProfile& profile, const std::string& name)
{
    for (const auto& f : sim.Received())
        if (f.stx && f.bytes.size() >= 5 && profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) == name)
            return f.bytes;
    return {};
}

// A script holding only a body. AnswerMasking sets it per code and expects the POS answer to be
// built from exactly these bytes.
FepScript Body(const std::string& body)
{
    FepScript script;
    script.body = body;
    return script;
}

// A script holding only a FepFault. Failures uses EarlyClose so that the answer is lost after the
// approval telegram went out.
FepScript Fault(FepFault fault)
{
    FepScript script;
    script.fault = fault;
    return script;
}

// Run maps each value to a job class and a result code, and the tests map it to a request builder.
enum class Job { Cash, Member, Point };

class AuthCashClsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // the dialogs' time limits and polls stay generous on a loaded machine
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        SetLogThreshold(50);
        // Starting on 0 and then asking Port() lets the jobs connect to whatever port the
        // simulator reports.
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        UseCreditSettings("A1B2C3D4E5F6");
        // A fixed clock keeps the telegram times, the deadline checks and the day's log file name
        // the same on every run. TearDown restores the clock.
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        ClearDeviceSlots();
        ASSERT_TRUE(m_reader.Start(kComReader));
        ASSERT_TRUE(m_pad.Start(kComPad));
        ASSERT_TRUE(m_kiosk.Start(kComKiosk));
        // Registration comes before any test body so CreateJobWindow can build the three job
        // classes. TearDown empties the factory again.
        RegisterJobClasses();
    }

    void TearDown() override
    {
        // Teardown runs in reverse of SetUp: the devices and server stop first, then the slots are
        // cleared and the clock reset.
        m_reader.Stop();
        m_pad.Stop();
        m_kiosk.Stop();
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        SetJobFactory({});
    }

    ReaderProfile& Reader() { return m_reader.Profile<ReaderProfile>(); }
    PadProfile& PadSim() { return m_pad.Profile<PadProfile>(); }
    KioskProfile& Kiosk() { return m_kiosk.Profile<KioskProfile>(); }
    // The reader's certificate is the first 16 characters of its info record, which IdHead expects
    // at bytes 46 to 61.
    std::string ReaderCert() { return Reader().infoRecord.substr(0, 16); }

    // The certified reader in slot 1 with a stripe card in, the main pad in slot 2, no kiosk.
    void Reset()
    {
        // Each row starts with no queued replies and no recorded frames, so FrameNames sees only
        // the current run's frames.
        for (DeviceSim* sim : {&m_reader, &m_pad, &m_kiosk}) {
            sim->ClearReplies();
            sim->ClearReceived();
        }
        m_reader.EditProfile<ReaderProfile>([](ReaderProfile& r) { r.PresentCard(CardKind::Stripe); });
        m_pad.EditProfile<PadProfile>([](PadProfile& p) {
            // No delay and a fixed text make the pad answer at once. Rows that need other input
            // edit the profile after Reset.
            p.customerDelayMs = 0;
            p.text = "123456";
        });
        m_kiosk.EditProfile<KioskProfile>([](KioskProfile& k) {
            // The kiosk profile is reset even though slot 3 starts empty, so a row that calls
            // WithKiosk gets a card that is pulled without waiting.
            k.insertAfterMs = 0;
            k.pullAfterMs = 0;
            k.takeAfterMs = 0;
            k.SetCard(KioskCard::Pull);
        });
        SetSlot(1, SlotSetup{.Port = kComReader,
                             .Letters = "I000C00",
                             .SwVersion = kReaderSw.c_str(),
                             .SerialNo = kReaderSn.c_str()});
        // Slot 3 is left empty so the jobs use the reader in slot 1. PointPin empties slot 2 the
        // same way to run without a pad.
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
        SetSlot(3, SlotSetup{});
        // This state is set again before every row, and the expected heads all hold kUniqueNo at
        // bytes 14 to 25.
        GFSetTransUniqueState("QXTEST", 123);
        // AnswerMasking checks that only the cash job replaces this terminal id.
        SetLogTid("0000000000");
        // Failures shortens the deadline. Restoring it here keeps that change out of the next row.
        m_deadline = kDeadline;
    }

    void WithKiosk()
    {
        // With the kiosk in slot 3, KioskStripeRead shows that the jobs read on it and not on the
        // reader in slot 1.
        SetSlot(3, SlotSetup{.Port = kComKiosk,
                             .Letters = "I000C0K",
                             .SwVersion = kKioskSw.c_str(),
                             .SerialNo = kKioskSn.c_str()});
    }

    struct Outcome
    {
        // Stays -1 until StartAndAwaitResult returns. The tests expect 1 for an approval and 0 for
        // a stopped job.
        int ok = -1;
        std::string answer;
        std::vector<qx::sim::FepReceived> received;
        Names reader;
        Names pad;
        Names kiosk;
        // Returns an empty string when fewer telegrams arrived, so a check fails by comparison
        // rather than by indexing past the end.
        std::string Telegram(size_t i = 0) const { return i < received.size() ? received[i].telegram : std::string(); }
        // Codes come in arrival order, for example 5010 and then 5090 when the answer is lost and
        // the cancel follows.
        std::vector<std::string> Codes() const
        {
            std::vector<std::string> codes;
            for (const auto& r : received)
                codes.push_back(r.code);
            return codes;
        }
    };

    Outcome Run(Job job, const std::string& request)
    {
        const JobClass cls = job == Job::Cash ? JobClass::AuthCash : job == Job::Member ? JobClass::AuthMember
                                                                                          : JobClass::AuthPoint;
        // Each job class has its own code, which StartAndAwaitResult gets together with the owner
        // and a limit of 60000.
        const WPARAM code = job == Job::Cash ? 1005u : job == Job::Member ? 1006u : 1007u;
        // The count is taken before the job exists, so telegrams from earlier rows stay out of
        // Outcome.received.
        const size_t before = m_fep.Received().size();
        std::unique_ptr<CJobWnd> job_ = CreateJobWindow(cls, m_owner.GetSafeHwnd());
        EXPECT_NE(job_, nullptr);
        // The job gets the request, the answer buffer and the deadline. m_request is where
        // PointPin later reads the request back.
        HandOver(*job_, m_request, request, m_answer, m_deadline);
        Outcome o;
        o.ok = StartAndAwaitResult(*job_, m_owner, code, 60000);
        // The answer is read before the job is destroyed, from the job and m_answer.
        o.answer = AnswerOf(*job_, m_answer);
        const auto received = m_fep.Received();
        for (size_t i = before; i < received.size(); ++i)
            o.received.push_back(received[i]);
        job_.reset();
        // the kiosk initialisation at the end is written without an answer awaited
        qx::test::PumpFor(150);
        // Frames are read only after the job is gone and 150 has been pumped, so the names include
        // what the job wrote at its end.
        o.reader = FrameNames(m_reader, Reader());
        o.pad = FrameNames(m_pad, PadSim());
        o.kiosk = FrameNames(m_kiosk, Kiosk());
        return o;
    }

    // The log of the day so far.
    static std::string TodayLog()
    {
        // NowLocal returns the fixed clock from SetUp, so all three runs of LogHoldsNoNumberOrPin
        // write to one day's file.
        const qx::LocalTime now = qx::NowLocal();
        char day[16];
        // The modulos cap each part at its width, so the name always fits the buffer: year 2025
        // gives "2025", month 1 gives "01".
        std::snprintf(day, sizeof day, "%04d%02d%02d", now.year % 10000, now.month % 100, now.day % 100);
        // A missing file leaves the stream empty and the result an empty string, which
        // LogHoldsNoNumberOrPin asserts against.
        std::ifstream in(LogFilePath(day), std::ios::binary);
        std::stringstream log;
        log << in.rdbuf();
        return log.str();
    }

    ApprovalServerSim m_fep;
    // Each simulator owns its profile. Reader, PadSim and Kiosk return that profile as its
    // concrete type.
    DeviceSim m_reader{std::make_unique<ReaderProfile>()};
    DeviceSim m_pad{std::make_unique<PadProfile>()};
    DeviceSim m_kiosk{std::make_unique<KioskProfile>()};
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = kDeadline;
    // The job writes its answer into this buffer, and AnswerOf reads it back after the run.
    char m_answer[kJobAnswerSize];
};

// The POS's answer: the server's with the POS's MSGNO and `mask` nine asterisks (0: none).
std::string PosAnswer(std::string answer, size_t mask)
{
    // MSGNO occupies bytes 14 to 25 of an answer, and the POS gets kPosMsgNo there in place of the
    // server's.
    answer.replace(14, 12, kPosMsgNo);
    // Example: a cash TRACK2DATA at 451 gives mask 459. Bytes 459 to 467 become asterisks, so the
    // 20-byte field keeps its first eight and last three characters.
    if (mask != 0)
        answer.replace(mask, 9, std::string(9, '*'));
    return answer;
}

} // namespace

// The three telegrams as their layouts give them, captured at the server, and the POS's answers.
TEST_F(AuthCashClsTest, GoldenTelegrams)
{
    struct Row
    {
        const char* name;
        Job job;
        std::function<void(AuthCashClsTest&)> setup;
        std::string request;
        std::function<std::string(AuthCashClsTest&)> telegram;
        size_t mask;
    };
    // The keyed number is thirteen characters, so the request's track2 starts with "13". The
    // telegram carries only the encrypted form.
    const std::string keyed = "010-1234-5678";
    const Req cash{.code = "5010", .wcc = "K", .track2 = "13" + keyed};
    const Req member{.code = "4010"};
    const Req point{.code = "3011"};
    // Each row holds its setup, its request, a telegram builder called after the run (it reads the
    // reader's profile) and the mask offset for PosAnswer. The offsets are each TRACK2DATA
    // position plus 8.
    const Row rows[] = {
        {"5010 keyed: encrypted by the certified reader",
         Job::Cash,
         [](AuthCashClsTest&) {},
         CashRequest(cash),
         [&](AuthCashClsTest& f) {
             // A keyed number gives entry kind 'K' and the simulated reader's encryption of the
             // number without its length prefix.
             return IdHead("5010", kReaderSw, kReaderSn, f.ReaderCert(), 'K', Encrypted(keyed)) + CashBody(cash);
         },
         459},
        {"4010 read on the reader",
         Job::Member,
         [](AuthCashClsTest&) {},
         MemberRequest(member),
         [&](AuthCashClsTest& f) {
             // A card read on the reader gives entry kind 'S', with the reader's encrypted card as
             // the length and data.
             return IdHead("4010", kReaderSw, kReaderSn, f.ReaderCert(), 'S', f.Reader().card.encryptedCard) +
                    MemberBody(member);
         },
         478},
        {"3011 read on the reader, the point PIN on the pad",
         Job::Point,
         [](AuthCashClsTest& f) { f.m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.text = "4321"; }); },
         PointRequest(point),
         [&](AuthCashClsTest& f) {
             // The pad's "4321" reaches PINNO as "004321": "00" followed by the digits.
             return IdHead("3011", kReaderSw, kReaderSn, f.ReaderCert(), 'S', f.Reader().card.encryptedCard) +
                    PointBody(point, "004321");
         },
         487},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset runs before the row's setup so the setup's profile edit is not undone.
        Reset();
        row.setup(*this);
        const Outcome o = Run(row.job, row.request);
        ASSERT_EQ(o.ok, 1) << o.answer;
        // Exactly one telegram is expected, because an approved job sends no cancel.
        ASSERT_EQ(o.received.size(), 1u);
        const std::string expected = row.telegram(*this);
        EXPECT_EQ(o.Telegram(), expected);
        // The expected answer is derived from the simulator's default answer to the captured
        // telegram, so the test doesn't depend on what that default holds.
        EXPECT_EQ(o.answer, PosAnswer(qx::sim::DefaultAnswer(o.Telegram()), row.mask));
    }
}

// How each job identifies the customer: the keyed lengths, the pad entry, the member number, the
// kiosk stripe read and the card answers that carry no card data.
TEST_F(AuthCashClsTest, Identification)
{
    struct Row
    {
        const char* name;
        Job job;
        std::function<void(AuthCashClsTest&)> setup;
        Req req;
        // the telegram's bytes 97 to 196 (length and data) when approved; else the record
        std::string lengthAndData;
        std::string record;
        Names reader; // empty: not checked
    };
    // These are the records the jobs answer with when they stop. Rows compare the whole answer
    // against them.
    const std::string keyLength = Record("8202", "KEY-IN 정보 길이 오류"_cp.str());
    const std::string noCard = Record("8204", "암호화 카드 정보 데이터 오류"_cp.str());
    // With no card on the reader, the cash job takes the number from the pad.
    auto noReaderCard = [](AuthCashClsTest& f) {
        f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& r) { r.RemoveCard(); });
    };
    // The keyed lengths "00" and "73" both stop with keyLength, while "13" and "40" pass. A point
    // member number of 10 or 11 digits is dashed as 3-3-4 or 3-4-4 and ends in "=", and 9 digits
    // is refused.
    const Row rows[] = {
        {"cash keyed 00", Job::Cash, nullptr, {.code = "5010", .wcc = "K", .track2 = "00"}, "", keyLength, {}},
        {"cash keyed 73", Job::Cash, nullptr, {.code = "5010", .wcc = "K", .track2 = "73" + std::string(73, '1')},
         "", keyLength, {}},
        {"membership keyed 00", Job::Member, nullptr, {.code = "4010", .wcc = "K", .track2 = "00"}, "", keyLength, {}},
        {"point keyed 73", Job::Point, nullptr, {.code = "3010", .wcc = "K", .track2 = "73" + std::string(73, '1')},
         "", keyLength, {}},
        {"cash keyed 13: only the encryption",
         Job::Cash, nullptr, {.code = "5010", .wcc = "K", .track2 = "130101234567890"}, Encrypted("0101234567890"), "",
         {"init", "cardenc", "eot", "init"}},
        {"membership keyed 40",
         Job::Member, nullptr, {.code = "4050", .wcc = "K", .track2 = "40" + std::string(40, '7')},
         Encrypted(std::string(40, '7')), "", {"init", "cardenc", "eot", "init"}},
        {"cash pad entry: its \"=\" counts in the length",
         Job::Cash,
         [&](AuthCashClsTest& f) {
             noReaderCard(f);
             f.m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.text = "01012345678"; });
         },
         {.code = "5010"}, Encrypted("01012345678="), "", {}},
        {"point member number of 10 digits",
         Job::Point,
         [](AuthCashClsTest& f) { f.m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.text = "0001234567"; }); },
         {.code = "3081"}, Encrypted("000-123-4567="), "", {"init", "cardenc", "eot", "init"}},
        {"point member number of 11 digits",
         Job::Point,
         [](AuthCashClsTest& f) { f.m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.text = "01012345678"; }); },
         {.code = "3081"}, Encrypted("010-1234-5678="), "", {}},
        {"point member number of 9 digits",
         Job::Point,
         [](AuthCashClsTest& f) { f.m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.text = "123456789"; }); },
         {.code = "3081"}, "", Record("8204", "회원 식별정보 데이터 오류"_cp.str()), {}},
        {"membership application choice",
         Job::Member,
         [](AuthCashClsTest& f) {
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& r) { r.PresentCard(CardKind::ChoiceA); });
         },
         {.code = "4010"}, "", noCard, {}},
        {"point encrypted data shorter than 16",
         Job::Point,
         [](AuthCashClsTest& f) {
             // An encrypted card with length 08 and eight data characters is below the 16 the
             // row's name gives, and is refused with noCard.
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& r) { r.card.encryptedCard = "08ABCDEF12"; });
         },
         {.code = "3010"}, "", noCard, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        // Rows with a null setup keep the devices exactly as Reset left them.
        if (row.setup)
            row.setup(*this);
        const std::string request = row.job == Job::Cash     ? CashRequest(row.req)
                                    : row.job == Job::Member ? MemberRequest(row.req)
                                                             : PointRequest(row.req);
        const Outcome o = Run(row.job, request);
        // The reader list is checked only where a row gives one. For a keyed number the reader is
        // used only for encryption: init, cardenc, eot, init.
        if (!row.reader.empty()) {
            EXPECT_EQ(o.reader, row.reader);
        }
        if (!row.record.empty()) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, row.record);
            EXPECT_TRUE(o.received.empty());
            // A bad keyed length must stop before any frame reaches the reader or the pad.
            if (row.record == keyLength) {
                EXPECT_TRUE(o.reader.empty()) << "a device was used";
                EXPECT_TRUE(o.pad.empty()) << "a device was used";
            }
            continue;
        }
        ASSERT_EQ(o.ok, 1) << o.answer;
        ASSERT_EQ(o.received.size(), 1u);
        // The expected slice is built the same way as IdHead builds it, so only the length and the
        // encrypted data have to match.
        EXPECT_EQ(o.Telegram().substr(97, 100), row.lengthAndData.substr(0, 2) + Pad(row.lengthAndData.substr(2), 98));
        // Every approved row here expects 'K', including numbers entered on the pad and member
        // numbers.
        EXPECT_EQ(o.Telegram()[96], 'K');
    }
}

// The kiosk reader reads the stripe for each job (no encryption), and gets its initialisation at
// the end, also after a failed read.
TEST_F(AuthCashClsTest, KioskStripeRead)
{
    struct Row
    {
        const char* name;
        Job job;
        std::string request;
        bool fails;
    };
    const Row rows[] = {
        {"membership", Job::Member, MemberRequest({.code = "4080"}), false},
        {"cash receipt", Job::Cash, CashRequest({.code = "5010"}), false},
        {"point", Job::Point, PointRequest({.code = "3010"}), false},
        {"cash receipt, the read refused", Job::Cash, CashRequest({.code = "5010"}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        WithKiosk();
        // A NAK to the kiosk's cardstart must stop the job with no telegram, yet the kiosk still
        // has to end with init.
        if (row.fails)
            m_kiosk.SetReply("cardstart", DeviceReply{.fault = DeviceFault::Nak});
        const Outcome o = Run(row.job, row.request);
        // With a kiosk in slot 3, the reader in slot 1 gets neither request, whether the read
        // succeeds or not.
        EXPECT_FALSE(Has(o.reader, "cardenc"));
        EXPECT_FALSE(Has(o.reader, "cardstart"));
        ASSERT_FALSE(o.kiosk.empty()) << o.answer;
        SCOPED_TRACE(::testing::PrintToString(o.kiosk));
        EXPECT_EQ(o.kiosk.back(), "init");
        if (row.fails) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_TRUE(o.received.empty());
            continue;
        }
        ASSERT_EQ(o.ok, 1) << o.answer;
        ASSERT_EQ(o.received.size(), 1u);
        const std::string t = o.Telegram();
        // Bytes 26 to 45 carry the kiosk slot's version and serial, and bytes 46 to 61 the first
        // 16 characters of the kiosk reader's info record.
        EXPECT_EQ(t.substr(26, 20), kKioskSw + kKioskSn);
        EXPECT_EQ(t.substr(46, 16), Kiosk().reader.infoRecord.substr(0, 16));
        // Entry kind 'S' is followed by the kiosk card's length and data as the simulator holds
        // them, with nothing encrypted by the job.
        EXPECT_EQ(t.substr(96, 101), "S" + Kiosk().reader.card.encryptedCard.substr(0, 2) +
                                         Pad(Kiosk().reader.card.encryptedCard.substr(2), 98));
    }
}

// What the POS gets of each answer: MSGNO and the masks of TRACK2DATA; the cash receipt's terminal
// id becomes the log's.
TEST_F(AuthCashClsTest, AnswerMasking)
{
    struct Row
    {
        const char* name;
        Job job;
        std::string code;
        size_t answerLength;
        size_t track2;  // 0: none
        std::string track2Value;
        bool masked;
    };
    // The rows set out the rules: cash masks a 14-character TRACK2DATA but not 13 or blank;
    // membership masks even blank or short data; point 3010 masks; the 1519-byte 3081 answer has
    // no field to mask.
    const Row rows[] = {
        {"cash TRACK2DATA of 14", Job::Cash, "5010", 640, 451, "01012345678901", true},
        {"cash TRACK2DATA of 13", Job::Cash, "5010", 640, 451, "0101234567890", false},
        {"cash TRACK2DATA blank", Job::Cash, "5050", 640, 451, "", false},
        {"membership blank: masked all the same", Job::Member, "4010", 659, 470, "", true},
        {"membership short", Job::Member, "4080", 659, 470, "12345", true},
        {"point 3010", Job::Point, "3010", 668, 479, "1010123456789012", true},
        {"point 3081: the member query is not", Job::Point, "3081", 1519, 0, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        // The answer is built by hand to the row's length. The first 26 bytes are the code, the
        // TID "9999999999" and the server's MSGNO (4+10+12). The bytes at 96 are "0000",
        // TRACK2DATA is padded to 20, and the answer ends in CR.
        std::string answer(row.answerLength, ' ');
        answer.replace(0, 26, row.code + "9999999999" + "SRV000000001");
        answer.replace(96, 4, "0000");
        if (row.track2 != 0)
            answer.replace(row.track2, 20, Pad(row.track2Value, 20));
        // Every row expects success with this answer.
        answer.back() = '\r';
        m_fep.SetAnswer(row.code, Body(answer));
        // A keyed number of length 10. Its value is unrelated to the TRACK2DATA checked in the
        // answer.
        const Req req{.code = row.code, .wcc = "K", .track2 = "100101234567"};
        const std::string request = row.job == Job::Cash     ? CashRequest(req)
                                    : row.job == Job::Member ? MemberRequest(req)
                                                             : PointRequest(req);
        const Outcome o = Run(row.job, request);
        ASSERT_EQ(o.ok, 1) << o.answer;
        // Masked rows expect asterisks from track2+8 onwards. Unmasked rows expect only the MSGNO
        // change.
        EXPECT_EQ(o.answer, PosAnswer(answer, row.masked ? row.track2 + 8 : 0));
        // The cash job takes the answer's TID for the log, while the other jobs leave the value
        // Reset set.
        EXPECT_EQ(GetLogTid(), row.job == Job::Cash ? "9999999999" : "0000000000");
    }
}

// The point PIN: asked on the pad for a 3011 without PINNO and POINTTYPE, sent as "00", the digits
// and blanks; a POINTTYPE leaves PINNO as the POS sent it; without a pad the job stops.
TEST_F(AuthCashClsTest, PointPin)
{
    struct Row
    {
        const char* name;
        Req req;
        bool withPad;
        bool padAsked;
        std::string pinNo; // in the telegram; empty: the record below
        std::string record;
    };
    const Row rows[] = {
        {"3011 blank: the pad", {.code = "3011"}, true, true, "00" + std::string("86428642"), ""},
        {"3011 with POINTTYPE", {.code = "3011", .pointType = "01", .pinNo = "    99PINFROMPOS"}, true, false,
         "    99PINFROMPOS", ""},
        {"3010 blank: no PIN", {.code = "3010"}, true, false, "", ""},
        {"3011 blank without a pad", {.code = "3011"}, false, false, "",
         Record("9999", "핀거래 서명패드 미사용 거래중지"_cp.str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.text = "86428642"; });
        // An empty slot 2 means the job has no pad to ask.
        if (!row.withPad)
            SetSlot(2, SlotSetup{});
        const std::string request = PointRequest(row.req);
        const Outcome o = Run(Job::Point, request);
        // Only a 3011 without POINTTYPE or PINNO asks the pad. A 3010, or a 3011 whose POS sent a
        // POINTTYPE, never sends "text".
        EXPECT_EQ(Has(o.pad, "text"), row.padAsked) << ::testing::PrintToString(o.pad);
        if (row.padAsked) {
            const std::string frame = FrameOf(m_pad, PadSim(), "text");
            // The pad's text frame must carry "106" at bytes 4 to 6 along with the PIN prompt.
            EXPECT_EQ(frame.substr(4, 3), "106");
            EXPECT_NE(frame.find("핀번호 입력"_cp.str()), std::string::npos);
        }
        if (!row.record.empty()) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, row.record);
            EXPECT_TRUE(o.received.empty());
            continue;
        }
        ASSERT_EQ(o.ok, 1) << o.answer;
        ASSERT_EQ(o.received.size(), 1u);
        // PINNO sits at byte 239 of the point telegram, 18 bytes wide.
        EXPECT_EQ(o.Telegram().substr(239, 18), Pad(row.pinNo, 18));
        // The request buffer at 181 must still match the POS's request, so a pad PIN never lands
        // in it.
        EXPECT_EQ(m_request.substr(181, 18), request.substr(181, 18)) << "the PIN went into the POS's request";
    }
}

// Failures: the deadline before the approval; an answer lost after the approval went out (one
// cancel on a new connection, then 8402), and none for the member query.
TEST_F(AuthCashClsTest, Failures)
{
    struct Row
    {
        const char* name;
        Job job;
        std::string code;
        std::string deadline;
        std::vector<std::string> codes;
        std::string recordCode;
    };
    // The short deadline is five seconds after the fixed clock, so those jobs stop with 8107
    // before any telegram. A lost answer brings one cancel per code, except for 3081.
    const Row rows[] = {
        {"cash deadline", Job::Cash, "5010", "20250102030410", {}, "8107"},
        {"membership deadline", Job::Member, "4010", "20250102030410", {}, "8107"},
        {"point deadline", Job::Point, "3010", "20250102030410", {}, "8107"},
        {"cash answer lost", Job::Cash, "5010", kDeadline, {"5010", "5090"}, "8402"},
        {"membership answer lost", Job::Member, "4010", kDeadline, {"4010", "4090"}, "8402"},
        {"point 3010 answer lost", Job::Point, "3010", kDeadline, {"3010", "3090"}, "8402"},
        {"point 3011 answer lost", Job::Point, "3011", kDeadline, {"3011", "3091"}, "8402"},
        {"point 3081 answer lost: no cancel", Job::Point, "3081", kDeadline, {"3081"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        m_deadline = row.deadline;
        // Every row closes early after the approval, but the deadline rows never reach the server.
        m_fep.SetAnswer(row.code, Fault(FepFault::EarlyClose));
        // a 3011 here carries its PIN from the POS: the pad is not asked
        const Req req{.code = row.code, .wcc = "K", .track2 = "100101234567", .pointType = "01"};
        const std::string request = row.job == Job::Cash     ? CashRequest(req)
                                    : row.job == Job::Member ? MemberRequest(req)
                                                             : PointRequest(req);
        const Outcome o = Run(row.job, request);
        EXPECT_EQ(o.ok, 0);
        // Every failure answer is 69 bytes long, including the 3081 row, whose record code isn't
        // checked.
        ASSERT_EQ(o.answer.size(), 69u);
        if (!row.recordCode.empty()) {
            EXPECT_EQ(o.answer.substr(0, 4), row.recordCode) << o.answer;
        }
        if (row.recordCode == "8107") {
            EXPECT_EQ(o.answer, Record("8107", "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp.str()));
        }
        ASSERT_EQ(o.Codes(), row.codes);
        if (row.codes.size() == 2) {
            // The cancel is the first telegram with only its code replaced. For 5010, CANCELCODE
            // at byte 243 is also set to '3'.
            std::string cancel = row.codes[1] + o.Telegram(0).substr(4);
            if (row.code == "5010")
                cancel[243] = '3';
            EXPECT_EQ(o.Telegram(1), cancel);
            // The cancel must go out on a new connection, not the one that closed early.
            EXPECT_NE(o.received[1].connection, o.received[0].connection);
        }
    }
}

// No keyed number, entered number or point PIN reaches the log in the clear.
TEST_F(AuthCashClsTest, LogHoldsNoNumberOrPin)
{
    const std::string keyed = "7373737373737";
    const std::string entered = "51525354555";
    const std::string pin = "86428642";
    Reset();
    // The first run sends a keyed number, which only passes through the reader's encryption.
    ASSERT_EQ(Run(Job::Cash, CashRequest({.code = "5010", .wcc = "K", .track2 = "13" + keyed})).ok, 1);
    Reset();
    m_reader.EditProfile<ReaderProfile>([](ReaderProfile& r) { r.RemoveCard(); });
    m_pad.EditProfile<PadProfile>([&](PadProfile& p) { p.text = entered; });
    // The second run has no card on the reader, so the number is entered on the pad.
    ASSERT_EQ(Run(Job::Cash, CashRequest({.code = "5010"})).ok, 1);
    Reset();
    m_pad.EditProfile<PadProfile>([&](PadProfile& p) { p.text = pin; });
    // The third run is a 3011 with no PIN in the request, so the pad asks for the PIN.
    ASSERT_EQ(Run(Job::Point, PointRequest({.code = "3011"})).ok, 1);
    const std::string log = TodayLog();
    ASSERT_FALSE(log.empty());
    // Each value is searched in raw form across the whole day's log.
    for (const std::string& secret : {keyed, entered, pin})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log";
}

// The cash receipt's total of three 9-digit amounts passes what 32 bits hold: the reader gets it as
// 12 digits and the pad as grouped text, never negative.
TEST_F(AuthCashClsTest, LargeTotalReachesTheDevicesWhole)
{
    Reset();
    // the customer swipes on the reader before keying anything on the pad
    m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.customerDelayMs = 5000; });
    const Outcome o =
        Run(Job::Cash, CashRequest({.code = "5010", .amount = "999999999"}).replace(148, 18, "999999999999999999"));
    ASSERT_EQ(o.ok, 1) << o.answer;
    const std::string cardStart = FrameOf(m_reader, Reader(), "cardstart");
    // The reader's cardstart must hold the total as the 12 digits "002999999997" directly followed
    // by kTid.
    EXPECT_NE(cardStart.find("002999999997" + kTid), std::string::npos);
    const std::string padText = FrameOf(m_pad, PadSim(), "text");
    // the pad line holds 11 characters of the amount text
    EXPECT_NE(padText.find("금액:2,999,999,9"_cp.str()), std::string::npos);
    EXPECT_EQ(o.Telegram()[96], 'S') << "the swiped card's entry kind";
}
