// The credit job end to end inside the process: a simulated IC reader and sign pad on
// pseudo-terminals, the approval-server simulator on loopback, the job created through the job
// factory as the main window creates it. Each road checks the telegram the server received
// (golden from the layout tables below), the frames each device got, and what the POS receives.
#include "relay/jobs/AuthCreditCls.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/MessageConfirmDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/JobRegistry.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXButton.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
using qx::sim::PadProfile;
using qx::sim::ReaderProfile;

namespace {

// Port numbers the reader and pad simulators open in SetUp. Reset names the same numbers in slots
// 1 and 2, so the job talks to these simulators. The two places must change together.
constexpr int kComReader = 31;
constexpr int kComPad = 32;
// what the simulated reader's card carries
const std::string kCardNumber = "9410010000001234";

// PosCreditRequest, field by field (offset: width).
struct PosRequest
{
    std::string code = "1010";
    char wcc = ' ';
    std::string track2;
    // The defaults total 50,000 (45,000 + 4,500 + 500). The first reader request carries that
    // total as "000000050000", and the "amount rule" road reaches the same total with tax and
    // service at zero.
    std::string amount = "000045000";
    std::string tax = "000004500";
    std::string service = "000000500";
    // Eighteen characters, the width of the telegram's PIN field. A road that leaves Telegram::pin
    // empty expects this text copied unchanged.
    std::string pinNo = "PINNO-OF-THE-POS18";
    std::string reserved;
    char signKbn = 'Y';

    // Concatenates the fields in layout order: fixed literals for the fields no road varies, Pad
    // for the fixed-width ones, and the carriage return last. Roads change only the members, so
    // the layout stays the same for every road.
    std::string Text() const
    {
        std::string r = code + kTid + kPosMsgNo + "250102030000";
        r += wcc;
        r += Pad(track2, 100);
        r += "03" + amount + tax + service + "410" + "250102" + Pad("AUTH-ORG", 12) + Pad("ORGAUTH-NO", 12);
        r += "   " + std::string("MC") + "SVCCODE8" + "000000000" + pinNo + Pad("OIL-INFO", 24) + "2148612345";
        r += Pad("POS-SERIAL", 16) + Pad("ADDINFO-ONE", 32) + Pad("ADDINFO-TWO", 128) + Pad(reserved, 64);
        r += signKbn;
        r += "\r";
        return r;
    }
    // AMOUNT + TAX + SERVICE as the telegram's fields keep them.
    std::string AmountFields() const { return amount + tax + service; }
};

// The card answer as the simulated reader gives it: certification number, entry letter, flags
// 17-22, then the card data, the second field and the EMV data (1219 characters).
std::string CardAnswer(const ReaderProfile& p, char entry, const std::string& flags, bool chip)
{
    // Starts as 1219 blanks, so any part a profile leaves short stays blank. The card data fills
    // 23 to 122, the second field fills 123 to 162, and with chip false the EMV area from 163
    // stays blank.
    std::string a(1219, ' ');
    Put(a, 0, kReaderCert);
    a[16] = entry;
    Put(a, 17, flags);
    Put(a, 23, p.card.encryptedCard);
    Put(a, 123, p.card.track2Info);
    if (chip)
        Put(a, 163, p.card.emvData);
    return a;
}

// CreditApprovalTelegram from its layout.
struct Telegram
{
    // The defaults describe the plain chip road. Other roads change only the fields that differ,
    // such as entry 'S' and chip "N0" for a stripe read.
    std::string code = "1010";
    std::string uniqueNo = kUniqueNo;
    std::string cert = kReaderCert;
    char entry = 'I';
    std::string cardData;       // 100
    std::string chip = "Y0";    // card answer 20 to 21
    char flag22 = '0';
    std::string pin;            // 18; empty: the request's PINNO
    std::string sign;           // product, length and data; empty: none
    std::string emv;            // length and data; empty: none
    std::string posNo = kPosNo;

    std::string Text(const PosRequest& r) const
    {
        // Header part: code, terminal, unique number, software version, serial, reader
        // certification, then fixed text and the head time. Only code, uniqueNo and cert vary
        // between roads.
        std::string t = code + kTid + uniqueNo + kSwVersion + kSerialNo + cert + "QXVELABROKER2107" + kHeadTime +
                        "     " + "R";
        t += entry;
        t += Pad(cardData, 100);
        t += "03" + r.AmountFields() + "410" + "250102" + Pad("AUTH-ORG", 12) + Pad("ORGAUTH-NO", 12);
        t += chip;
        t += flag22;
        t += std::string("MC") + "SVCCODE8" + "000000000";
        // An empty pin stands for "the POS's PINNO passed through". A road that expects the pad's
        // PIN sets it to a value that the test replaces with what was actually sent.
        t += pin.empty() ? r.pinNo : pin;
        t += Pad("OIL-INFO", 24) + "2148612345" + posNo + Pad("ADDINFO-ONE", 32) + Pad("ADDINFO-TWO", 128);
        // Sign and EMV data sit between kFS separators. When one is empty, two separators follow
        // each other, which is how a telegram without a signature is expected to look.
        t += kFS + sign + kFS + emv + kFS + Pad(kMac, 42) + "\r";
        return t;
    }
};

// CreditAnswer, 1115 characters, from its layout.
std::string CreditAnswer(const std::string& code, const std::string& reply = "0000",
                         const std::string& emvReply = "0012910A11223344")
{
    // Blank-filled to 1115 characters, with each part placed at a fixed offset and the carriage
    // return written last at 1114. Answers to all codes share this layout; only the code and reply
    // differ.
    std::string a(1115, ' ');
    Put(a, 0, code + kTid + "SRV000000001");
    // The reply code is followed by a 36-wide message. The message depends only on whether the
    // reply is "0000", so a refusal such as "7001" gets the second text and the POS record carries
    // it.
    Put(a, 96, reply + Pad(reply == "0000" ? "정상승인"_cp.str() : "한도초과"_cp.str(), 36));
    Put(a, 136, "MERCHANT-NO-015");
    Put(a, 151, "0100" + Pad("ISSUER", 20) + "0200" + Pad("ACQUIRER", 20) + "01" + "1");
    a[202] = 'Y'; // EMV_FCDO
    Put(a, 526, Pad(kCardNumber, 20));
    Put(a, 546, Pad("PRINT LINE ONE", 28));
    Put(a, 714, emvReply);
    a[1114] = '\r';
    return a;
}

// What the POS gets of an approved answer: its MSGNO and nine asterisks in TRACK2DATA.
std::string PosAnswerOf(std::string answer)
{
    // Overwrites from offset 14 with the POS's message number, so the POS sees its own number
    // rather than the server's.
    Put(answer, 14, kPosMsgNo);
    // With the card number placed at 526, this covers characters 8 to 16 of that 20-wide field:
    // the last eight digits of the 16-digit number and the first padding blank. On an answer
    // shorter than 543 the loop stops early instead of writing past the end.
    for (size_t i = 534; i < 543 && i < answer.size(); ++i)
        answer[i] = '*';
    return answer;
}

// OpenTrAnswer (726 characters).
std::string OpenTrAnswer(const std::string& reply, const std::string& number)
{
    // The code, terminal and server number are widened to 96 blanks so the reply lands at 96,
    // where CreditAnswer also puts it. The number the server gives follows the 36-wide message.
    std::string a = "8072" + kTid + "SRV000000001";
    a.resize(96, ' ');
    a += reply + Pad("OPEN", 36) + number + "2148612345" + Pad(kMac, 42) + "1" + "20250102" + Pad("", 512) + "\r";
    return a;
}

// The answer the approval-server simulator sends back for a code. All other script fields keep
// their defaults.
FepScript Body(const std::string& body)
{
    FepScript script;
    script.body = body;
    return script;
}

// exactBytes matters for the Exact fault, where the simulator answers with that frame as given, as
// in the fallback-refused road.
DeviceReply Fault(DeviceFault fault, const std::string& exact = {})
{
    DeviceReply reply;
    reply.fault = fault;
    reply.exactBytes = exact;
    return reply;
}

// The request names of the frames a device received, by the simulator's own names.
std::vector<std::string> FrameNames(const DeviceSim& sim, const qx::sim::DeviceProfile& profile)
{
    // A frame without STX, or shorter than 5 bytes, is named "junk" rather than skipped, so a
    // stray byte still makes the expected list differ.
    std::vector<std::string> names;
    for (const auto& f : sim.Received()) {
        if (!f.stx || f.bytes.size() < 5) {
            names.push_back("junk");
            continue;
        }
        // Drops the first three bytes and the last two before naming. For a 10-byte frame,
        // RequestName sees bytes 3 to 7.
        names.push_back(profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)));
    }
    return names;
}

// The data bytes of the first frame of a name (after STX, length and three command bytes).
std::string DataOf(const DeviceSim& sim, const qx::sim::DeviceProfile& profile, const std::string& name)
{
    // Requiring more than 8 bytes keeps the data part at least one byte long. If no frame of that
    // name arrived, the result is empty, and the comparisons that follow then fail instead of
    // throwing.
    for (const auto& f : sim.Received())
        if (f.stx && f.bytes.size() > 8 && profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) == name)
            return f.bytes.substr(6, f.bytes.size() - 8);
    return {};
}

// The screen question's button, once the question is on screen.
std::unique_ptr<WhenReady> ClickConfirm(int button)
{
    // Button 1 lets the customer go on without the pad (approved road), and button 2 stops the
    // transaction (refused road). The action runs only once the condition sees the dialog.
    return std::make_unique<WhenReady>([] { return FindTopLevel<CMessageConfirmDlg>() != nullptr; },
                                       [button] { FindTopLevel<CMessageConfirmDlg>()->Button(button)->click(); });
}

// A stroke across the screen's drawing area, then the confirm button.
std::unique_ptr<WhenReady> SignOnScreen()
{
    // Waits until the screen dialog exists and is taking input, because a stroke drawn before that
    // would not be recorded. The stroke is what gives SignDataRecord a non-zero length.
    return std::make_unique<WhenReady>(
        [] {
            auto* dlg = FindTopLevel<CSignScreenDlg>();
            return dlg && dlg->IsTaking();
        },
        [] {
            auto* dlg = FindTopLevel<CSignScreenDlg>();
            StrokeAcross(dlg->DrawingArea());
            dlg->ConfirmButton()->click();
        });
}

class AuthCreditClsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // the dialogs' time limits stay generous on a loaded machine (30 s become 6 s)
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        // Lowers the log threshold so the log checked by LogCarriesNoSecret holds the job's lines.
        SetLogThreshold(50);
        // Port 0 lets the system choose a free port, which Port() reads back. Because of that,
        // UseServer can only run after Start.
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        UseCreditSettings(kMac);
        EnvRegConfig.LABEL_CHECK = 1;
        // Every time the job reads is this fixed moment. The first reader request therefore
        // carries "20250102030405", the deadline road's limit "20250102030410" is five seconds
        // later, and TodayLog opens the file of 20250102.
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        // Clears the slots before the simulators open their ports. Reset fills the slots again for
        // each road.
        ClearDeviceSlots();
        ASSERT_TRUE(m_reader.Start(kComReader));
        ASSERT_TRUE(m_pad.Start(kComPad));
        // CreateJobWindow in Run can only build the AuthCredit job once the job classes are
        // registered.
        RegisterJobClasses();
    }

    // Undoes SetUp in reverse. Clearing the clock, factory and signature record keeps a held
    // signature or fixed time from reaching the next test.
    void TearDown() override
    {
        m_reader.Stop();
        m_pad.Stop();
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        SetJobFactory({});
        ClearSignDataRecord();
    }

    // Views of the profiles that the simulators answer from. Expected telegrams read the card and
    // signature data through them, so expectations and replies share one source.
    ReaderProfile& Reader() { return m_reader.Profile<ReaderProfile>(); }
    PadProfile& PadSim() { return m_pad.Profile<PadProfile>(); }

    // Everything a road starts from: the reader in slot 1 (certified), the main pad in slot 2, a
    // registered terminal, a chip card in the reader, default answers.
    void Reset()
    {
        // Clearing the received frames makes FrameNames and DataOf see only the current road's
        // frames. Clearing the replies removes a fault an earlier road set.
        m_reader.ClearReplies();
        m_reader.ClearReceived();
        m_pad.ClearReplies();
        m_pad.ClearReceived();
        // Roads edit the card (EMV length, labels, code entry, UnionPay flags), so it is rebuilt
        // from a blank card with the three data fields of a fresh profile.
        m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) {
            p.card = qx::sim::ReaderCard{};
            ReaderProfile fresh;
            p.card.encryptedCard = fresh.card.encryptedCard;
            p.card.track2Info = fresh.card.track2Info;
            p.card.emvData = fresh.card.emvData;
            p.emvAfterResult = '0';
        });
        m_reader.PresentCard(CardKind::Chip);
        m_pad.EditProfile<PadProfile>([](PadProfile& p) {
            // A zero delay keeps the pad's answers immediate. select "02" is the choice the pad
            // returns in the choice road.
            p.customerDelayMs = 0;
            p.select = "02";
        });
        // Slot 1 holds the certified reader and slot 2 the main pad; slot 3 is cleared. Roads that
        // need no pad call SetSlot(2, {}) after this.
        SetSlot(1, SlotSetup{.Port = kComReader,
                             .Letters = "I000CE0",
                             .CertNo = "####SLOTCERT0001",
                             .SwVersion = kSwVersion.c_str(),
                             .SerialNo = kSerialNo.c_str()});
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
        SetSlot(3, SlotSetup{});
        // The terminal is registered under kTid, so an approval goes out without an opening
        // telegram first. Tests that expect the opening blank this table again.
        BlankPosInfoTable();
        ASSERT_GE(AddPosInfoEntry(kTid.c_str(), kPosNo.c_str(), Pad(kMac, 42).c_str(), "1"), 0);
        EnvRegConfig.LABEL_CHECK = 1;
        EnvRegConfig.EMV_CHECK = 1;
        // Every credit code gets an approving answer of its own code. A UnionPay road that
        // converts 1010 to 1012 is therefore answered with "1012", which
        // PosAnswerOf(CreditAnswer(expected.code)) relies on.
        for (const char* code : {"1010", "1011", "1012", "1050", "1052", "1060"})
            m_fep.SetAnswer(code, Body(CreditAnswer(code)));
        // Seeds the unique-number counter for each road. OpeningRegistersTheTerminal expects
        // "QXTEST000124" in the approval that follows the 8072 telegram.
        GFSetTransUniqueState("QXTEST", 123);
        ClearSignDataRecord();
        // The deadline road shortens m_deadline, so each road starts again from the generous
        // default.
        m_deadline = kDeadline;
    }

    struct Outcome
    {
        // Stays -1 if no result arrives. Approved roads expect 1 and refused roads expect 0, so a
        // hang is never mistaken for either.
        int ok = -1;
        std::string answer;
        std::vector<std::string> telegrams; // in the order the server received them
        Names reader;
        Names pad;
    };

    // share defaults to the global easy-pay record. Only the "without a share" road passes
    // nullptr.
    Outcome Run(const std::string& request, char* share = EasyPayShareData)
    {
        // Counting the server's telegrams first keeps earlier roads' telegrams out of o.telegrams.
        const size_t before = m_fep.Received().size();
        std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::AuthCredit, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        HandOver(*job, m_request, request, m_answer, m_deadline);
        job->m_pEasyPayShare = share;
        Outcome o;
        // Waits up to 30000 ms for the job's result message to the owner. It returns only after
        // the job has ended, which is why drivers are created before Run.
        o.ok = StartAndAwaitResult(*job, m_owner, 1003u, 30000);
        o.answer = AnswerOf(*job, m_answer);
        o.telegrams = TelegramsSince(m_fep, before);
        // Destroys the job window before the next road creates its own.
        job.reset();
        return o;
    }

    // The frames each device received, once at least the expected ones have arrived (the last
    // ones may still be on their way when the job has ended).
    void TakeFrames(Outcome& o, const Names& reader, const Names& pad)
    {
        // Waits for at least the expected counts, then pumps 20 ms so late frames are also
        // counted. An extra frame then shows up as a mismatch instead of being missed.
        m_reader.WaitForReceived(reader.size(), qx::test::kHangBoundMs);
        m_pad.WaitForReceived(pad.size(), qx::test::kHangBoundMs);
        qx::test::PumpFor(20);
        o.reader = FrameNames(m_reader, Reader());
        o.pad = FrameNames(m_pad, PadSim());
    }

    // The log of the day so far.
    static std::string TodayLog()
    {
        // Under the fixed clock this gives "20250102". The modulos keep each part within its width
        // so the text fits the 16-byte buffer.
        const qx::LocalTime now = qx::NowLocal();
        char day[16];
        std::snprintf(day, sizeof day, "%04d%02d%02d", now.year % 10000, now.month % 100, now.day % 100);
        // A file that does not open leaves the returned text empty, which LogCarriesNoSecret
        // asserts against.
        std::ifstream in(LogFilePath(day), std::ios::binary);
        std::stringstream log;
        log << in.rdbuf();
        return log.str();
    }

    ApprovalServerSim m_fep;
    DeviceSim m_reader;
    // Only the pad simulator is given a profile here; the reader simulator uses its default.
    DeviceSim m_pad{std::make_unique<PadProfile>()};
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = kDeadline;
    // The owner's answer buffer. An approval longer than kJobAnswerSize reaches the POS cut to
    // this size.
    char m_answer[kJobAnswerSize];
};

// The chip card's part of the telegram as its answer gives it.
Telegram ChipTelegram(const ReaderProfile& p)
{
    // A chip read's telegram is the default Telegram plus the profile's encrypted card and EMV
    // data. The signature stays empty unless a road adds it.
    Telegram t;
    t.cardData = p.card.encryptedCard;
    t.emv = p.card.emvData;
    return t;
}

std::string SignBlock(const PadProfile& p)
{
    // The signature block is product, four-digit length and data. Five data bytes give "0005", the
    // same shape as the held record's "HELD-PRODUCT-016" "0005" "ABCDE".
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", p.signData.size());
    return p.signProduct + length + p.signData;
}

// A chip read ends with the after-processing and a reader initialisation. Roads without
// after-processing use kChipReaderOpen.
const Names kChipReader{"init", "cardstart", "eot", "emvafter", "eot", "init"};
// a stripe card's reader is initialised at the end of the read
const Names kStripeReader{"init", "cardstart", "eot", "init"};
// a chip read leaves the chip session open for the later reader steps
const Names kChipReaderOpen{"init", "cardstart", "eot"};
// The choice road adds "cardadd" after the first read, before the after-processing.
const Names kChoiceReader{"init", "cardstart", "cardadd", "eot", "emvafter", "eot", "init"};
const Names kPadPin{"init", "pin", "eot", "init"};
// A signature on the pad ends without a final "init", unlike the PIN's "init", "pin", "eot",
// "init".
const Names kPadSign{"init", "sign", "transfer", "eot"};

} // namespace

// The roads that end approved: the telegram, the frames of each device and the POS's answer.
TEST_F(AuthCreditClsTest, ApprovedRoads)
{
    // A road is one approved transaction: its setup on the request and simulators, its golden
    // telegram, the frame names each device must receive, and an optional screen driver.
    struct Road
    {
        const char* name;
        std::function<void(AuthCreditClsTest&, PosRequest&)> setup;
        // the expected telegram, from the request and the devices' data
        std::function<Telegram(AuthCreditClsTest&)> telegram;
        Names reader;
        Names pad;
        // A driver answers a dialog the job puts on screen. It is created before Run, because Run
        // only returns after the job ends.
        std::unique_ptr<WhenReady> (*driver)() = nullptr;
    };
    const auto noSetup = [](AuthCreditClsTest&, PosRequest&) {};
    const Road roads[] = {
        {"chip with pad signature", noSetup,
         [](AuthCreditClsTest& f) {
             Telegram t = ChipTelegram(f.Reader());
             t.sign = SignBlock(f.PadSim());
             return t;
         },
         kChipReader, kPadSign},
        {"chip, SIGNKBN N: no signature", [](AuthCreditClsTest&, PosRequest& r) { r.signKbn = 'N'; },
         [](AuthCreditClsTest& f) { return ChipTelegram(f.Reader()); }, kChipReader, {}},
        {"amount rule: 50,000 needs none",
         [](AuthCreditClsTest&, PosRequest& r) {
             // A blank SIGNKBN leaves the choice to the amount. The total here is 50,000 + 0 + 0,
             // and the road expects no signature and no pad frames.
             r.signKbn = ' ';
             r.amount = "000050000";
             r.tax = r.service = "000000000";
         },
         [](AuthCreditClsTest& f) { return ChipTelegram(f.Reader()); }, kChipReader, {}},
        {"UnionPay chip on 1010: 1012 and the PIN on the pad",
         [](AuthCreditClsTest& f, PosRequest&) { f.m_reader.PresentCard(CardKind::UnionPay); },
         [](AuthCreditClsTest& f) {
             Telegram t = ChipTelegram(f.Reader());
             t.code = "1012";
             // Placeholder for the pad's PIN answer, which differs on each run. The loop checks it
             // and then copies it from the sent telegram.
             t.pin = "PIN"; // checked below: the pad's answer
             return t;
         },
         kChipReader, kPadPin},
        {"UnionPay stripe: PIN always, signature by SIGNKBN",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             // Without a UnionPay chip the card is read as a stripe, so the reader ends with
             // "init" and the entry is 'S'.
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.card.unionPayChip = false; });
             f.m_reader.PresentCard(CardKind::UnionPay);
         },
         [](AuthCreditClsTest& f) {
             Telegram t;
             t.code = "1012";
             t.entry = 'S';
             t.cardData = f.Reader().card.encryptedCard;
             // "N0" stands in the two chip characters of a telegram without a chip read.
             t.chip = "N0";
             t.pin = "PIN";
             return t;
         },
         kStripeReader, kPadPin},
        {"choice on the pad, then the chosen application",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             f.m_reader.PresentCard(CardKind::ChoiceA);
         },
         [](AuthCreditClsTest& f) { return ChipTelegram(f.Reader()); },
         kChoiceReader, {"init", "select", "eot", "init"}},
        {"choice, LABEL_CHECK 0: application 1 without a dialog",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             EnvRegConfig.LABEL_CHECK = 0;
             f.m_reader.PresentCard(CardKind::ChoiceA);
         },
         [](AuthCreditClsTest& f) { return ChipTelegram(f.Reader()); },
         kChoiceReader, {}},
        {"choice with no application: application 1 without a dialog",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.card.labels.clear(); });
             f.m_reader.PresentCard(CardKind::ChoiceA);
         },
         [](AuthCreditClsTest& f) { return ChipTelegram(f.Reader()); },
         kChoiceReader, {}},
        {"fallback: the hidden read with 35 F on the same reader",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             f.m_reader.PresentCard(CardKind::Fallback);
         },
         [](AuthCreditClsTest& f) {
             Telegram t;
             t.entry = 'S';
             t.cardData = f.Reader().card.encryptedCard;
             t.chip = "N0";
             return t;
         },
         {"init", "cardstart", "cardadd", "eot", "init"}, {}},
        {"app card: entry K becomes A",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             f.m_reader.PresentCard(CardKind::Code);
         },
         [](AuthCreditClsTest& f) {
             Telegram t;
             t.entry = 'A';
             t.cardData = f.Reader().card.encryptedCard;
             t.chip = "N0";
             return t;
         },
         kStripeReader, {}},
        {"keyed number: encrypted by the reader, source E",
         [](AuthCreditClsTest&, PosRequest& r) {
             r.signKbn = 'N';
             // Entry K with track2 "16" followed by the 16-digit number. The reader is asked to
             // encrypt the number ("cardenc") instead of reading a card.
             r.wcc = 'K';
             r.track2 = "16" + kCardNumber;
         },
         [](AuthCreditClsTest& f) {
             Telegram t;
             t.entry = 'K';
             // The encryption answer's certification varies, so the loop copies it from offset 46
             // of the sent telegram.
             t.cert = "CARDENC"; // checked below: the encryption answer's
             t.cardData = f.Reader().card.encryptedCard;
             t.chip = "  ";
             t.flag22 = ' ';
             return t;
         },
         {"init", "cardenc", "eot", "init"}, {}},
        {"1060: the POS's card data, no device",
         [](AuthCreditClsTest&, PosRequest& r) {
             r.code = "1060";
             r.signKbn = 'N';
             // Under 1060 the card data comes from the request itself: no device frames are
             // expected, and the slot's certification is sent instead.
             r.track2 = "ENCRYPTED-CARD-DATA-OF-THE-POS";
         },
         [](AuthCreditClsTest&) {
             Telegram t;
             t.code = "1060";
             t.entry = 'S';
             t.cert = "####SLOTCERT0001";
             t.cardData = "ENCRYPTED-CARD-DATA-OF-THE-POS";
             t.chip = "  ";
             t.flag22 = ' ';
             return t;
         },
         {}, {}},
        {"no main pad: the signature on the screen",
         [](AuthCreditClsTest&, PosRequest&) { SetSlot(2, SlotSetup{}); },
         [](AuthCreditClsTest& f) {
             Telegram t = ChipTelegram(f.Reader());
             t.sign = "SCREEN"; // checked below: the record the screen made
             return t;
         },
         kChipReader, {}, SignOnScreen},
        {"R without a held signature: the pad",
         [](AuthCreditClsTest&, PosRequest& r) { r.signKbn = 'R'; },
         [](AuthCreditClsTest& f) {
             Telegram t = ChipTelegram(f.Reader());
             t.sign = SignBlock(f.PadSim());
             return t;
         },
         kChipReader, kPadSign},
        {"R with a held signature: sent again, the pad not asked",
         [](AuthCreditClsTest&, PosRequest& r) {
             r.signKbn = 'R';
             // The record is 'Y', a 16-character product, the length "0005" and five data bytes.
             // The telegram carries it without the leading 'Y'.
             std::string held(kSignDataRecordSize, '\0');
             Put(held, 0, "Y" "HELD-PRODUCT-016" "0005" "ABCDE");
             std::memcpy(SignDataRecord, held.data(), held.size());
         },
         [](AuthCreditClsTest& f) {
             Telegram t = ChipTelegram(f.Reader());
             t.sign = "HELD-PRODUCT-016" "0005" "ABCDE";
             return t;
         },
         kChipReader, {}},
        {"pad silent, customer goes on: no signature",
         [](AuthCreditClsTest& f, PosRequest&) { f.m_pad.SetReply("init", Fault(DeviceFault::Silence)); },
         [](AuthCreditClsTest& f) { return ChipTelegram(f.Reader()); }, kChipReader, {"init", "init"},
         [] { return ClickConfirm(1); }},
        {"EMV_CHECK 0: no after-processing",
         [](AuthCreditClsTest&, PosRequest& r) {
             r.signKbn = 'N';
             // With EMV_CHECK 0 the chip session is left open: no after-processing and no final
             // reader initialisation.
             EnvRegConfig.EMV_CHECK = 0;
         },
         [](AuthCreditClsTest& f) { return ChipTelegram(f.Reader()); }, kChipReaderOpen, {}},
        {"after-processing refused: still approved",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             // A NAK to the after-processing skips its "eot", yet the approval stands.
             f.m_reader.SetReply("emvafter", Fault(DeviceFault::Nak));
         },
         [](AuthCreditClsTest& f) { return ChipTelegram(f.Reader()); },
         {"init", "cardstart", "eot", "emvafter", "init"}, {}},
    };
    // Each road starts from Reset, so settings a road changes, such as LABEL_CHECK, EMV_CHECK,
    // slots or the POS table, do not reach the next one.
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Reset();
        PosRequest request;
        road.setup(*this, request);
        std::unique_ptr<WhenReady> driver = road.driver ? road.driver() : nullptr;
        Outcome o = Run(request.Text());
        TakeFrames(o, road.reader, road.pad);
        // An ASSERT here ends the whole test, not just this road, because the later checks depend
        // on an approval.
        ASSERT_EQ(o.ok, 1) << o.answer;
        ASSERT_EQ(o.telegrams.size(), 1u);
        const std::string& sent = o.telegrams[0];
        Telegram expected = road.telegram(*this);
        // the parts that come from a device's secret processing are taken from what was sent,
        // after their own checks
        if (expected.pin == "PIN") {
            // The PIN field starts at 281 and is 18 wide. The pad's answer puts "01" first, and
            // the remaining 16 characters must not be the POS's PINNO passed through.
            EXPECT_EQ(sent.substr(281, 2), "01") << "the pad's PIN answer, characters 2 to 3";
            EXPECT_NE(sent.substr(283, 16), request.pinNo.substr(2));
            expected.pin = sent.substr(281, 18);
        }
        // The certification field is 16 characters from offset 46.
        if (expected.cert == "CARDENC")
            expected.cert = sent.substr(46, 16);
        // The screen writes 'Y', a 16-character product and a 4-digit length at 17. Taking 20 +
        // length bytes from offset 1 gives product, length and data: a length of 300 takes 320
        // bytes.
        if (expected.sign == "SCREEN") {
            ASSERT_EQ(SignDataRecord[0], 'Y');
            const int length = GFDigitsToInt(SignDataRecord + 17, 4);
            EXPECT_GT(length, 0);
            expected.sign = std::string(SignDataRecord + 1, static_cast<size_t>(20 + length));
            EXPECT_EQ(expected.sign.substr(0, 10), "PXN-080612");
        }
        // Compares the whole telegram against the golden one, so any field in the wrong place or
        // with the wrong width fails here.
        EXPECT_EQ(sent, expected.Text(request));
        EXPECT_EQ(o.reader, road.reader);
        EXPECT_EQ(o.pad, road.pad);
        // the POS's MSGNO and nine asterisks, every other byte the server's
        EXPECT_EQ(o.answer, PosAnswerOf(CreditAnswer(expected.code)));
        if (driver) {
            // A driver that never acted means the dialog never appeared, even if the job still
            // ended approved.
            EXPECT_TRUE(driver->Done());
        }
        if (expected.code == "1012") {
            // On a 1012 road the owner's request is also expected to begin "1012", not only the
            // telegram.
            EXPECT_EQ(m_request.substr(0, 4), "1012") << "the owner's request is converted too";
        }
    }
}

// The device requests carry what the job built: the first read, the choice and the fallback.
TEST_F(AuthCreditClsTest, ReaderAndPadRequestsOfTheChoiceRoads)
{
    struct Row
    {
        const char* name;
        CardKind kind;
        int labelCheck;
        // Only the first three data bytes are compared; the rest of the request is not checked
        // here.
        std::string cardAdd; // data bytes 0 to 2 of E0 04 03
    };
    const Row rows[] = {
        {"choice on the pad", CardKind::ChoiceA, 1, "152"},
        {"LABEL_CHECK 0", CardKind::ChoiceA, 0, "151"},
        {"fallback", CardKind::Fallback, 1, "35F"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        // Set after Reset, which puts LABEL_CHECK back to 1.
        EnvRegConfig.LABEL_CHECK = row.labelCheck;
        m_reader.PresentCard(row.kind);
        PosRequest request;
        request.signKbn = 'N';
        const Outcome o = Run(request.Text());
        ASSERT_EQ(o.ok, 1) << o.answer;
        // first read: "00", IC, payment, local time, the total, the terminal id
        EXPECT_EQ(DataOf(m_reader, Reader(), "cardstart").substr(0, 40),
                  "00I0" "20250102030405" "000000050000" + kTid);
        EXPECT_EQ(DataOf(m_reader, Reader(), "cardadd").substr(0, 3), row.cardAdd);
    }
    // the pad shows the labels under the choice's title
    Reset();
    m_reader.PresentCard(CardKind::ChoiceA);
    PosRequest request;
    request.signKbn = 'N';
    ASSERT_EQ(Run(request.Text()).ok, 1);
    EXPECT_EQ(PadSim().selection.count, "02");
    // Each label is padded to 16 characters, and the count "02" matches the two labels.
    EXPECT_EQ(PadSim().selection.Items(), (std::vector<std::string>{Pad("QX CREDIT", 16), Pad("QX CHECK", 16)}));
}

// The roads that end refused: the record the POS gets, what reached the server and the devices.
TEST_F(AuthCreditClsTest, RefusedRoads)
{
    // A refused road carries the record the POS must get, the codes of any telegrams that still
    // reached the server, and the device frames up to the refusal.
    struct Road
    {
        const char* name;
        std::function<void(AuthCreditClsTest&, PosRequest&)> setup;
        std::string record;
        std::vector<std::string> codesSent; // telegram codes the server received
        Names reader;
        Names pad;
        std::unique_ptr<WhenReady> (*driver)() = nullptr;
    };
    // The record for a request shorter than its layout, used after the loop.
    const std::string noRequestRecord = Record("8202", "신용 요청 전문 길이 오류"_cp.str());
    const Road roads[] = {
        {"app card data too short",
         [](AuthCreditClsTest& f, PosRequest&) {
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) {
                 // A code entry of 'Q' with 10 characters of card data is refused before anything
                 // is sent.
                 p.card.codeEntry = 'Q';
                 p.card.codeCardLength = 10;
             });
             f.m_reader.PresentCard(CardKind::Code);
         },
         Record("8204", "암호화 카드 정보 데이터 오류"_cp.str()), {}, kStripeReader, {}},
        {"app card code not 21",
         [](AuthCreditClsTest& f, PosRequest&) {
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) {
                 // Entry 'B' with a stated length of 20 is refused with its own message.
                 p.card.codeEntry = 'B';
                 p.card.codeStatedLength = 20;
             });
             f.m_reader.PresentCard(CardKind::Code);
         },
         Record("8204", "App카드 바코드 데이터 오류"_cp.str()), {}, kStripeReader, {}},
        {"chip EMV data longer than the work field",
         [](AuthCreditClsTest& f, PosRequest&) {
             // EMV data of 4 + 1019 = 1023 characters. The refusal follows the first read, with no
             // after-processing.
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.card.emvData = "1021" + std::string(1019, 'E'); });
         },
         Record("8202", "리더기 IC카드 개시 응답 전문(EMV데이터) 체크 오류"_cp.str()), {}, kChipReaderOpen, {}},
        {"fallback read answered with a choice",
         [](AuthCreditClsTest& f, PosRequest&) {
             f.m_reader.PresentCard(CardKind::Fallback);
             // The fallback's second read is answered with this fixed frame instead of the
             // simulator's own reply. The refusal follows its "eot".
             f.m_reader.SetReply("cardadd", Fault(DeviceFault::Exact, qx::sim::MakeDeviceFrame("\xE0\x04\x02" "F\x1C\x1C")));
         },
         Record("8301", "리더기 IC카드 라벨/폴백 응답 처리 작업구분 오류"_cp.str()), {},
         {"init", "cardstart", "cardadd", "eot"}, {}},
        {"PIN needed without a pad",
         [](AuthCreditClsTest& f, PosRequest&) {
             // A UnionPay chip needs the PIN, and without a main pad the job stops after the read.
             SetSlot(2, SlotSetup{});
             f.m_reader.PresentCard(CardKind::UnionPay);
         },
         Record("9999", "핀거래 서명패드 미사용 거래중지"_cp.str()), {}, kChipReaderOpen, {}},
        {"pad silent, customer stops",
         [](AuthCreditClsTest& f, PosRequest&) { f.m_pad.SetReply("init", Fault(DeviceFault::Silence)); },
         Record("8208", "패드 고장으로 사용자 선택 거래중지 처리"_cp.str()), {}, kChipReaderOpen, {"init", "init"},
         [] { return ClickConfirm(2); }},
        {"signature for a total beyond nine digits",
         [](AuthCreditClsTest&, PosRequest& r) {
             // The total is 999,999,999 + 1 + 500 = 1,000,000,500, ten digits, which the signature
             // request cannot carry.
             r.amount = "999999999";
             r.tax = "000000001";
         },
         Record("8202", "서명 요청 금액 오류"_cp.str()), {}, kChipReaderOpen, {}},
        {"held signature with a length that is not four digits",
         [](AuthCreditClsTest&, PosRequest& r) {
             r.signKbn = 'R';
             std::string held(kSignDataRecordSize, '\0');
             // "12a4" is not four digits. The record is refused before anything goes to the
             // server.
             Put(held, 0, "Y" "HELD-PRODUCT-016" "12a4");
             std::memcpy(SignDataRecord, held.data(), held.size());
         },
         Record("8202", "패드 응답 데이터 서명 길이 오류"_cp.str()), {}, kChipReaderOpen, {}},
        {"held signature longer than 1536",
         [](AuthCreditClsTest&, PosRequest& r) {
             r.signKbn = 'R';
             // Filled with 'S' so the record has data beyond the stated length 1537.
             std::string held(kSignDataRecordSize, 'S');
             Put(held, 0, "Y" "HELD-PRODUCT-016" "1537");
             std::memcpy(SignDataRecord, held.data(), held.size());
         },
         Record("8202", "패드 응답 데이터 서명 길이 오류"_cp.str()), {}, kChipReaderOpen, {}},
        {"deadline reached: no approval sent",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             // Five seconds after the fixed clock. The job stops after the read and no telegram
             // goes out.
             f.m_deadline = "20250102030410";
         },
         Record("8107", "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp.str()), {}, kChipReaderOpen, {}},
        {"server refusal",
         [](AuthCreditClsTest& f, PosRequest& r) {
             r.signKbn = 'N';
             // The server's reply code and message become the POS record, and "1010" is the only
             // telegram sent.
             f.m_fep.SetAnswer("1010", Body(CreditAnswer("1010", "7001")));
         },
         Record("7001", "한도초과"_cp.str()), {"1010"}, kChipReaderOpen, {}},
        {"opening refused",
         [](AuthCreditClsTest& f, PosRequest&) {
             // With the terminal unregistered, the job opens first. A refused opening stops it
             // before any device is asked.
             BlankPosInfoTable();
             f.m_fep.SetAnswer("8072", Body(OpenTrAnswer("7001", "NEWNUMBER0000001")));
         },
         Record("8211", "[부정취소 방지] 해당 TID의 POS 고유번호 응답 실패"_cp.str()), {"8072"}, {}, {}},
        {"easy-pay hand-over without a share",
         [](AuthCreditClsTest&, PosRequest& r) { r.wcc = '!'; },
         Record("8204", "통합간편결제 버퍼 NULL Error"_cp.str()), {}, {}, {}},
        {"easy-pay share not marked C",
         [](AuthCreditClsTest&, PosRequest& r) {
             r.wcc = '!';
             // A share of blanks with '!' first is present but not marked C, so it is refused with
             // a different message than the null share.
             std::memset(EasyPayShareData, ' ', kEasyPayShareDataSize);
             EasyPayShareData[0] = '!';
         },
         Record("8204", "통합간편결제 공유 데이터 Error"_cp.str()), {}, {}, {}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Reset();
        PosRequest request;
        road.setup(*this, request);
        std::unique_ptr<WhenReady> driver = road.driver ? road.driver() : nullptr;
        // The null share is chosen from the road's name, so the name must keep "without a share".
        const bool noShare = std::string(road.name).find("without a share") != std::string::npos;
        Outcome o = Run(request.Text(), noShare ? nullptr : EasyPayShareData);
        TakeFrames(o, road.reader, road.pad);
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.answer, road.record);
        std::vector<std::string> codes;
        for (const std::string& t : o.telegrams)
            codes.push_back(t.substr(0, 4));
        EXPECT_EQ(codes, road.codesSent);
        EXPECT_EQ(o.reader, road.reader);
        EXPECT_EQ(o.pad, road.pad);
        if (driver) {
            EXPECT_TRUE(driver->Done());
        }
    }
    // a request shorter than its layout is refused before anything is asked
    Reset();
    // 516 characters of the default request, shorter than its layout. No telegram goes out and the
    // reader gets no frame.
    const std::string shortRequest = PosRequest{}.Text().substr(0, 516);
    Outcome o = Run(shortRequest);
    TakeFrames(o, {}, {});
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.answer, noRequestRecord);
    EXPECT_TRUE(o.telegrams.empty());
    EXPECT_TRUE(o.reader.empty());
}

// An unregistered terminal is opened first: the number the server gives goes into the approval
// at 333 and into the registered-POS table.
TEST_F(AuthCreditClsTest, OpeningRegistersTheTerminal)
{
    Reset();
    BlankPosInfoTable();
    // The opening answer's number must reach both the approval telegram and the POS table.
    m_fep.SetAnswer("8072", Body(OpenTrAnswer("0000", "NEWNUMBER0000001")));
    PosRequest request;
    request.signKbn = 'N';
    const Outcome o = Run(request.Text());
    ASSERT_EQ(o.ok, 1) << o.answer;
    // The opening telegram 8072 comes first, then the approval.
    ASSERT_EQ(o.telegrams.size(), 2u);
    EXPECT_EQ(o.telegrams[0].substr(0, 4), "8072");
    Telegram expected = ChipTelegram(Reader());
    expected.uniqueNo = "QXTEST000124";
    expected.posNo = "NEWNUMBER0000001";
    EXPECT_EQ(o.telegrams[1], expected.Text(request));
    // Sixteen characters plus a terminating zero.
    char number[17] = {};
    EXPECT_GE(FindPosInfoByTid(kTid.c_str(), number), 0);
    EXPECT_EQ(std::string(number, 16), "NEWNUMBER0000001");
}

// The easy-pay hand-over: a share record written from a card answer gives the telegram of
// reading that card.
TEST_F(AuthCreditClsTest, ShareRecordGivesTheTelegramOfItsCard)
{
    Reset();
    PosRequest request;
    request.signKbn = 'N';
    // A normal chip read gives the reference telegram the share must reproduce.
    const Outcome read = Run(request.Text());
    ASSERT_EQ(read.ok, 1) << read.answer;

    // Reset again so the second run starts from the same counters and cleared frames.
    Reset();
    // the easy payment's writer, given the card answer the reader's layout gives
    std::memset(EasyPayShareData, ' ', kEasyPayShareDataSize);
    // The share is written from the card answer of the current card, naming slot 1, whose reader
    // later gets the after-processing.
    ASSERT_TRUE(WriteEasyPayShareCard(EasyPayShareData, CardAnswer(Reader(), 'I', Reader().card.flags, true), 1,
                                      kSwVersion, kSerialNo));
    request.wcc = '!';
    Outcome shared = Run(request.Text());
    const Names afterOnly{"emvafter", "eot", "init"};
    TakeFrames(shared, afterOnly, {});
    ASSERT_EQ(shared.ok, 1) << shared.answer;
    ASSERT_EQ(shared.telegrams.size(), 1u);
    // Equal telegrams show the share gives the same card fields a card read gives.
    EXPECT_EQ(shared.telegrams[0], read.telegrams[0]);
    // no card read: only the after-processing on the slot the share names
    EXPECT_EQ(shared.reader, afterOnly);
}

// An approved answer longer than the owner's buffer reaches the POS cut, not refused.
TEST_F(AuthCreditClsTest, LongApprovalIsCutToTheOwnersBuffer)
{
    Reset();
    std::string longAnswer = CreditAnswer("1010");
    // The final carriage return becomes a blank, and 1000 'L' plus a new carriage return follow.
    // That makes 2116 characters, more than the owner's buffer.
    longAnswer.back() = ' ';
    longAnswer += std::string(1000, 'L') + "\r";
    m_fep.SetAnswer("1010", Body(longAnswer));
    PosRequest request;
    request.signKbn = 'N';
    const Outcome o = Run(request.Text());
    ASSERT_EQ(o.ok, 1) << o.answer;
    // The POS gets the first kJobAnswerSize characters of the masked answer, and the result is
    // still approved.
    EXPECT_EQ(o.answer, PosAnswerOf(longAnswer).substr(0, kJobAnswerSize));
}

// No log line carries the card number, the PIN block or signature bytes.
TEST_F(AuthCreditClsTest, LogCarriesNoSecret)
{
    Reset();
    m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.card.unionPayCvm = '3'; }); // PIN and signature
    m_reader.PresentCard(CardKind::UnionPay);
    PosRequest request;
    const Outcome o = Run(request.Text());
    ASSERT_EQ(o.ok, 1) << o.answer;
    ASSERT_EQ(o.telegrams.size(), 1u);
    // The 16 characters after the PIN answer's "01", which must not appear in the log.
    const std::string pinBlock = o.telegrams[0].substr(283, 16);
    // The signature must reach the server, so its absence from the log says something.
    EXPECT_NE(o.telegrams[0].find(PadSim().signData), std::string::npos) << "the signature was sent";

    const std::string log = TodayLog();
    ASSERT_FALSE(log.empty());
    // The class name shows the file holds this job's lines, so the absent secrets are not just a
    // wrong file.
    EXPECT_NE(log.find("CAuthCreditCls"), std::string::npos);
    EXPECT_EQ(log.find(kCardNumber), std::string::npos);
    EXPECT_EQ(log.find(pinBlock), std::string::npos);
    const std::string& sign = PadSim().signData;
    // Checks one 32-byte slice of the signature from offset 100. On failure the message prints 160
    // characters from the start of the log line that holds it.
    EXPECT_EQ(log.find(sign.substr(100, 32)), std::string::npos)
        << log.substr(log.rfind('\n', log.find(sign.substr(100, 32))) + 1, 160);
    char hex[80];
    // Sixteen bytes give 32 hex characters, so the signature must not be logged in hex either.
    GFBinToHex(hex, sizeof hex, sign.data() + 100, 16);
    EXPECT_EQ(log.find(std::string(hex, 32)), std::string::npos);
    // The UnionPay conversion's log line must still be written, so lines are logged without their
    // secrets rather than left out.
    EXPECT_NE(log.find("신용승인 -> 해외 은련승인 변환 완료"_cp.str()), std::string::npos);
}
