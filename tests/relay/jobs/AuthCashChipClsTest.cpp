// The cash IC job end to end inside the process: the simulated IC reader and sign pad (or the one
// device that is both) on pseudo-terminals, the approval-server simulator on loopback, the job
// created through the job factory. Each road checks the telegrams the server received (golden
// from the layout tables below), the frames each device got in order, and what the POS receives.
#include "relay/jobs/AuthCashChipCls.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/MessageSelectDlg.h"
#include "relay/devices/PinScreenDlg.h"
#include "relay/jobs/JobAmount.h"
#include "relay/jobs/JobRegistry.h"
#include "shared/ui/MFCButtonEx.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace jobtest;
using qx::sim::ApprovalServerSim;
using qx::sim::CardKind;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::FepFault;
using qx::sim::FepScript;
using qx::sim::PadProfile;
using qx::sim::ReaderPadProfile;
using qx::sim::ReaderProfile;

namespace {

// Pseudo-terminal numbers for the simulated devices; kComNothing has no simulator started on it,
// so a slot that points there cannot open its port.
constexpr int kComReader = 41;
constexpr int kComPad = 42;
constexpr int kComBoth = 43;
constexpr int kComNothing = 44;
// The certificate the reader slot reports; Head puts it at offset 46 only when the reader is
// known, as 16 bytes.
const std::string kSlotCert = "####SLOTCERT0001";
// Matches the fixed clock set in SetUp (2025-01-02 03:04:05), so it is the time the job writes at
// the start of the reader's card-start and completion data.
const std::string kNow = "20250102030405";
// the simulated reader's cash card and the card data of its second account after the pick
const std::string kCardNumber = "9410010000001234";
// The second account of the many-account card, which the pad's select "02" picks in Reset.
const std::string kPickedCard = "9410010000001202";
// 32 characters, the value the 8085 answer carries at offset 136 and the completion must pass on
// to the reader.
const std::string kRandom = "R0123456789ABCDEF0123456789ABCDR";

// Fills a field with spaces, as the layouts leave a field they do not set.
std::string Blanks(size_t n)
{
    return std::string(n, ' ');
}

// A telegram or record from its layout: each field's text at its offset in a blank string.
using Layout = std::vector<std::pair<size_t, std::string>>;
// Each field overwrites its own width at its offset; gaps stay blank. A later field that overlaps
// an earlier one wins, and the caller must keep every field within size.
std::string FromLayout(size_t size, const Layout& fields)
{
    std::string s(size, ' ');
    for (const auto& [at, text] : fields)
        s.replace(at, text.size(), text);
    return s;
}

// The POS request of 8080 and 8081 (233) or of 8084 (177), field by field.
struct CashRequest
{
    // The defaults sum to 50,000 (45,000 + 4,500 + 500), the amount the card start and the pad's
    // prompt are checked against.
    std::string code = "8080";
    std::string amount = "000045000";
    std::string tax = "000004500";
    std::string service = "000000500";
    std::string passwd = "00";
    std::string Text() const
    {
        // 8084 has no amount fields: the business number moves from 94 to 38 and the record
        // shrinks to 177 bytes, the CR at 176.
        if (code == "8084")
            return FromLayout(177, {{0, "8084"},
                                    {4, kTid},
                                    {14, kPosMsgNo},
                                    {26, "250102030000"},
                                    {38, "2148699999"},
                                    {48, Pad("QUERY-FILLER-ONE", 64)},
                                    {112, Pad("QUERY-FILLER-TWO", 64)},
                                    {176, "\r"}});
        // Offsets run 38 amount, 47 tax, 56 service (9 digits each), 65 the two-character PIN flag
        // and 94 the 10-digit business number; 104 + 64 + 64 puts the CR at 232, so 233 bytes.
        return FromLayout(233, {{0, code},
                                {4, kTid},
                                {14, kPosMsgNo},
                                {26, "250102030000"},
                                {38, amount},
                                {47, tax},
                                {56, service},
                                {65, passwd},
                                {67, "250102"},
                                {73, "AUTHORITY012"},
                                {85, "000000300"},
                                {94, "2148612345"},
                                {104, Pad("FILLER-ONE", 64)},
                                {168, Pad("FILLER-TWO", 64)},
                                {232, "\r"}});
    }
};

// The head of the cash IC telegrams (bytes 0 to 95).
Layout Head(const std::string& code, const std::string& uniqueNo, bool readerKnown)
{
    // 96 bytes in all: tid 4–13, unique number 14–25, software version 26–35, serial 36–45,
    // certificate 46–61, then the fixed text, the time at 78, five blanks at 90 and 'R' at 95.
    // Without a reader the three reader fields are blank.
    return {{0, code},
            {4, kTid},
            {14, uniqueNo},
            {26, readerKnown ? kSwVersion : Blanks(10)},
            {36, readerKnown ? kSerialNo : Blanks(10)},
            {46, readerKnown ? kSlotCert : Blanks(16)},
            {62, "QXVELABROKER2107"},
            {78, kHeadTime},
            {90, Blanks(5)},
            {95, "R"}};
}

// 8085 (236): the head without reader fields, the entry kind, the business number, CR.
std::string RandomTelegram(char mode, const std::string& bizNo)
{
    // The 8085 telegram is sent before the reader is opened, so its reader fields are blank; its
    // unique number is the first one after the state Reset sets (QXTEST, 123).
    Layout l = Head("8085", "QXTEST000123", false);
    l.push_back({96, std::string(1, mode)});
    l.push_back({97, bizNo});
    l.push_back({235, "\r"});
    return FromLayout(236, l);
}

// The reader's completion answer in the test: 181 characters, each part its own.
std::string CompletionAnswer()
{
    // "C01" plus letters cycling A to Z until 165 characters, then 16 nines: 181 in all. The
    // letters make each substring distinct, so an offset that is off by one fails the comparison.
    std::string a = "C01";
    for (int i = 0; a.size() < 165; ++i)
        a += static_cast<char>('A' + i % 26);
    // Only the first 165 characters reach the telegrams (3 at 96, then 162); the trailing nines do
    // not.
    return a + std::string(16, '9');
}

// 8080 and 8081 (484).
std::string AuthTelegram(const CashRequest& r, const std::string& card, const std::string& skip)
{
    // The approval telegram is the second one of a road, so its unique number is QXTEST000124.
    const std::string done = CompletionAnswer();
    Layout l = Head(r.code, "QXTEST000124", true);
    // Each amount is widened from 9 to 12 digits with "000"; the completion's remaining 162
    // characters run 135 to 296, the card number 297 to 312, the PIN-skip field 313, the business
    // number 345, the fillers 355 to 482, the CR at 483.
    const Layout body = {{96, done.substr(0, 3)},
                         {99, "000" + r.amount},
                         {111, "000" + r.tax},
                         {123, "000" + r.service},
                         {135, done.substr(3, 162)},
                         {297, card.substr(0, 16)},
                         {313, skip},
                         {315, "250102"},
                         {321, "AUTHORITY012"},
                         {333, "000000000300"},
                         {345, "2148612345"},
                         {355, Pad("FILLER-ONE", 64) + Pad("FILLER-TWO", 64)},
                         {483, "\r"}};
    l.insert(l.end(), body.begin(), body.end());
    return FromLayout(484, l);
}

// 8084 (416).
std::string QueryTelegram(const std::string& card)
{
    const std::string done = CompletionAnswer();
    Layout l = Head("8084", "QXTEST000124", true);
    // No amount fields here: the completion body follows the code at 99, so the card sits at 261
    // and the query's business number at 277.
    const Layout body = {{96, done.substr(0, 3)},
                         {99, done.substr(3, 162)},
                         {261, card.substr(0, 16)},
                         {277, "2148699999"},
                         {287, Pad("QUERY-FILLER-ONE", 64) + Pad("QUERY-FILLER-TWO", 64)},
                         {415, "\r"}};
    l.insert(l.end(), body.begin(), body.end());
    return FromLayout(416, l);
}

// The server's answers as the layouts give them: 8085 with the random value at 136, 8080/8081
// (552) and 8084 (554) with their own fields.
std::string RandomAnswer(const std::string& reply = "0000")
{
    // The first 26 bytes are code, tid and the server's unique number; reply 96, message 100 (36
    // bytes), random value 136 to 167, CR at 168: 169 bytes.
    return FromLayout(169, {{0, "8085" + kTid + "SRV000000001"}, {96, reply}, {100, Pad("RANDOM", 36)}, {136, kRandom},
                            {168, "\r"}});
}

// Any reply other than "0000" gets the refusal message text, which RefusedRoads checks in the POS
// record.
std::string ApprovalAnswer(const std::string& code, const std::string& reply = "0000")
{
    // both layouts alike up to the issuer name
    Layout l{{0, code + kTid + "SRV000000001"},
             {96, reply},
             {100, Pad(reply == "0000" ? "정상승인"_cp.str() : "잔액부족"_cp.str(), 36)},
             {136, "SHOPNO-0000015"},
             {151, "SC01"},
             {155, "ISC"},
             {158, Pad("ISSUER BANK", 20)}};
    // 8084 adds a one-byte flag and two 12-digit balances where the others carry a 3-byte code and
    // a 20-byte bank name, so every later field sits two bytes further and the whole is 554 rather
    // than 552.
    const bool balance = code == "8084";
    const Layout rest = balance ? Layout{{178, "Y"},
                                         {179, "000000001000"},
                                         {191, "000000049000"},
                                         {203, Pad("ACCOUNT-MASKED", 20)},
                                         {223, "02-0000-0000"},
                                         {237, Pad("SHOP NAME", 20)},
                                         {385, Pad("PRINT ONE", 28)},
                                         {553, "\r"}}
                                : Layout{{178, "BYC"},
                                         {181, Pad("BUYER BANK", 20)},
                                         {201, Pad("ACCOUNT-MASKED", 20)},
                                         {221, "02-0000-0000"},
                                         {235, Pad("SHOP NAME", 20)},
                                         {383, Pad("PRINT ONE", 28)},
                                         {551, "\r"}};
    l.insert(l.end(), rest.begin(), rest.end());
    // The length follows the CR offset: 553 + 1 for 8084, 551 + 1 for the others.
    return FromLayout(balance ? 554 : 552, l);
}

std::string PosAnswerOf(std::string answer)
{
    // The POS gets the server's answer with its own message number at 14 to 25 in place of the
    // server's unique number; every other byte is the server's.
    answer.replace(14, 12, kPosMsgNo);
    return answer;
}

// A server script that answers with the given body and no fault.
FepScript Body(const std::string& body)
{
    FepScript script;
    script.body = body;
    return script;
}

// A device reply that only carries a fault, for SetReply on a named request.
DeviceReply Fault(DeviceFault fault)
{
    DeviceReply reply;
    reply.fault = fault;
    return reply;
}

// The request names of the frames a device received, by the simulator's own names.
Names FrameNames(const DeviceSim& sim, const qx::sim::DeviceProfile& profile)
{
    Names names;
    for (const auto& f : sim.Received()) {
        // A frame without STX or too short to hold the 3 leading bytes and the 2 trailing ones
        // counts as "junk", so a stray byte shows up in the expected list.
        if (!f.stx || f.bytes.size() < 5) {
            names.push_back("junk");
            continue;
        }
        // The profile names the request from the bytes between the 3 leading bytes (STX and
        // length) and the 2 trailing ones.
        names.push_back(profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)));
    }
    return names;
}

// The data bytes of the first frame of a name (after STX, length and the command bytes).
std::string DataOf(const DeviceSim& sim, const qx::sim::DeviceProfile& profile, const std::string& name,
                   size_t commandBytes)
{
    // Needs at least one data byte past the command bytes; a frame of the name with no data is
    // skipped and a later one may match.
    for (const auto& f : sim.Received())
        if (f.stx && f.bytes.size() > 3 + commandBytes + 2 &&
            profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) == name)
            return f.bytes.substr(3 + commandBytes, f.bytes.size() - 5 - commandBytes);
    // An empty string when no frame of that name arrived, which the callers' substr and find then
    // compare against.
    return {};
}

// The first four bytes of each telegram, its code, so a road compares the order of telegrams sent
// apart from their content.
std::vector<std::string> Codes(const std::vector<std::string>& telegrams)
{
    std::vector<std::string> codes;
    for (const std::string& t : telegrams)
        codes.push_back(t.substr(0, 4));
    return codes;
}

// The job with its steps reachable one by one, as the start would reach them.
class CashChipProbe : public CAuthCashChipCls
{
public:
    using CAuthCashChipCls::CAuthCashChipCls;
    // Sets the state first, then posts the message, so the job's handler runs in that state as if
    // the steps before it had led there.
    void RunStep(int state, UINT message)
    {
        m_nState = state;
        PostMessage(message, 0, 0);
    }
};

// One PIN request on the separate pad: initialise, the PIN frame, EOT, initialise again.
const Names kPadOneRequest{"init", "pin", "eot", "init"};

class AuthCashChipClsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // the dialogs' time limits stay generous on a loaded machine (30 s become 6 s)
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        // Lower threshold so the job's lines reach the log that LogCarriesNoCardNumber reads.
        SetLogThreshold(50);
        // Port 0 lets the simulator take a free port; UseServer then points the job at whichever
        // port it got.
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        UseCreditSettings("A1B2C3D4E5F6");
        // Fixes the clock at kNow; the card-start data, the log file's name and the deadline
        // road's five seconds all depend on it.
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        // Slots are cleared before the simulators open, so no slot of an earlier test points at a
        // port.
        ClearDeviceSlots();
        ASSERT_TRUE(m_reader.Start(kComReader));
        ASSERT_TRUE(m_pad.Start(kComPad));
        ASSERT_TRUE(m_both.Start(kComBoth));
        // CreateJobWindow in Run finds the job class only after this; TearDown clears the factory
        // again.
        RegisterJobClasses();
    }

    void TearDown() override
    {
        m_reader.Stop();
        m_pad.Stop();
        m_both.Stop();
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        // Clears the job factory so the next test starts from its own registration.
        SetJobFactory({});
    }

    ReaderProfile& Reader() { return m_reader.Profile<ReaderProfile>(); }
    PadProfile& PadSim() { return m_pad.Profile<PadProfile>(); }
    ReaderPadProfile& Both() { return m_both.Profile<ReaderPadProfile>(); }

    // The cash card's reader and its completion answer, for the separate reader and the combined one.
    static void SetCashCard(ReaderProfile& p, CardKind kind)
    {
        p.card = qx::sim::ReaderCard{};
        p.card.kind = kind;
        p.cardIn = true;
        p.card.accounts = {"1101234567890001", "2201234567890002"};
        p.cashCompleteAnswer = CompletionAnswer();
    }

    // Everything a road starts from: the certified IC reader in slot 1, the main pad in slot 2, a
    // one-account cash card, the server's answers from the layouts above.
    void Reset(CardKind kind = CardKind::CashOne)
    {
        // Replies and received frames of the earlier road are dropped, so each road's frame list
        // starts empty.
        for (DeviceSim* sim : {&m_reader, &m_pad, &m_both}) {
            sim->ClearReplies();
            sim->ClearReceived();
        }
        // EditProfile changes the profile through the simulator, for the separate reader and for
        // the combined device's reader half alike.
        m_reader.EditProfile<ReaderProfile>([kind](ReaderProfile& p) { SetCashCard(p, kind); });
        m_pad.EditProfile<PadProfile>([](PadProfile& p) {
            p.customerDelayMs = 0;
            // Select "02" picks the second account, whose card data is kPickedCard; a zero delay
            // keeps the customer steps from waiting.
            p.select = "02";
        });
        m_both.EditProfile<ReaderPadProfile>([kind](ReaderPadProfile& p) {
            SetCashCard(p.reader, kind);
            p.pad.customerDelayMs = 0;
            p.pad.select = "02";
        });
        // Slot 1 with its letters, certificate, version and serial is the IC reader whose fields
        // fill bytes 26 to 61 of the head.
        SetSlot(1, SlotSetup{.Port = kComReader,
                             .Letters = "I000CE0",
                             .CertNo = kSlotCert.c_str(),
                             .SwVersion = kSwVersion.c_str(),
                             .SerialNo = kSerialNo.c_str()});
        // Only slot 2 is the main pad; RefusedRoads drops MainPad here to refuse before any port.
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
        SetSlot(3, SlotSetup{});
        // Every road's default: a random value answer and approvals of 8080, 8081 and 8084, all
        // "0000".
        m_fep.SetAnswer("8085", Body(RandomAnswer()));
        for (const char* code : {"8080", "8081", "8084"})
            m_fep.SetAnswer(code, Body(ApprovalAnswer(code)));
        // Makes the unique numbers QXTEST000123 for the 8085 telegram and QXTEST000124 for the one
        // after it.
        GFSetTransUniqueState("QXTEST", 123);
        // The deadline road sets m_deadline to five seconds after kNow, so each road restores it
        // here.
        m_deadline = kDeadline;
    }

    // The combined device in slot 1 as the reader and the main pad; no other device.
    void UseCombinedDevice()
    {
        // One slot carries both the reader letters and MainPad, so reader and pad frames all go to
        // m_both.
        SetSlot(1, SlotSetup{.Port = kComBoth,
                             .MainPad = 1,
                             .Letters = "I00SCE0",
                             .CertNo = kSlotCert.c_str(),
                             .SwVersion = kSwVersion.c_str(),
                             .SerialNo = kSerialNo.c_str()});
        // Slot 2 is emptied so the separate pad gets no frame.
        SetSlot(2, SlotSetup{});
    }

    struct Outcome
    {
        int ok = -1;
        std::string answer;
        std::vector<std::string> telegrams; // in the order the server received them
        Names reader;
        Names pad;
        Names both;
    };

    Outcome Run(const std::string& request)
    {
        // Telegrams from earlier runs stay in the server's list; only those after this count
        // belong to the run.
        const size_t before = m_fep.Received().size();
        // The job is created through the factory the way the relay creates it, owned here so it is
        // destroyed before Run returns.
        std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::AuthCashChip, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        HandOver(*job, m_request, request, m_answer, m_deadline);
        Outcome o;
        // Waits up to 60 s for the owner to get the result; ok is 1 for approved and 0 for refused
        // in the tests.
        o.ok = StartAndAwaitResult(*job, m_owner, 1004u, 60000);
        o.answer = AnswerOf(*job, m_answer);
        o.telegrams = TelegramsSince(m_fep, before);
        // The job window goes away before the frames are read, so frames it sends while closing
        // have had their chance.
        job.reset();
        return o;
    }

    // The frames each device received, once at least the expected ones have arrived.
    void TakeFrames(Outcome& o, const Names& reader, const Names& pad, const Names& both = {})
    {
        // Each wait is for at least the expected count; an empty list waits for none.
        m_reader.WaitForReceived(reader.size(), qx::test::kHangBoundMs);
        m_pad.WaitForReceived(pad.size(), qx::test::kHangBoundMs);
        m_both.WaitForReceived(both.size(), qx::test::kHangBoundMs);
        // A short pump lets frames beyond the expected ones arrive too, so an extra frame fails
        // the comparison rather than being missed.
        qx::test::PumpFor(20);
        o.reader = FrameNames(m_reader, Reader());
        o.pad = FrameNames(m_pad, PadSim());
        o.both = FrameNames(m_both, Both());
    }

    static std::string TodayLog()
    {
        const qx::LocalTime now = qx::NowLocal();
        char day[16];
        // The modulos keep each part within its width, so the string fits day[16]; the fixed clock
        // gives "20250102".
        std::snprintf(day, sizeof day, "%04d%02d%02d", now.year % 10000, now.month % 100, now.day % 100);
        // Binary read of the whole day's file; a missing file yields an empty string, which the
        // log test asserts against.
        std::ifstream in(LogFilePath(day), std::ios::binary);
        std::stringstream log;
        log << in.rdbuf();
        return log.str();
    }

    ApprovalServerSim m_fep;
    DeviceSim m_reader;
    // The pad and combined simulators get their profiles at construction; Reader(), PadSim() and
    // Both() cast to them.
    DeviceSim m_pad{std::make_unique<PadProfile>()};
    DeviceSim m_both{std::make_unique<ReaderPadProfile>()};
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = kDeadline;
    // The buffer the job writes its answer to, read back by AnswerOf.
    char m_answer[kJobAnswerSize];
};

} // namespace

// The 8085 telegram of each mode, captured at the server: entry kind, blank reader fields, the
// business number from 94 (8080, 8081) or 38 (8084), the request's CR.
TEST_F(AuthCashChipClsTest, RandomTelegramOfEachMode)
{
    // The mode byte and business number each code's 8085 carries; 8084 takes its business number
    // from 38 of the shorter request.
    const struct
    {
        const char* code;
        char mode;
        const char* bizNo;
    } rows[] = {{"8080", '1', "2148612345"}, {"8081", '2', "2148612345"}, {"8084", '3', "2148699999"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        Reset();
        CashRequest request;
        request.code = row.code;
        const Outcome o = Run(request.Text());
        ASSERT_EQ(o.ok, 1) << o.answer;
        ASSERT_FALSE(o.telegrams.empty());
        // Only the first telegram is checked; the full road is left to ApprovedRoads.
        EXPECT_EQ(o.telegrams[0], RandomTelegram(row.mode, row.bizNo));
    }
}

// The roads that end approved: both simulators' frames in order, the approval telegram and the
// POS's answer.
TEST_F(AuthCashChipClsTest, ApprovedRoads)
{
    struct Road
    {
        const char* name;
        CashRequest request;
        CardKind card;
        std::function<void(AuthCashChipClsTest&)> setup;
        std::string telegram; // the approval telegram
        Names reader;
        Names pad;
        Names both;
        std::string startData; // the card start's data: code, PIN skip, time, TID, FS, the amount field
        std::string doneSkip;  // the completion's PIN-skip field
    };
    CashRequest r8080;
    CashRequest r8080Skip;
    r8080Skip.passwd = "01";
    CashRequest r8081;
    r8081.code = "8081";
    CashRequest r8084;
    r8084.code = "8084";
    CashRequest rLarge;
    // Three 999,999,999 amounts total 2,999,999,997, beyond 2,147,483,647, so the card start must
    // carry "0002999999997".
    rLarge.amount = rLarge.tax = rLarge.service = "999999999";
    const auto none = [](AuthCashChipClsTest&) {};
    const Names oneReader{"init", "cashstart", "cashcomplete", "eot", "init"};
    // Many accounts add the account list and the pick between card start and completion.
    const Names manyReader{"init", "cashstart", "cashaccounts", "cashpick", "cashcomplete", "eot", "init"};
    // The list PIN, then the account choice, each framed by initialise, EOT and initialise.
    const Names listPinSelect{"init", "pin", "eot", "init", "init", "select", "eot", "init"};
    // For 8080 and 8084 with many accounts the pad also gets the withdrawal PIN after the choice.
    Names manyPad = listPinSelect;
    manyPad.insert(manyPad.end(), kPadOneRequest.begin(), kPadOneRequest.end());
    // amount 50,000: "0" and 12 digits for 8080, "1" for 8081, blanks for 8084
    const std::string start8080 = "3500" + kNow + kTid + kFS + "0000000050000";
    // With passwd "01" the card start becomes "3501", the completion's skip field "01" and the pad
    // gets nothing; the combined device's frames show no initialise between pad requests.
    const Road roads[] = {
        {"8080, one account with PIN", r8080, CardKind::CashOne, none, AuthTelegram(r8080, kCardNumber, "00"),
         oneReader, kPadOneRequest, {}, start8080, "00"},
        {"8080, a total beyond 32 bits", rLarge, CardKind::CashOne, none, AuthTelegram(rLarge, kCardNumber, "00"), oneReader, kPadOneRequest, {},
         "3500" + kNow + kTid + kFS + "0002999999997", "00"},
        {"8080 PASSWDFLAG 01: no pad at all", r8080Skip, CardKind::CashOne, none,
         AuthTelegram(r8080Skip, kCardNumber, "01"), oneReader, {}, {}, "3501" + kNow + kTid + kFS + "0000000050000", "01"},
        {"8081, several accounts: the list PIN only", r8081, CardKind::CashMany, none,
         AuthTelegram(r8081, kPickedCard, "01"), manyReader, listPinSelect, {}, "3501" + kNow + kTid + kFS + "1000000050000",
         "01"},
        {"8080, several accounts", r8080, CardKind::CashMany, none, AuthTelegram(r8080, kPickedCard, "00"),
         manyReader, manyPad, {}, start8080, "00"},
        {"8084, several accounts", r8084, CardKind::CashMany, none, QueryTelegram(kPickedCard), manyReader,
         manyPad, {}, "3500" + kNow + kTid + kFS + Blanks(13), "00"},
        {"combined device: pad requests without initialisation", r8080, CardKind::CashMany,
         [](AuthCashChipClsTest& f) { f.UseCombinedDevice(); }, AuthTelegram(r8080, kPickedCard, "00"), {}, {},
         {"init", "cashstart", "pin", "eot", "cashaccounts", "select", "eot", "cashpick", "pin", "eot",
          "cashcomplete", "eot", "init"},
         start8080, "00"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Reset(road.card);
        road.setup(*this);
        Outcome o = Run(road.request.Text());
        TakeFrames(o, road.reader, road.pad, road.both);
        ASSERT_EQ(o.ok, 1) << o.answer;
        const std::string code = road.request.code;
        // Exactly two telegrams reach the server on an approved road: the random value, then the
        // request's own code.
        ASSERT_EQ(Codes(o.telegrams), (std::vector<std::string>{"8085", code}));
        EXPECT_EQ(o.telegrams[1], road.telegram);
        EXPECT_EQ(o.reader, road.reader);
        EXPECT_EQ(o.pad, road.pad);
        EXPECT_EQ(o.both, road.both);
        // The POS answer's length is that of the server's answer, 554 for 8084 and 552 for the
        // others.
        EXPECT_EQ(o.answer, PosAnswerOf(ApprovalAnswer(code)));
        EXPECT_EQ(o.answer.size(), code == "8084" ? 554u : 552u);

        // A combined road's reader frames are on m_both; the cast gives the two ternary branches
        // one common reference type.
        DeviceSim& readerSim = road.both.empty() ? m_reader : m_both;
        const qx::sim::DeviceProfile& readerNames =
            road.both.empty() ? static_cast<const qx::sim::DeviceProfile&>(Reader()) : Both();
        // Only the road's prefix of the card-start data is compared.
        EXPECT_EQ(DataOf(readerSim, readerNames, "cashstart", 3).substr(0, road.startData.size()), road.startData);
        // completion: time, TID, the PIN-skip field, then the card data's field
        const std::string done = DataOf(readerSim, readerNames, "cashcomplete", 3);
        // The completion starts with the 14-digit time, so the tid and skip field sit at 14 to 25.
        EXPECT_EQ(done.substr(14, 12), kTid + road.doneSkip);
        // Offset 27 holds the card data, 16 digits and the field separator; the one-account card's
        // number or the picked account's.
        EXPECT_EQ(done.substr(27, 17), (road.card == CardKind::CashOne ? kCardNumber : kPickedCard) + kFS);
        // the random value of the 8085 answer goes to the reader
        EXPECT_NE(done.find(kRandom), std::string::npos);
    }
}

// The PIN prompts and the account list as the pad receives them.
TEST_F(AuthCashChipClsTest, PadShowsAmountOrAccountKindAndHidesAccountDigits)
{
    // several accounts for 8080: the amount on line 1
    Reset(CardKind::CashMany);
    CashRequest r8080;
    ASSERT_EQ(Run(r8080.Text()).ok, 1);
    // The PIN frame's data after its one command byte.
    const std::string pin = DataOf(m_pad, PadSim(), "pin", 1);
    ASSERT_FALSE(pin.empty());
    // The amount 50,000 shown formatted with thousands separators on a 16-byte line.
    EXPECT_NE(pin.find(Pad("금액:50,000"_cp.str(), 16)), std::string::npos);
    EXPECT_NE(pin.find(Pad("복수계좌비밀번호"_cp.str(), 16)), std::string::npos);
    // The account count sent to the pad matches the card's two accounts.
    EXPECT_EQ(PadSim().selection.count, "02");
    EXPECT_EQ(PadSim().selection.title.substr(0, 16), Pad("복수계좌 선택"_cp.str(), 16));
    // Digits at positions 3, 5 and 7 are replaced with '*': 1101234567890001 becomes
    // 110*2*4*67890001.
    EXPECT_EQ(PadSim().selection.Items(),
              (std::vector<std::string>{Pad("110*2*4*67890001", 16), Pad("220*2*4*67890002", 16)}));

    // 8084: the account kind in place of the amount
    Reset(CardKind::CashMany);
    CashRequest r8084;
    r8084.code = "8084";
    ASSERT_EQ(Run(r8084.Text()).ok, 1);
    std::vector<std::string> lines;
    // Frames whose command byte at 3 is 0xA4 are the pad's text lines; 8084 sends exactly two.
    for (const auto& f : m_pad.Received())
        if (f.stx && f.bytes.size() > 4 && static_cast<unsigned char>(f.bytes[3]) == 0xA4)
            lines.push_back(f.bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(Pad("복수계좌"_cp.str(), 16)), std::string::npos);
    EXPECT_NE(lines[1].find(Pad("출금계좌"_cp.str(), 16)), std::string::npos);
    EXPECT_NE(lines[1].find(Pad("비밀번호 입력"_cp.str(), 16)), std::string::npos);
    // 8084 carries no amount, so the first line has no "50,000".
    EXPECT_EQ(lines[0].find("50,000"), std::string::npos);
}

// The total of three 9-digit amounts passes what 32 bits hold: summed in 64 bits, written as 12
// digits that are never negative.
TEST(CashIcAmount, TotalIn64BitsAndTwelveDigits)
{
    // Each row sums three 9-digit fields at 0, 9 and 18 of the request and writes the total as 12
    // digits.
    const struct
    {
        const char* name;
        std::string request; // AMOUNT, TAX, SERVICE from byte 0
        int length;          // the request's length (-1: its own)
        long long total;
        const char* digits;
    } rows[] = {
        {"beyond 2,147,483,647", "999999999" "999999999" "999999999", -1, 2999999997LL, "002999999997"},
        {"blanks count 0", "000045000" "         " "000000500", -1, 45500, "000000045500"},
        {"a field the request does not reach counts 0", "000045000" "000004500" "0000", -1, 49500, "000000049500"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // -1 stands for the request's own length; no row passes another.
        const int length = row.length < 0 ? static_cast<int>(row.request.size()) : row.length;
        const long long total = SumRequestAmounts(row.request.data(), length, {0, 9, 18}, 9);
        EXPECT_EQ(total, row.total);
        char digits[12];
        PutAmountDigits(digits, total, 12);
        EXPECT_EQ(std::string(digits, 12), row.digits);
    }
    // A negative total is written as twelve zeros, never with a sign.
    char digits[12];
    PutAmountDigits(digits, -5, 12);
    EXPECT_EQ(std::string(digits, 12), "000000000000");
}

// A card with twelve accounts: ten are taken and the pad's choice carries ten.
TEST_F(AuthCashChipClsTest, TwelveAccountsAreBoundToTen)
{
    Reset(CardKind::CashMany);
    // Twelve accounts on the card; the pad's select "10" picks the tenth.
    m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.card.SetAccountCount(12); });
    m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.select = "10"; });
    CashRequest request;
    const Outcome o = Run(request.Text());
    ASSERT_EQ(o.ok, 1) << o.answer;
    EXPECT_EQ(PadSim().selection.count, "10");
    ASSERT_EQ(PadSim().selection.Items().size(), 10u);
    // The tenth item is the tenth account masked like the others, so the list stops at ten with no
    // eleventh.
    EXPECT_EQ(PadSim().selection.Items()[9], Pad("110*2*4*67000010", 16));
    // The pick sent to the reader carries the pad's choice "10" as its first two data bytes.
    EXPECT_EQ(DataOf(m_reader, Reader(), "cashpick", 3).substr(0, 2), "10");
}

// The roads that end refused: the record the POS gets, what reached the server and the devices.
TEST_F(AuthCashChipClsTest, RefusedRoads)
{
    struct Road
    {
        const char* name;
        std::string code;
        std::function<void(AuthCashChipClsTest&)> setup;
        std::string record; // the whole record, or its code alone
        std::vector<std::string> codesSent;
        Names reader;
        Names pad;
    };
    // The reader frames of a road that stops before the completion: initialise and card start,
    // with no EOT.
    const Names openedReader{"init", "cashstart"};
    const Road roads[] = {
        {"no main pad: refused before any port", "8080",
         [](AuthCashChipClsTest&) { SetSlot(2, SlotSetup{.Port = kComPad, .Letters = "000S000"}); },
         Record("9999", "현금IC 서명패드 미사용 거래중지"_cp.str()), {}, {}, {}},
        {"no certified IC reader", "8080",
         [](AuthCashChipClsTest&) { SetSlot(1, SlotSetup{.Port = kComReader, .Letters = "I0000E0"}); },
         Record("9999", "현금IC 거래 가능 리더기 없어 거래중지"_cp.str()), {}, {}, {}},
        {"the IC reader's port fails", "8080",
         [](AuthCashChipClsTest&) { SetSlot(1, SlotSetup{.Port = kComNothing, .Letters = "I000CE0"}); },
         Record("8300", "현금IC 리더기 시리얼 통신 연결 Error"_cp.str()), {}, {}, {}},
        {"ESC on the pad", "8080", [](AuthCashChipClsTest& f) { f.m_pad.SetReply("pin", Fault(DeviceFault::Esc)); },
         "8301", {"8085"}, openedReader, {"init", "pin", "init"}},
        {"random value refused", "8080",
         [](AuthCashChipClsTest& f) { f.m_fep.SetAnswer("8085", Body(RandomAnswer("7001"))); },
         Record("7001", "RANDOM"), {"8085"}, {}, {}},
        // "0000" with only the head and the message, and one byte short of the whole value: the
        // reader is never asked
        {"random value answer without the value", "8080",
         [](AuthCashChipClsTest& f) { f.m_fep.SetAnswer("8085", Body(RandomAnswer().substr(0, 136) + "\r")); },
         Record("8202", "송/수신 전문 체크 오류"_cp.str()), {"8085"}, {}, {}},
        {"random value answer one byte short", "8080",
         [](AuthCashChipClsTest& f) { f.m_fep.SetAnswer("8085", Body(RandomAnswer().substr(0, 167))); },
         Record("8202", "송/수신 전문 체크 오류"_cp.str()), {"8085"}, {}, {}},
        {"deadline reached: no approval sent", "8080",
         [](AuthCashChipClsTest& f) { f.m_deadline = "20250102030410"; },
         Record("8107", "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp.str()), {"8085"},
         {"init", "cashstart", "cashcomplete", "eot", "init"}, kPadOneRequest},
        {"approval refused", "8080",
         [](AuthCashChipClsTest& f) { f.m_fep.SetAnswer("8080", Body(ApprovalAnswer("8080", "5101"))); },
         Record("5101", "잔액부족"_cp.str()), {"8085", "8080"}, {"init", "cashstart", "cashcomplete", "eot", "init"},
         kPadOneRequest},
        {"8080 answer lost: one cancel", "8080",
         [](AuthCashChipClsTest& f) {
             // EarlyClose closes the connection before an answer; for 8080 this leads to exactly
             // one 8086 after the 8080.
             FepScript lost;
             lost.fault = FepFault::EarlyClose;
             f.m_fep.SetAnswer("8080", lost);
         },
         "8402", {"8085", "8080", "8086"}, {"init", "cashstart", "cashcomplete", "eot", "init"}, kPadOneRequest},
        {"8081 answer lost: no cancel", "8081",
         [](AuthCashChipClsTest& f) {
             // For 8081 and 8084 the lost answer brings no further telegram; a one-account 8081
             // with PIN flag "00" sends nothing to the pad.
             FepScript lost;
             lost.fault = FepFault::EarlyClose;
             f.m_fep.SetAnswer("8081", lost);
         },
         "8405", {"8085", "8081"}, {"init", "cashstart", "cashcomplete", "eot", "init"}, {}},
        {"8084 answer lost: no cancel", "8084",
         [](AuthCashChipClsTest& f) {
             FepScript lost;
             lost.fault = FepFault::EarlyClose;
             f.m_fep.SetAnswer("8084", lost);
         },
         "8405", {"8085", "8084"}, {"init", "cashstart", "cashcomplete", "eot", "init"}, kPadOneRequest},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Reset();
        road.setup(*this);
        CashRequest request;
        request.code = road.code;
        Outcome o = Run(request.Text());
        TakeFrames(o, road.reader, road.pad);
        EXPECT_EQ(o.ok, 0);
        // A four-character record means only the code is compared; otherwise the whole record.
        if (road.record.size() == 4)
            EXPECT_EQ(o.answer.substr(0, 4), road.record) << o.answer;
        else
            EXPECT_EQ(o.answer, road.record);
        // Every refusal record is 69 bytes, whichever road made it.
        EXPECT_EQ(o.answer.size(), 69u);
        EXPECT_EQ(Codes(o.telegrams), road.codesSent);
        EXPECT_EQ(o.reader, road.reader);
        EXPECT_EQ(o.pad, road.pad);
    }
}

// With no main pad at the step, the PIN is keyed on the screen (variant 1 for the account list)
// and the account is chosen on the screen; both answers are used as the pad's would be.
TEST_F(AuthCashChipClsTest, OnScreenFormsWithoutMainPad)
{
    Reset();
    // No main pad, so the PIN and the choice come from the on-screen dialogs.
    SetSlot(2, SlotSetup{});
    struct Row
    {
        const char* name;
        int state;
        UINT message;
        bool pin;
        int variant;
    };
    // The state and message start one step directly; the list PIN expects prompt variant 1, the
    // withdrawal PIN variant 0.
    const Row rows[] = {
        {"account-list PIN", 3, 0x434, true, 1},
        {"withdrawal PIN", 7, 0x438, true, 0},
        {"account choice", 5, 0x436, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CashChipProbe job(m_owner.GetSafeHwnd());
        CashRequest request;
        HandOver(job, m_request, request.Text(), m_answer, m_deadline);
        // The job's work record gets the card and two accounts written at their offsets, as
        // earlier steps would have left them.
        char* w = job.WorkRecord();
        std::memcpy(w + kCcwCardLen, "16", 2);
        std::memcpy(w + kCcwCard, kCardNumber.data(), kCardNumber.size());
        std::memcpy(w + kCcwAccountCount, "02", 2);
        std::memcpy(w + kCcwAccounts, "1101234567890001" "2201234567890002", 32);
        int variantSeen = -1;
        std::string buttonText;
        std::unique_ptr<WhenReady> driver;
        if (row.pin) {
            // WhenReady runs the action once the dialog is up: note its variant, key 1, 2, 3, 4,
            // then OK.
            driver = std::make_unique<WhenReady>([] { return FindTopLevel<CPinScreenDlg>() != nullptr; },
                                                 [&variantSeen] {
                                                     CPinScreenDlg* dlg = FindTopLevel<CPinScreenDlg>();
                                                     variantSeen = dlg->m_nPromptVariant;
                                                     for (int d : {1, 2, 3, 4})
                                                         dlg->DigitKey(d)->click();
                                                     dlg->OkButton()->click();
                                                 });
        } else {
            // Button 2 is the second account, which should show its masked number.
            driver = std::make_unique<WhenReady>([] { return FindTopLevel<CMessageSelectDlg>() != nullptr; },
                                                 [&buttonText] {
                                                     CMessageSelectDlg* dlg = FindTopLevel<CMessageSelectDlg>();
                                                     buttonText = dlg->Button(2)->text().toStdString();
                                                     dlg->Button(2)->click();
                                                 });
        }
        m_owner.m_results.clear();
        // The owner's results are cleared first, so the wait below sees only this step's end.
        job.RunStep(row.state, row.message);
        // the step goes on to the next one, which finds no reader and ends the job
        ASSERT_TRUE(qx::test::PumpUntil([&] { return !m_owner.m_results.empty(); }, 30000));
        // The dialog must have been shown and answered before the job ended.
        EXPECT_TRUE(driver->Done());
        if (row.pin) {
            EXPECT_EQ(variantSeen, row.variant);
            // The list PIN and the withdrawal PIN go to separate fields of the work record.
            const int head = row.state == 3 ? kCcwListPinHead : kCcwPinHead;
            const int block = row.state == 3 ? kCcwListPinBlock : kCcwPinBlock;
            // Four digits keyed give a length head of "04" and a 16-character block of only hex
            // digits.
            EXPECT_EQ(std::string(w + head, 2), "04");
            EXPECT_EQ(std::string(w + block, 16).find_first_not_of("0123456789ABCDEF"), std::string::npos);
        } else {
            EXPECT_EQ(buttonText, "220*2*4*67890002");
            // The second button's choice is stored as "02", as the pad's select would store it.
            EXPECT_EQ(std::string(w + kCcwChosen, 2), "02");
        }
    }
}

// After the roads, the log holds no card number of the cash card in the clear.
TEST_F(AuthCashChipClsTest, LogCarriesNoCardNumber)
{
    for (CardKind kind : {CardKind::CashOne, CardKind::CashMany}) {
        Reset(kind);
        CashRequest request;
        ASSERT_EQ(Run(request.Text()).ok, 1);
    }
    // Both roads ran under the fixed clock, so today's log is the file for 20250102.
    const std::string log = TodayLog();
    ASSERT_FALSE(log.empty());
    // The job's own name in the log shows its lines reached this file.
    EXPECT_NE(log.find("CAuthCashChipCls"), std::string::npos);
    for (const std::string& number : {kCardNumber, kPickedCard}) {
        // The first 13 digits of each card number must appear nowhere; a masked or cut number
        // passes.
        const size_t at = log.find(number.substr(0, 13));
        // The streamed message is built only when the check fails: the log line from its start,
        // 200 bytes.
        EXPECT_EQ(at, std::string::npos) << log.substr(log.rfind('\n', at) + 1, 200);
    }
}
