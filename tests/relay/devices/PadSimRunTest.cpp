// The sign-pad dialogs against the simulated sign pad on a pseudo-terminal, through the real
// serial port code: the request frames the pad read, from their layouts; the request dialog's
// answers, faults and time-outs; the PIN known answer; the pad answering the confirmation and the
// selection before the screen does.
#include "relay/devices/MessageConfirmDlg.h"
#include "relay/devices/MessageSelectDlg.h"
#include "relay/devices/PadAblity1TrDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/SerialProc.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using qx::devtest::Frame;
using qx::devtest::Hex;
using qx::devtest::Record;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::PadProfile;
using Names = std::vector<std::string>;

namespace {

constexpr int kCom = 51;
constexpr int kPadDevice = 1;
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kFs("\x1C", 1);

// Name of a frame the pad read: "init", "eot", or the request's command ("A4" ... "AA").
std::string PadFrameName(const std::string& f)
{
    if (f == kInit)
        return "init";
    if (f == kEot)
        return "eot";
    if (f.size() < 6 || f[0] != '\x02')
        return "junk";
    char name[3];
    std::snprintf(name, sizeof name, "%02X", static_cast<unsigned char>(f[3]));
    return name;
}

// A 64-byte input slot: 16 bytes the pad shows, then 48 it never gets.
std::string Slot(char c)
{
    return std::string(16, c) + std::string(48, '~');
}
std::string Shown(char c)
{
    return std::string(16, c);
}

// The request dialog's inputs, laid out as the callers build them.
std::string PinInput(std::string card)
{
    card.resize(19, ' ');
    return card + "02" + "06" + Slot('a') + Slot('b') + Slot('c') + Slot('d') + "03"; // 281
}
const std::string kPlainInput = std::string("1") + "06" + Slot('e') + Slot('f') + Slot('g') + Slot('h') + "PP";
const std::string kDisplayInput = std::string("MM") + Slot('i') + Slot('j') + Slot('k') + Slot('l');
const std::string kScoreInput = std::string("SCORE123") + Slot('m') + Slot('n') + Slot('o');
const std::string kReceiptInput = Slot('p') + Slot('q') + Slot('r') + Slot('s');
const std::string kCurrencyInput = std::string("KRW") + Slot('u') + Slot('v') + Slot('w');
// The item list: the count, the title slot, ten item slots "0..." to "9...".
std::string ChoiceInput(const std::string& count)
{
    std::string in = count + Slot('T');
    for (int i = 0; i < 10; ++i)
        in += Slot(static_cast<char>('0' + i));
    return in; // 706
}

// A4: card number, FS, "01", the stored key text, input 19-20 and 21-22, lines 1 to 4 each
// followed by FS, input 279-280.
std::string GoldenA4(const std::string& card)
{
    return Frame("\xA4" + card + kFs + "01" + qx::test::kPadEncWorkKey + "02" + "06" + Shown('a') + kFs + Shown('b') +
                 kFs + Shown('c') + kFs + Shown('d') + kFs + "03");
}

// The card of the ISO 9564-1 example; with PIN 1234 its format-0 block is 0412AC89ABCDEF67.
const std::string kIsoCard = "43219876543210987";
// 0412AC89ABCDEF67 DES-encrypted under the test working key (computed with the openssl command line).
constexpr char kIsoBlockUnderWorkKey[] = "9DB384506A373573";
const std::string kIsoPinAnswer = std::string("04") + "01" + kIsoBlockUnderWorkKey;

std::string Cleared(std::string head, size_t n)
{
    head.resize(n, '\0');
    return head;
}

// What the simulator is told before a run: replies by request name and a change of its profile.
struct PadSetup
{
    std::map<std::string, DeviceReply> replies;
    std::function<void(PadProfile&)> edit;
};

struct Result
{
    int ret = -1;
    std::string out;
    int answerDevice = -1;
    std::vector<std::string> frames; // what the pad read
    long long elapsedMs = 0;
};

// One simulated sign pad on COM51 of the test's devices folder and the host's port on it; every
// run gets a fresh pad and port, so no late answer of one run reaches the next.
class PadSimRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.2);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
    }
    void TearDown() override { StopPad(); }

    void StartPad(const PadSetup& setup)
    {
        StopPad();
        m_sim = std::make_unique<qx::sim::DeviceSim>(std::make_unique<PadProfile>());
        if (setup.edit)
            setup.edit(m_sim->Profile<PadProfile>());
        for (const auto& [name, reply] : setup.replies)
            m_sim->SetReply(name, reply);
        ASSERT_TRUE(m_sim->Start(kCom));
        ASSERT_EQ(m_port.Open(kCom, 38400), 1);
    }
    void StopPad()
    {
        m_port.Close();
        if (m_sim)
            m_sim->Stop();
        m_sim.reset();
    }

    // The frames the pad read once `count` have come (one too many shows).
    std::vector<std::string> PadFrames(size_t count)
    {
        m_sim->WaitForReceived(count, qx::test::kHangBoundMs);
        m_sim->WaitForReceived(count + 1, 150);
        std::vector<std::string> frames;
        for (const qx::sim::HostFrame& f : m_sim->Received())
            frames.push_back(f.bytes);
        return frames;
    }

    // A modal run of `dlg` (members set by `prepare` in the caller's order), then the pad's frames.
    template <class Dlg> Result RunOn(Dlg& dlg, const std::function<void(Dlg&, char*)>& prepare, size_t frames)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        dlg.m_pSerial[0] = &m_port;
        prepare(dlg, out);
        Result r;
        const auto t0 = std::chrono::steady_clock::now();
        r.ret = dlg.DoModal();
        r.elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        if (dlg.m_nOutLen >= 0 && dlg.m_nOutLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<size_t>(dlg.m_nOutLen));
        r.answerDevice = dlg.m_nAnswerDevice;
        r.frames = PadFrames(frames);
        return r;
    }

    // The request dialog: port, InitVar, input, output, kind, SetShowWindow, settings.
    Result RunRequest(int kind, const std::string& input, size_t frames, int s1 = 1, int s2 = 1, int s3 = 1)
    {
        return RunOn<CPadAblity1TrDlg>(
            m_request,
            [&](CPadAblity1TrDlg& dlg, char* out) {
                dlg.InitVar();
                dlg.m_pInData = input.data();
                dlg.m_nInLen = static_cast<int>(input.size());
                dlg.m_pOutData = out;
                dlg.m_nJobKind = kind;
                dlg.SetShowWindow(0);
                dlg.m_nSetting1 = s1;
                dlg.m_nSetting2 = s2;
                dlg.m_nSetting3 = s3;
            },
            frames);
    }

    CSerialProc m_port{kPadDevice};
    std::unique_ptr<qx::sim::DeviceSim> m_sim;
    CPadAblity1TrDlg m_request;
};

Names NamesOf(const std::vector<std::string>& frames)
{
    Names names;
    for (const std::string& f : frames)
        names.push_back(PadFrameName(f));
    return names;
}

} // namespace

// Every request as the pad read it, against its layout; the list request also item by item as the
// pad splits it (every item followed by FS, over max(9, n) slots).
TEST_F(PadSimRunTest, RequestFramesAsThePadReadThem)
{
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        std::string golden;
        int items = -1; // A9: the count
    };
    const auto golden9 = [](int n) {
        std::string d = "\xA9" + Shown('T') + (n < 10 ? "0" : "") + std::to_string(n);
        for (int i = 1; i <= std::max(9, n); ++i)
            d += (i <= n ? Shown(static_cast<char>('0' + i - 1)) : "") + kFs;
        return Frame(d);
    };
    // clang-format off
    const Row rows[] = {
        {"A4 16 digits and =", 1, PinInput("4321987654321098=2812"), GoldenA4("4321987654321098")},
        {"A4 16 digits and blanks", 1, PinInput("4321987654321098"), GoldenA4("4321987654321098")},
        {"A4 19 digits", 1, PinInput("4321987654321098765"), GoldenA4("4321987654321098765")},
        {"A3", 2, kPlainInput, Frame("\xA3" + std::string("1") + "06" + Shown('e') + kFs + Shown('f') + kFs +
                                     Shown('g') + kFs + Shown('h') + kFs + "PP")},
        {"A5", 3, kDisplayInput, Frame("\xA5" + Shown('i') + kFs + Shown('j') + kFs + Shown('k') + kFs + Shown('l') +
                                       kFs + "MM")},
        {"A6", 4, kScoreInput, Frame("\xA6" + std::string("SCORE123") + Shown('m') + kFs + Shown('n') + kFs +
                                     Shown('o'))},
        {"A8", 5, kReceiptInput, Frame("\xA8" + Shown('p') + kFs + Shown('q') + kFs + Shown('r') + kFs + Shown('s') +
                                       kFs)},
        {"A9 count 0", 6, ChoiceInput("00"), golden9(0), 0},
        {"A9 count 3", 6, ChoiceInput("03"), golden9(3), 3},
        {"A9 count 8", 6, ChoiceInput("08"), golden9(8), 8},
        {"A9 count 9", 6, ChoiceInput("09"), golden9(9), 9},
        {"A9 count 10", 6, ChoiceInput("10"), golden9(10), 10},
        {"AA", 7, kCurrencyInput, Frame("\xAA" + std::string("KRW") + Shown('u') + kFs + Shown('v') + kFs +
                                        Shown('w'))},
    };
    // clang-format on
    EXPECT_EQ(rows[6].golden.size(), 74u);
    EXPECT_EQ(rows[10].golden.size(), 173u + 4u);
    EXPECT_EQ(rows[11].golden.size(), 190u + 4u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartPad({.replies = {}, .edit = [](PadProfile& p) { p.customerDelayMs = 0; }});
        const Result r = RunRequest(row.kind, row.input, 4);
        EXPECT_EQ(r.ret, IDOK) << Hex(r.out);
        ASSERT_EQ(r.frames.size(), 4u) << qx::sim::FormatHostFrames(m_sim->Received());
        EXPECT_EQ(Hex(r.frames[1]), Hex(row.golden));
        if (row.items < 0)
            continue;
        qx::sim::PadSelection selection;
        ASSERT_TRUE(qx::sim::DecodePadSelection(r.frames[1], selection));
        EXPECT_EQ(selection.title, Shown('T'));
        EXPECT_EQ(selection.count, row.input.substr(0, 2));
        EXPECT_EQ(selection.itemSlots.size(), static_cast<size_t>(std::max(9, row.items)));
        std::vector<std::string> items;
        for (int i = 0; i < row.items; ++i)
            items.push_back(Shown(static_cast<char>('0' + i)));
        EXPECT_EQ(selection.Items(), items);
        EXPECT_TRUE(selection.unended.empty());
    }
}

// The request dialog against the pad: each kind's answer; the pad's own misanswers, refusals and
// faults at the initialisation and after the request; its silence; the pad as the card reader
// (settings 0/0/1). Then the output or record and the frames the pad read.
TEST_F(PadSimRunTest, RequestDialogAgainstThePad)
{
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        PadSetup pad;
        int ret;
        std::string out;
        Names frames;
        int s1 = 1, s2 = 1, s3 = 1;
        int atLeastMs = 0; // unscaled: the run ends no earlier
    };
    const std::string pinIn = PinInput(kIsoCard + "=2812");
    const std::string pinCheck = Record("8301", "패드 핀 암호화 응답 전문 체크 오류"_cp);
    const std::string lengthError = Record("8202", "패드 응답 데이터 길이 오류"_cp);
    const std::string initRefused = Record("8301", "패드 거래 거절(NAK/ESC) 종료 수신"_cp);
    const std::string refused = Record("8301", "거래 거절(ACK/NAK.EOT) 종료 수신"_cp);
    const Names done = {"init", "A4", "eot", "init"};
    const Names failed = {"init", "A4", "init"};
    const auto at = [](const char* name, DeviceReply reply) {
        return PadSetup{.replies = {{name, reply}}, .edit = {}};
    };
    const auto own = [](const char* name, const char* misanswer) {
        return PadSetup{.replies = {{name, {.fault = DeviceFault::Own, .own = misanswer}}}, .edit = {}};
    };
    const auto text = [](const char* digits) {
        return PadSetup{.replies = {}, .edit = [digits](PadProfile& p) { p.text = digits; }};
    };
    // clang-format off
    const Row rows[] = {
        {"PIN", 1, pinIn, {}, IDOK, kIsoPinAnswer, done},
        {"plain number", 2, kPlainInput, {}, IDOK, Cleared("06123456", 51), {"init", "A3", "eot", "init"}},
        {"plain number of one digit", 2, kPlainInput, text("7"), IDOK, Cleared("017 ", 51),
         {"init", "A3", "eot", "init"}},
        {"display", 3, kDisplayInput, {}, IDOK, "완료"_cp.str() + std::string(60, ' '), {"init", "A5", "eot", "init"}},
        {"score", 4, kScoreInput, {}, IDOK, "05", {"init", "A6", "eot", "init"}},
        {"receipt", 5, kReceiptInput, {}, IDOK, "Y", {"init", "A8", "eot", "init"}},
        {"choice", 6, ChoiceInput("03"), {}, IDOK, "01", {"init", "A9", "eot", "init"}},
        {"currency", 7, kCurrencyInput, {}, IDOK, "KRW", {"init", "AA", "eot", "init"}},
        // the pad's ACK asks for the request again; the customer goes on and answers once
        {"ACK first", 1, pinIn,
         {.replies = {{"pin", {.ackFirst = true}}}, .edit = [](PadProfile& p) { p.customerDelayMs = 1000; }}, IDOK,
         kIsoPinAnswer, {"init", "A4", "A4", "eot", "init"}},
        // the job kind chooses the parser: a display answer is no PIN
        {"wrong kind", 1, pinIn, own("pin", "wrongkind"), IDCANCEL, pinCheck, failed},
        {"count 50", 2, kPlainInput, own("text", "badcount"), IDCANCEL, lengthError, {"init", "A3", "init"}},
        {"count 00", 2, kPlainInput, own("text", "badcount=00"), IDCANCEL, lengthError, {"init", "A3", "init"}},
        {"count above the digits", 2, kPlainInput, own("text", "badcount=over"), IDCANCEL, lengthError,
         {"init", "A3", "init"}},
        {"short PIN answer", 1, pinIn, own("pin", "short"), IDCANCEL, pinCheck, failed},
        {"NAK at the initialisation", 1, pinIn, at("init", {.fault = DeviceFault::Nak}), IDCANCEL, initRefused,
         {"init", "init"}},
        {"ESC at the initialisation", 1, pinIn, at("init", {.fault = DeviceFault::Esc}), IDCANCEL, initRefused,
         {"init", "init"}},
        {"NAK after the request", 1, pinIn, at("pin", {.fault = DeviceFault::Nak}), IDCANCEL, refused, failed},
        {"ESC after the request", 1, pinIn, at("pin", {.fault = DeviceFault::Esc}), IDCANCEL, refused, failed},
        {"EOT after the request", 1, pinIn, at("pin", {.fault = DeviceFault::Eot}), IDCANCEL,
         Record("8301", "시리얼 응답 데이터 미 정의 오류"_cp), failed},
        {"bad LRC", 1, pinIn, at("pin", {.fault = DeviceFault::BadLrc}), IDCANCEL,
         Record("8301", "시리얼 응답 데이터 LRC 체크 오류"_cp), failed},
        {"silent initialisation", 1, pinIn, at("init", {.fault = DeviceFault::Silence}), IDCANCEL,
         Record("8302", "기능 요청 처리 TIME-OUT 오류"_cp), {"init", "init"}, 1, 1, 1, 3000},
        {"silence after the request", 1, pinIn, at("pin", {.fault = DeviceFault::Silence}), IDCANCEL,
         Record("8302", "기능 요청 전체 처리 TIME-OUT 오류"_cp), failed, 1, 1, 1, 31000},
        // the pad is also the card reader: no initialisations, the EOT still
        {"settings 0/0/1", 1, pinIn, {}, IDOK, kIsoPinAnswer, {"A4", "eot"}, 0, 0, 1},
        // refused before the request is written
        {"empty card number", 1, PinInput("=" + kIsoCard), {}, IDCANCEL,
         Record("8202", "패드 핀 암호화 요청 전문 Error"_cp), {"init", "init"}},
        {"count 11", 6, ChoiceInput("11"), {}, IDCANCEL, Record("8202", "패드 메시지 선택 요청 전문 Error"_cp),
         {"init", "init"}},
        {"count :0", 6, ChoiceInput(":0"), {}, IDCANCEL, Record("8202", "패드 메시지 선택 요청 전문 Error"_cp),
         {"init", "init"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartPad(row.pad);
        const Result r = RunRequest(row.kind, row.input, row.frames.size(), row.s1, row.s2, row.s3);
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        EXPECT_EQ(r.answerDevice, row.ret == IDOK ? kPadDevice : 0);
        EXPECT_EQ(NamesOf(r.frames), row.frames) << qx::sim::FormatHostFrames(m_sim->Received());
        // the window's timers may fire a little early
        EXPECT_GE(r.elapsedMs, qx::ScaledMs(row.atLeastMs) * 9 / 10);
    }
}

// The PIN known answer through the pad: the pad builds the ISO 9564-1 format-0 block of PIN 1234
// and the A4's card number 43219876543210987 under the working key it gets from the A4's key
// text; the answer's block is 0412AC89ABCDEF67 under the test working key.
TEST_F(PadSimRunTest, PinKnownAnswer)
{
    StartPad({.replies = {}, .edit = [](PadProfile& p) { p.pin = "1234"; }});
    const Result r = RunRequest(1, PinInput(kIsoCard + "=2812"), 4);
    ASSERT_EQ(r.ret, IDOK);
    EXPECT_EQ(r.out, std::string("0401") + kIsoBlockUnderWorkKey);
    ASSERT_EQ(r.frames.size(), 4u);
    EXPECT_EQ(Hex(r.frames[1]), Hex(GoldenA4(kIsoCard)));
}

// The confirmation with the pad attached: the pad reads the question's A8 (28 bytes of each line,
// where the request dialog's A8 carries 16) and the customer answers on the pad while the question
// stands on the screen; the pad's byte is the answer and the pad the answering device.
TEST_F(PadSimRunTest, ConfirmationThePadWins)
{
    StartPad({.replies = {}, .edit = [](PadProfile& p) { p.print = "P"; }});
    // line i: 28 letters the pad gets, then 12 only the screen shows
    std::string question(CMessageConfirmDlg::kInputLen, ' ');
    for (int line = 0; line < 4; ++line)
        question.replace(static_cast<size_t>(line) * 64, 40,
                         std::string(28, static_cast<char>('A' + line)) + "0123456789ab");
    question.replace(0, 26, "영수증을 출력하시겠습니까?"_cp.str());
    // STX, L = 118, A8, input bytes 0-27, 64-91, 128-155, 192-219 each followed by FS, ETX, LRC
    std::string a8("\x02\x00\x76\xA8", 4);
    for (int line = 0; line < 4; ++line)
        a8 += question.substr(static_cast<size_t>(line) * 64, 28) + kFs;
    a8 += '\x03';
    unsigned char lrc = 0;
    for (size_t i = 1; i < a8.size(); ++i)
        lrc ^= static_cast<unsigned char>(a8[i]);
    a8 += static_cast<char>(lrc);
    ASSERT_EQ(a8.size(), 122u);

    CMessageConfirmDlg confirm;
    const Result r = RunOn<CMessageConfirmDlg>(
        confirm,
        [&](CMessageConfirmDlg& dlg, char* out) {
            dlg.InitVar();
            dlg.m_pInData = question.data();
            dlg.m_nInLen = static_cast<int>(question.size());
            dlg.m_pOutData = out;
            dlg.m_nJobKind = 1;
            dlg.m_nTimeLimit = 30;
            dlg.m_strBtnCaption = "미출력|출력|"_cp.str();
            dlg.SetAnswerLetters("NP");
            dlg.SetShowFlag(1);
        },
        4);
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(r.out, "P");
    EXPECT_EQ(r.answerDevice, kPadDevice);
    ASSERT_EQ(NamesOf(r.frames), (Names{"init", "A8", "eot", "init"}));
    EXPECT_EQ(Hex(r.frames[1]), Hex(a8));
}

// The selection with the pad attached: the pad gets all five items (the screen shows three) and
// its B9 characters are the answer.
TEST_F(PadSimRunTest, SelectionB9Wins)
{
    StartPad({.replies = {}, .edit = [](PadProfile& p) { p.select = "05"; }});
    std::string list(706, ' ');
    list.replace(0, 2, "05");
    list.replace(2, 13, "카드 AID 선택"_cp.str());
    for (int i = 0; i < 5; ++i)
        list.replace(66 + 64 * static_cast<size_t>(i), 16, "APPLICATION-" + std::to_string(i + 1) + "...");
    CMessageSelectDlg select;
    const Result r = RunOn<CMessageSelectDlg>(
        select,
        [&](CMessageSelectDlg& dlg, char* out) {
            dlg.InitVar();
            dlg.m_pInData = list.data();
            dlg.m_nInLen = static_cast<int>(list.size());
            dlg.m_pOutData = out;
            dlg.m_nTimeLimit = 30;
            dlg.SetShowFlag(1);
        },
        4);
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(r.out, "05");
    EXPECT_EQ(r.answerDevice, kPadDevice);
    ASSERT_EQ(NamesOf(r.frames), (Names{"init", "A9", "eot", "init"}));
    qx::sim::PadSelection selection;
    ASSERT_TRUE(qx::sim::DecodePadSelection(r.frames[1], selection));
    EXPECT_EQ(selection.count, "05");
    std::vector<std::string> items;
    for (int i = 0; i < 5; ++i)
        items.push_back("APPLICATION-" + std::to_string(i + 1) + "...");
    EXPECT_EQ(selection.Items(), items);
}
