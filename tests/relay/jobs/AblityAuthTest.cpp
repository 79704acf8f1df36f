// The device-function job inside the process: the simulated sign pad, IC reader with QR, kiosk
// reader and a silent device on pseudo-terminals, the job created through the job factory and
// started as the main window starts it (origin 2). Each road checks the result message, the job
// code, the POS's answer (from the answer layouts below) and the frames the devices received.
#include "relay/jobs/AblityAuth.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/MessageConfirmDlg.h"
#include "relay/devices/PadCustInfoDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/JobRegistry.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXButton.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/DeviceSim.h"
#include "tools/sim/KioskProfile.h"

#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace jobtest;
using qx::sim::CardKind;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::KioskCard;
using qx::sim::KioskProfile;
using qx::sim::KioskSlot;
using qx::sim::PadProfile;
using qx::sim::ReaderProfile;

namespace {

// Port numbers of the simulated devices. SetUp starts each simulator on its number, and slot
// setups name these same numbers to point a slot at a device. kComNothing has no simulator: SetUp
// makes its device path a link to a path that does not exist.
constexpr int kComPad = 51;
constexpr int kComReader = 52;
constexpr int kComKiosk = 53;
constexpr int kComSilent = 54;
constexpr int kComNothing = 55;

// POS requests from their layouts.
std::string PcRequest(const std::string& amount, const std::string& dispMsg)
{
    // PC request: "PC", the amount as given (nine digits in every use here), DISPMSG padded to 16,
    // then CR.
    return "PC" + amount + Pad(dispMsg, 16) + "\r";
}

// PS request: the amount, then exactly four 16-wide lines. Missing lines go out as blank fields
// and entries past the fourth are dropped, so PsRequest(amount, {}) still carries four blank
// lines.
std::string PsRequest(const std::string& amount, const std::vector<std::string>& lines)
{
    std::string r = "PS" + amount;
    for (size_t i = 0; i < 4; ++i)
        r += Pad(i < lines.size() ? lines[i] : "", 16);
    return r + "\r";
}

std::string PpRequest(const std::string& ctime)
{
    // PP request: CTIME in 2, the fixed question in 64, three blank 64-wide lines, a blank 16,
    // then CR; the question text does not change with CTIME.
    return "PP" + Pad(ctime, 2) + Pad("영수증을 출력할까요?"_cp.str(), 64) + Pad("", 64 * 3) + Pad("", 16) + "\r";
}

std::string QcRequest(const std::string& amount)
{
    return "QC" + amount + Pad("", 32) + "\r";
}

// LC request shared by every LC road; its digits match the fixed clock set in SetUp.
const std::string kLcRequest = "LC250102030405" + Pad("", 48) + "\r";

// Answers from their layouts.
std::string CustAnswer(const std::string& number)
{
    // Customer answer: the number's length in two digits, the number padded to 49, then CR. For
    // example, "123456" gives "06", the six digits, 43 fill characters and CR.
    char length[4];
    std::snprintf(length, sizeof length, "%02zu", number.size());
    return length + Pad(number, 49) + "\r";
}

std::string SignAnswer(const std::string& product, const std::string& data)
{
    // Signature answer: product in 16, data length in four digits, data padded to 1536, then CR,
    // 1557 bytes in all, the size the on-screen road checks.
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", data.size());
    return Pad(product, 16) + length + Pad(data, 1536) + "\r";
}

std::string PrintAnswer(char choice)
{
    // Print answer: the choice character ('P' or 'N' in the roads), 16 blanks, then CR.
    return std::string(1, choice) + Pad("", 16) + "\r";
}

std::string QrAnswer(char wcc, const std::string& code)
{
    // QR answer: the entry character, the code length in four digits, the code padded to 1020, 16
    // blanks, then CR.
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", code.size());
    return std::string(1, wcc) + length + Pad(code, 1020) + Pad("", 16) + "\r";
}

// One 61-byte entry of the device list.
std::string DevEntry(char mark, int port, const std::string& info, const std::string& state)
{
    // Entry layout: mark, two-digit port, 46 info characters, state padded to 12, so 1+2+46+12 =
    // 61. The info is built from characters 0–15, 16–25, 26–35 and 39–48 of the reader's info
    // record, skipping 36–38; with no info the 46 are blank.
    char number[4];
    std::snprintf(number, sizeof number, "%02d", port);
    std::string e = std::string(1, mark) + number;
    if (info.empty())
        e += Pad("", 46);
    else
        e += info.substr(0, 16) + info.substr(16, 10) + info.substr(26, 10) + info.substr(39, 10);
    return e + Pad(state, 12);
}

// Device list: status character, entry count in two digits, the entries, all padded to 1024, then
// CR. With no entries it is the status, "00" and fill.
std::string DevList(char status, const std::vector<std::string>& entries)
{
    char count[4];
    std::snprintf(count, sizeof count, "%02zu", entries.size());
    std::string a = std::string(1, status) + count;
    for (const std::string& e : entries)
        a += e;
    return Pad(a, 1024) + "\r";
}

using Script = std::function<std::unique_ptr<WhenReady>()>;

// The customer keys the number on the dialog's keypad and confirms.
Script KeyOnKeypad(const std::string& digits)
{
    // A Script builds its watcher only when called. Run calls it before posting the start message,
    // so the watcher exists before the dialog can appear. The first lambda says when the keypad
    // dialog is up and running; the second acts on it.
    return [digits] {
        return std::make_unique<WhenReady>(
            [] {
                auto* dlg = FindTopLevel<CPadCustInfoDlg>();
                return dlg && dlg->Running();
            },
            [digits] {
                auto* dlg = FindTopLevel<CPadCustInfoDlg>();
                // Each digit character picks its key by subtracting '0', so `digits` must hold
                // only '0' to '9'.
                for (char c : digits)
                    dlg->DigitKey(c - '0')->click();
                dlg->OkButton()->click();
            });
    };
}

// The cashier presses a button of the question; its countdown is kept in `countdown`.
Script PressConfirm(int button, int* countdown)
{
    return [button, countdown] {
        return std::make_unique<WhenReady>([] { return FindTopLevel<CMessageConfirmDlg>() != nullptr; },
                                           [button, countdown] {
                                               auto* dlg = FindTopLevel<CMessageConfirmDlg>();
                                               *countdown = dlg->m_nTimeLimit;
                                               dlg->Button(button)->click();
                                           });
    };
}

// A stroke across the drawing area and nothing else: the screen takes it by itself.
Script SignOnScreen()
{
    return [] {
        return std::make_unique<WhenReady>(
            [] {
                auto* dlg = FindTopLevel<CSignScreenDlg>();
                // Waits until the screen is taking input; after the stroke no button is pressed.
                return dlg && dlg->IsTaking();
            },
            [] { StrokeAcross(FindTopLevel<CSignScreenDlg>()->DrawingArea()); });
    };
}

// The request names of the frames a device received.
Names FrameNames(const DeviceSim& sim, const qx::sim::DeviceProfile& profile)
{
    // Only a frame with its start flag and at least 5 bytes is named. The name comes from the
    // bytes between the first 3 and the last 2. Anything else is recorded as "junk", so it shows
    // up as a mismatch against the road's expected names.
    Names names;
    for (const auto& f : sim.Received())
        names.push_back(f.stx && f.bytes.size() >= 5 ? profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5))
                                                      : "junk");
    return names;
}

std::string FrameOf(const DeviceSim& sim, const qx::sim::DeviceProfile& profile, const std::string& name)
{
    // Returns the first frame with that name, or an empty string. With an empty string every part
    // searched for in DeviceRequests is reported missing.
    for (const auto& f : sim.Received())
        if (f.stx && f.bytes.size() >= 5 && profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) == name)
            return f.bytes;
    return {};
}

class AblityAuthTest : public ::testing::Test
{
public:
    // The time scale is set through the environment (overwriting any value) before any dialog
    // reads it, and the clock is fixed so that time fields in requests and frames are predictable.
    void SetUp() override
    {
        // the dialogs' time limits and polls stay generous on a loaded machine
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        SetLogThreshold(50);
        EnvRegConfig.KEY_EVNET = 0;
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        // Pad keys are provisioned and slots cleared before the simulators start, so no leftover
        // slot points at a port.
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        ClearDeviceSlots();
        ASSERT_TRUE(m_pad.Start(kComPad));
        ASSERT_TRUE(m_reader.Start(kComReader));
        ASSERT_TRUE(m_kiosk.Start(kComKiosk));
        ASSERT_TRUE(m_silent.Start(kComSilent));
        // QX_DEVICES names the directory of the device paths. The COM55 entry is removed first so
        // create_symlink cannot fail on one left behind, then linked to nothing so opening that
        // port fails.
        const char* devices = std::getenv("QX_DEVICES");
        ASSERT_NE(devices, nullptr);
        m_nothing = std::string(devices) + "/COM" + std::to_string(kComNothing);
        std::filesystem::remove(m_nothing);
        std::filesystem::create_symlink("/nonexistent/tty-gone", m_nothing);
        // Lets CreateJobWindow build the AblityAuth job; TearDown empties the factory again.
        RegisterJobClasses();
    }

    void TearDown() override
    {
        // Undoes SetUp: simulators stopped, the dangling link removed, slots, clock, job factory
        // and sign record reset, so the next test starts from the same state.
        m_pad.Stop();
        m_reader.Stop();
        m_kiosk.Stop();
        m_silent.Stop();
        std::filesystem::remove(m_nothing);
        ClearDeviceSlots();
        qx::ResetClock();
        SetJobFactory({});
        ClearSignDataRecord();
    }

    // Called before every road, because one test body runs many roads on the same fixture. It
    // clears scripted replies and received frames, restores the default device behaviour, keeps
    // the silent device from answering init and empties slots 1 to 3.
    void Reset()
    {
        for (DeviceSim* sim : {&m_pad, &m_reader, &m_kiosk, &m_silent}) {
            sim->ClearReplies();
            sim->ClearReceived();
        }
        m_pad.EditProfile<PadProfile>([](PadProfile& p) {
            // The pad answers at once with customer number "123456" and print answer "Y"; roads
            // that need another answer edit the profile after Reset.
            p.customerDelayMs = 0;
            p.text = "123456";
            p.print = "Y";
        });
        m_reader.EditProfile<ReaderProfile>([](ReaderProfile& r) {
            r.SetCapability("I0Q0CE");
            r.card = ReaderProfile().card;
            r.card.kind = CardKind::Code;
            r.card.codeEntry = 'Q';
            r.card.codeText = "QX-QRCODE-0000000001";
            r.card.codeStatedLength = -1;
            r.cardIn = true;
        });
        m_kiosk.EditProfile<KioskProfile>([](KioskProfile& k) {
            k.SetCard(KioskCard::Chip);
            k.SetSlot(KioskSlot::Inserted);
        });
        // Its init goes unanswered, which the LC road expects to see reported as a device with no
        // answer.
        m_silent.SetReply("init", DeviceReply{.fault = DeviceFault::Silence});
        // Roads without a setup (keypad, screen, LC with no slot) depend on every slot being empty
        // here.
        for (int slot = 1; slot <= 3; ++slot)
            SetSlot(slot, SlotSetup{});
        ClearSignDataRecord();
    }

    // Configurations.
    void PadOnly() { SetSlot(1, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"}); }
    // Reader in slot 1 and pad in slot 2 as the main pad; the QC and PS roads use this.
    void ReaderWithQrAndPad()
    {
        SetSlot(1, SlotSetup{.Port = kComReader, .Letters = "I0Q0C00"});
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
    }
    // The RC roads show that the kiosk reader is found only in slot 1: placed in slot 2, the job
    // answers 8300.
    void KioskFirst() { SetSlot(1, SlotSetup{.Port = kComKiosk, .Letters = "I000C0K"}); }

    // What one run left behind: every result posted to the owner, the answer buffer read back and
    // the frame names each simulator received.
    struct Outcome
    {
        std::vector<RecordingOwner::Result> results;
        std::string answer;
        Names pad, reader, kiosk, silent;
    };

    // Runs the job as the main window starts it: it is created with m_owner as owner, handed the
    // request and answer buffer, and given kind and origin. It then pumps until the first result
    // arrives, within the 40000 limit passed to PumpUntil.
    Outcome Run(int kind, const std::string& request, const Script& script = nullptr)
    {
        std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::AblityAuth, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        // On failed creation an empty Outcome comes back, and the caller's check for exactly one
        // result stops the test.
        if (!job)
            return {};
        HandOver(*job, m_request, request, m_answer, "");
        job->m_pDeadline = nullptr; // the device functions have no deadline
        job->m_nKind = kind;
        job->m_nOrigin = kJobOriginAblity;
        // Built before the start message is posted and kept alive until Run returns, so the
        // watcher is in place when the dialog opens.
        std::unique_ptr<WhenReady> ui = script ? script() : nullptr;
        m_owner.m_results.clear();
        job->PostMessage(WM_DLG_JOB_START, 0, 0);
        EXPECT_TRUE(qx::test::PumpUntil([&] { return !m_owner.m_results.empty(); }, 40000));
        // a second result would come behind the first
        qx::test::PumpFor(50);
        Outcome o;
        o.results = m_owner.m_results;
        // Read while the job still exists; frame names are taken after it is destroyed, so
        // whatever its destruction sends to the devices is counted too.
        o.answer = AnswerOf(*job, m_answer);
        job.reset();
        o.pad = FrameNames(m_pad, m_pad.Profile<PadProfile>());
        o.reader = FrameNames(m_reader, m_reader.Profile<ReaderProfile>());
        o.kiosk = FrameNames(m_kiosk, m_kiosk.Profile<KioskProfile>());
        o.silent = FrameNames(m_silent, m_silent.Profile<ReaderProfile>());
        return o;
    }

    DeviceSim m_pad{std::make_unique<PadProfile>()};
    DeviceSim m_reader{std::make_unique<ReaderProfile>()};
    DeviceSim m_kiosk{std::make_unique<KioskProfile>()};
    // A reader profile whose init reply Reset replaces with silence.
    DeviceSim m_silent{std::make_unique<ReaderProfile>()};
    std::string m_nothing;
    RecordingOwner m_owner;
    std::string m_request;
    // Handed to the job as its answer buffer; AnswerOf reads it back after the result.
    char m_answer[kJobAnswerSize];
};

// The text expected when a slot's port cannot be opened.
const std::string kNoDeviceText = "데몬 기능 명령 요청 시리얼 통신 연결 Error"_cp.str();

} // namespace

// Every kind against the simulators: the result message, the job code, the POS's answer and the
// frames the devices received.
TEST_F(AblityAuthTest, Kinds)
{
    // Shared with the PressConfirm scripts through a pointer and reset to -1 for each road, so
    // roads without a question expect -1.
    int countdown = -1;
    ReaderProfile qrReader;
    qrReader.SetCapability("I0Q0CE");
    // The info record of a reader with the same capability Reset gives m_reader; it builds the
    // expected LC entry.
    const std::string info = qrReader.infoRecord;
    // The pad's default signature answer, expected from both PS and SN on the pad.
    const std::string padSign = SignAnswer(PadProfile().signProduct, PadProfile::DefaultSignData());
    // 1019 characters: with the stated length 1500 the answer's length field gives 1020, and the
    // code field holds these 1019 characters plus one blank.
    const std::string longCode(1019, 'C');
    struct Road
    {
        const char* name;
        std::function<void(AblityAuthTest&)> setup;
        int kind;
        std::string request;
        Script script;
        // Expected job code and Ok flag of the single result.
        WPARAM code;
        LPARAM ok;
        std::string answer; // empty: checked by the road's own check
        Names pad, reader, kiosk, silent;
        int countdown = -1; // the question's countdown (PP)
    };
    // Frame names the pad receives for PC.
    const Names padText{"init", "text", "eot", "init"};
    const Road roads[] = {
        {"PC amount 0 on the pad", [](AblityAuthTest& f) { f.PadOnly(); }, 1, PcRequest("000000000", "MEMBER NO 100%d"),
         nullptr, 1050, 1, CustAnswer("123456"), padText, {}, {}, {}},
        {"PC amount 12000 on the pad", [](AblityAuthTest& f) { f.PadOnly(); }, 1,
         PcRequest("000012000", "%s%n POINT"), nullptr, 1050, 1, CustAnswer("123456"), padText, {}, {}, {}},
        {"PC on the keypad without a pad", nullptr, 1, PcRequest("000000000", "MEMBER"),
         KeyOnKeypad("01012345678"), 1050, 1, CustAnswer("01012345678"), {}, {}, {}, {}},
        {"RC with a card", [](AblityAuthTest& f) { f.KioskFirst(); }, 2, "RC\r", nullptr, 1051, 1, "0000", {}, {},
         {"status"}, {}},
        {"RC without a card: 0000 and a blank message",
         [](AblityAuthTest& f) {
             f.KioskFirst();
             // With no card, RC still answers "0000" with a blank message but reports Ok 0.
             f.m_kiosk.EditProfile<KioskProfile>([](KioskProfile& k) { k.SetCard(KioskCard::None); });
         },
         2, "RC\r", nullptr, 1051, 0, Record("0000", ""), {}, {}, {"status"}, {}},
        {"RC without a kiosk reader", [](AblityAuthTest& f) { f.ReaderWithQrAndPad(); }, 2, "RC\r", nullptr, 1051, 0,
         Record("8300", "키오스크 전용 리더기 시리얼 통신 Device 없음"_cp.str()), {}, {}, {}, {}},
        {"RC with the kiosk reader not first",
         [](AblityAuthTest&) {
             // The kiosk reader is configured but in slot 2, and it receives no frames.
             SetSlot(1, SlotSetup{.Port = kComReader, .Letters = "I000C00"});
             SetSlot(2, SlotSetup{.Port = kComKiosk, .Letters = "I000C0K"});
         },
         2, "RC\r", nullptr, 1051, 0, Record("8300", "키오스크 전용 리더기 시리얼 통신 Device 없음"_cp.str()), {}, {}, {},
         {}},
        {"RC with the kiosk reader's port gone",
         [](AblityAuthTest&) { SetSlot(1, SlotSetup{.Port = kComNothing, .Letters = "I000C0K"}); }, 2, "RC\r",
         nullptr, 1051, 0, Record("8300", kNoDeviceText), {}, {}, {}, {}},
        {"PS on the pad", [](AblityAuthTest& f) { f.ReaderWithQrAndPad(); }, 3,
         PsRequest("000050000", {"LINE ONE", "LINE TWO", "LINE THREE", "LINE FOUR"}), nullptr, 1052, 1, padSign,
         {"init", "sign", "transfer", "eot", "init"}, {}, {}, {}},
        {"PS on screen without a pad", nullptr, 3, PsRequest("000050000", {}), SignOnScreen(), 1052, 1, "", {}, {}, {},
         {}},
        {"SN on the pad answers as PS", [](AblityAuthTest& f) { f.PadOnly(); }, 4,
         "SN" + std::string("FIRST") + kFS + "SECOND" + kFS + "THIRD" + kFS + "FOURTH\r", nullptr, 1052, 1, padSign,
         {"init", "sign", "transfer", "eot", "init"}, {}, {}, {}},
        {"PP CTIME 00 on screen: 10 seconds, the print button", nullptr, 5, PpRequest("00"), PressConfirm(2, &countdown), 1053,
         1, PrintAnswer('P'), {}, {}, {}, {}, 10},
        {"PP CTIME blank: 10 seconds, the no-print button", nullptr, 5, PpRequest("  "), PressConfirm(1, &countdown), 1053, 1,
         PrintAnswer('N'), {}, {}, {}, {}, 10},
        {"PP CTIME 05: 5 seconds", nullptr, 5, PpRequest("05"), PressConfirm(2, &countdown), 1053, 1, PrintAnswer('P'),
         {}, {}, {}, {}, 5},
        {"PP on the pad: its P",
         [](AblityAuthTest& f) {
             f.PadOnly();
             // The pad's print answer becomes "P", so the 'P' in the answer comes from the pad and
             // not from Reset's "Y".
             f.m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.print = "P"; });
         },
         5, PpRequest("30"), nullptr, 1053, 1, PrintAnswer('P'), {"init", "print", "eot", "init"}, {}, {}, {}},
        {"QC on the QR pad", [](AblityAuthTest& f) { f.ReaderWithQrAndPad(); }, 6, QcRequest("000001000"), nullptr,
         1054, 1, QrAnswer('Q', "QX-QRCODE-0000000001"), {}, {"init", "cardstart", "eot", "init"}, {}, {}},
        {"QC whose length field says 1500: 1020 characters",
         [longCode](AblityAuthTest& f) {
             f.ReaderWithQrAndPad();
             f.m_reader.EditProfile<ReaderProfile>([longCode](ReaderProfile& r) {
                 r.card.codeText = longCode;
                 r.card.codeStatedLength = 1500;
             });
         },
         6, QcRequest("000000000"), nullptr, 1054, 1, QrAnswer('Q', longCode + " "), {},
         {"init", "cardstart", "eot", "init"}, {}, {}},
        {"QC without a QR pad", [](AblityAuthTest& f) { f.PadOnly(); }, 6, QcRequest("000000000"), nullptr, 1054, 0,
         Record("8300", "QR패드 시리얼 통신 Device 없음"_cp.str()), {}, {}, {}, {}},
        {"LC with no slot", nullptr, 7, kLcRequest, nullptr, 1055, 1, DevList('E', {}), {}, {}, {}, {}},
        {"LC: a silent device and a port linked to nothing, in slot order",
         [](AblityAuthTest&) {
             // Entries come in slot order: the reader marked 'S' with its info, the others marked
             // 'E' with blank info. The silent device receives only two inits.
             SetSlot(1, SlotSetup{.Port = kComReader, .Letters = "I0Q0C00"});
             SetSlot(2, SlotSetup{.Port = kComSilent, .Letters = "I000C00"});
             SetSlot(3, SlotSetup{.Port = kComNothing, .Letters = "000S000"});
         },
         7, kLcRequest, nullptr, 1055, 1,
         DevList('E', {DevEntry('S', kComReader, info, "정상동작"_cp.str()), DevEntry('E', kComSilent, "", "응답없음"_cp.str()),
                       DevEntry('E', kComNothing, "", "연결실패"_cp.str())}),
         {}, {"init", "info", "eot", "init"}, {}, {"init", "init"}},
        {"LC: the information run fails",
         [](AblityAuthTest& f) {
             // The info request is refused, so the entry's info is blank, the list status is 'S'
             // and the reader receives no eot.
             SetSlot(2, SlotSetup{.Port = kComReader, .Letters = "I000C00"});
             f.m_reader.SetReply("info", DeviceReply{.fault = DeviceFault::Nak});
         },
         7, kLcRequest, nullptr, 1055, 1, DevList('S', {DevEntry('S', kComReader, "", "정보없음"_cp.str())}), {},
         {"init", "info", "init"}, {}, {}},
        {"kind 0", [](AblityAuthTest& f) { f.PadOnly(); }, 0, "PC000000000" + Pad("", 16) + "\r", nullptr, 1055, 0,
         Record("8204", "데몬 기능 명령 요청 구분 오류"_cp.str()), {}, {}, {}, {}},
    };
    // Each road starts from Reset, then its own setup, then one run.
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Reset();
        countdown = -1;
        if (road.setup)
            road.setup(*this);
        const Outcome o = Run(road.kind, road.request, road.script);
        // Exactly one result; later checks would index past an empty list.
        ASSERT_EQ(o.results.size(), 1u);
        EXPECT_EQ(o.results[0].Msg, static_cast<UINT>(WM_JOB_CLASS_ABLITY_RES));
        EXPECT_EQ(o.results[0].JobCode, road.code);
        EXPECT_EQ(o.results[0].Ok, road.ok) << o.answer;
        // An empty expected answer selects the screen record check, because the signature data
        // drawn on screen cannot be predicted.
        if (!road.answer.empty()) {
            EXPECT_EQ(o.answer, road.answer);
        } else {
            // the screen's record: its product, the length of what it carries, the data, CR
            ASSERT_EQ(o.answer.size(), 1557u);
            EXPECT_EQ(o.answer.substr(0, 10), CSignScreenDlg::kProductField);
            // The length digits sit at 16 to 19 and the data starts at 20. The first blank at
            // 20+length means the data holds no blank and fill follows right after it.
            const int length = GFDigitsToInt(o.answer.data() + 16, 4);
            EXPECT_GT(length, 0);
            EXPECT_LE(length, 1536);
            EXPECT_EQ(o.answer.find_first_of(' ', 20), static_cast<size_t>(20 + length));
            EXPECT_EQ(o.answer.back(), '\r');
        }
        EXPECT_EQ(o.pad, road.pad);
        EXPECT_EQ(o.reader, road.reader);
        EXPECT_EQ(o.kiosk, road.kiosk);
        EXPECT_EQ(o.silent, road.silent);
        EXPECT_EQ(countdown, road.countdown);
    }
}

// What the pad and the reader are asked: the pad text of PC (DISPMSG as it stands, "%" included,
// the amount shown on the first line), the signature input's lines and the QR pad's reading mode.
TEST_F(AblityAuthTest, DeviceRequests)
{
    struct Row
    {
        const char* name;
        int kind;
        std::string request;
        const char* frame;
        std::vector<std::string> carried; // in this order in the frame's data
    };
    // The parts must appear in this order but not next to each other; each search starts after the
    // previous match.
    const Row rows[] = {
        {"PC amount 0", 1, PcRequest("000000000", "NO. 100%d%s"), "text",
         {"124", Pad("NO. 100%d%s", 16), Pad("식별정보 입력"_cp.str(), 16), Pad("개인정보 처리중"_cp.str(), 16),
          Pad("잠시 기다리세요"_cp.str(), 16), "02"}},
        {"PC amount 12000", 1, PcRequest("000012000", "%x POINT"), "text",
         {"124", Pad("12,000원"_cp.str(), 16), Pad("%x POINT", 16), Pad("개인정보 처리중"_cp.str(), 16)}},
        {"QC", 6, QcRequest("000001000"), "cardstart", {"35I0", "20250102030405", "000000001000", kFS + "IN   1  "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        // Every row uses this layout: PC goes to the pad, QC to the reader.
        ReaderWithQrAndPad();
        const Outcome o = Run(row.kind, row.request);
        ASSERT_EQ(o.results.size(), 1u);
        EXPECT_EQ(o.results[0].Ok, 1) << o.answer;
        // Kind 6 is QC and goes to the reader; the other kinds go to the pad.
        const DeviceSim& sim = row.kind == 6 ? m_reader : m_pad;
        const qx::sim::DeviceProfile& profile =
            row.kind == 6 ? static_cast<const qx::sim::DeviceProfile&>(m_reader.Profile<ReaderProfile>())
                          : static_cast<const qx::sim::DeviceProfile&>(m_pad.Profile<PadProfile>());
        const std::string frame = FrameOf(sim, profile, row.frame);
        size_t at = 0;
        for (const std::string& part : row.carried) {
            // A missing part leaves `at` where it was, so the remaining parts are still searched
            // and one miss does not hide the rest.
            const size_t found = frame.find(part, at);
            EXPECT_NE(found, std::string::npos) << "missing after " << at << ": " << part;
            if (found != std::string::npos)
                at = found + part.size();
        }
    }
}

// The signature inputs from their layout: PS by the amount and its four lines, SN by its texts
// between FS separators (a missing separator leaves its line blank, a text is cut at 64).
TEST_F(AblityAuthTest, SignInputs)
{
    // 70 characters overflow the 64-wide line, to show the cut.
    const std::string t70(70, 'T');
    struct Row
    {
        const char* name;
        std::string request;
        std::string mode;
        std::string amount;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"PS with an amount", PsRequest("000050000", {"A", "B", "C", "D"}), "0", "000050000", {"A", "B", "C", "D"}},
        {"PS amount 0", PsRequest("000000000", {"A"}), "1", "000000000", {"A", "", "", ""}},
        {"SN four texts", "SNone" + kFS + "two" + kFS + "three" + kFS + "four\r", "1", "000000000",
         {"one", "two", "three", "four"}},
        {"SN no text", "SN\r", "1", "000000000", {"", "", "", ""}},
        {"SN a missing FS", "SNone" + kFS + "two" + kFS + "three\r", "1", "000000000", {"one", "two", "", "three"}},
        {"SN no FS at all", "SNonly\r", "1", "000000000", {"", "", "", "only"}},
        {"SN 70 characters", "SN" + t70 + kFS + "x" + kFS + "y" + kFS + t70 + "\r", "1", "000000000",
         {t70.substr(0, 64), "x", "y", t70.substr(0, 64)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One byte beyond the input length and zeroed; only the returned n bytes are compared.
        char out[kAblitySignInputLen + 1] = {};
        // SN requests go to the free-text builder, all others to the PS builder.
        const bool free = row.request.compare(0, 2, "SN") == 0;
        const int n = free ? CAblityAuth::MakeSignFreeMsg(row.request.data(), static_cast<int>(row.request.size()), out)
                           : CAblityAuth::MakeSignReqMsg(row.request.data(), static_cast<int>(row.request.size()), out);
        std::string expected = row.mode + row.amount;
        for (const std::string& line : row.lines)
            expected += Pad(line, 64);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), expected);
    }
}

// The length fields state what the answer carries: a signature record announcing more than the
// field holds gives 1536, a customer number longer than its field 49.
TEST_F(AblityAuthTest, LengthFieldsStateWhatIsCarried)
{
    // 'Y', a 16-character product, then the stated length "1600", more than the 1536 the field
    // holds. The answer states 1536 and carries 1536 'D's.
    std::string record(kSignDataRecordSize, 'D');
    record.replace(0, 21, "YPRODUCT-FIELD-161600");
    char sign[kAblitySignAnswerLen] = {};
    ASSERT_EQ(CAblityAuth::SetAblitySignRes(record.data(), sign), kAblitySignAnswerLen);
    EXPECT_EQ(std::string(sign, sizeof sign), SignAnswer("PRODUCT-FIELD-16", std::string(1536, 'D')));

    // The stated length at 18 to 19 is 60, over the 49-wide field. The answer states 49 and
    // carries 49 'N's.
    std::string cust(118, 'N');
    cust.replace(18, 2, "60");
    char answer[kAblityCustAnswerLen] = {};
    ASSERT_EQ(CAblityAuth::SetAblityCustInfoRes(cust.data(), answer), kAblityCustAnswerLen);
    EXPECT_EQ(std::string(answer, sizeof answer), CustAnswer(std::string(49, 'N')));
}
