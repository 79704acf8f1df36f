// The sign-pad request dialog on an in-memory line: the request frame of every kind from its
// layout, the refusals before a request is written, the pad's answers and faults with the output
// or record and the host's frames, the user's exits, the screen of every class and the log.
#include "relay/devices/PadAblity1TrDlg.h"

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/DevPad.h"
#include "resources/ImageTable.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using qx::devtest::Frame;
using qx::devtest::Hex;
using qx::devtest::MemoryReader;
using qx::devtest::Record;
using qx::devtest::SplitFrames;
using Names = std::vector<std::string>;

namespace {

// Port number used both by the memory line lookup in Line() and by m_port.Open, so the dialog's
// port and the test's line are one device.
constexpr int kCom = 31;
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kNak("\x02\x00\x02\x15\x03\x14", 6);
const std::string kEsc("\x02\x00\x02\x1B\x03\x1A", 6);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
// Field separator byte; request frames put it between shown texts, and FrameSizes counts it.
const std::string kFs("\x1C", 1);

// Name of a host frame: "init", "eot", the request's command ("A4" ... "AA"), or "junk".
std::string PadFrameName(const std::string& f)
{
    // The two fixed host frames are matched whole before the generic rule, since they also start
    // with 0x02 and would otherwise be named by their fourth byte.
    if (f == kInit)
        return "init";
    if (f == kEot)
        return "eot";
    // Anything shorter than the six bytes of the smallest frame, or not starting with 0x02, is
    // named "junk".
    if (f.size() < 6 || f[0] != '\x02')
        return "junk";
    char name[3];
    // The fourth byte is the command; two hex digits and the terminator fit in three chars, so an
    // answer with 0xB4 there is named "B4" and an ACK frame "06".
    std::snprintf(name, sizeof name, "%02X", static_cast<unsigned char>(f[3]));
    return name;
}

Names NamesOf(const std::vector<std::string>& frames)
{
    Names names;
    for (const std::string& f : frames)
        names.push_back(PadFrameName(f));
    return names;
}

// A 64-byte input slot: its 16 shown bytes, then 48 the pad never gets.
std::string Slot(char c)
{
    // Request frames are built from Shown(), so a '~' in any written request would mean the dialog
    // sent part of the 48 hidden bytes.
    return std::string(16, c) + std::string(48, '~');
}
std::string Shown(char c)
{
    return std::string(16, c);
}
std::string Blanks(std::string s, size_t n)
{
    // Pads with blanks or cuts to n, so the card field is 19 wide whatever the card text's length.
    s.resize(n, ' ');
    return s;
}

// Inputs of the kinds, laid out as the callers build them.
std::string PinInput(const std::string& card)
{
    // 19 + 2 + 2 + 4 × 64 + 2 = 281 bytes; the two-digit fields before and after the slots reach
    // the request unchanged.
    return Blanks(card, 19) + "02" + "06" + Slot('a') + Slot('b') + Slot('c') + Slot('d') + "02"; // 281
}
std::string PlainInput()
{
    // 1 + 2 + 4 × 64 + 2 = 261 bytes.
    return std::string("1") + "06" + Slot('e') + Slot('f') + Slot('g') + Slot('h') + "PP"; // 261
}
std::string DisplayInput()
{
    return std::string("MM") + Slot('i') + Slot('j') + Slot('k') + Slot('l'); // 258
}
std::string ScoreInput()
{
    return std::string("SCORE123") + Slot('m') + Slot('n') + Slot('o'); // 200
}
std::string ReceiptInput()
{
    return Slot('p') + Slot('q') + Slot('r') + Slot('s'); // 256
}
std::string ChoiceInput(const std::string& count)
{
    // The count comes first, then a title slot and ten item slots: 2 + 11 × 64 = 706; all slots
    // are always present and only the count text varies.
    std::string in = count + Slot('T');
    for (int i = 0; i < 10; ++i)
        in += Slot(static_cast<char>('0' + i));
    return in; // 706
}
std::string CurrencyInput()
{
    return std::string("KRW") + Slot('u') + Slot('v') + Slot('w'); // 195
}

// The request frames from their layout tables.
std::string PinRequest(const std::string& card)
{
    // Takes the card already cut to its digits; the "01" and the key text come from the
    // provisioned fixture, not from the input.
    return Frame("\xA4" + card + kFs + "01" + qx::test::kPadEncWorkKey + "02" + "06" + Shown('a') + kFs + Shown('b') +
                 kFs + Shown('c') + kFs + Shown('d') + kFs + "02");
}
std::string ChoiceRequest(int n, int slotCount)
{
    // The count is two digits; each of slotCount positions gets a separator, with a shown item
    // only for the first n, so count 3 with 9 slots gives three items and six empty fields.
    std::string d = "\xA9" + Shown('T') + (n < 10 ? "0" : "") + std::to_string(n);
    for (int i = 1; i <= slotCount; ++i)
        d += (i <= n ? Shown(static_cast<char>('0' + i - 1)) : "") + kFs;
    return Frame(d);
}

std::string Answer(unsigned char cmd, const std::string& data)
{
    return Frame(std::string(1, static_cast<char>(cmd)) + data);
}
// 20 bytes: two-digit PIN length, "01", then 16 hex digits of block; the PIN rows expect exactly
// these as output.
const std::string kPinAnswerData = std::string("04") + "01" + "0123456789ABCDEF";

// Defaults describe a PIN job with a card ending in "=28", all three settings on, a 30 s limit and
// the port attached; tests change only what they need.
struct Spec
{
    int kind = 1;
    std::string input = PinInput("4321987654321098=28");
    int s1 = 1;
    int s2 = 1;
    int s3 = 1;
    int timeLimit = 30;
    bool port = true;
};

// -1 marks a value DoModal never set; out stays empty unless the dialog reports an output length
// within the buffer.
struct Result
{
    int ret = -1;
    int outLen = -1;
    std::string out;
};

// What the pad feeds in reply to one host frame (by name): pieces a few ms apart.
using Reply = std::function<std::vector<std::string>(const std::string& name, int nth)>;

// ACK to the initialisation; `answer` to the n-th request.
Reply Pad(std::function<std::vector<std::string>(int nth)> answer = {})
{
    // Requests are told apart by a two-character name starting with 'A'; an ACK frame ("06") or
    // the EOT gets nothing, and with no answer function the pad stays silent after acknowledging
    // the initialisation.
    return [answer](const std::string& name, int nth) -> std::vector<std::string> {
        if (name == "init")
            return {kAck};
        if (name.size() == 2 && name[0] == 'A' && answer)
            return answer(nth);
        return {};
    };
}
// The same answer to every request.
Reply PadAnswering(std::vector<std::string> pieces)
{
    // nth is ignored, so a repeated request gets the same pieces again.
    return Pad([pieces](int) { return pieces; });
}

class PadDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.1", 1);
        // The scale is read back because the timings rest on it: the 3 s answer wait takes about
        // 300 ms and the 31 s full wait about 3.1 s.
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.1);
        // Both globals are changed by tests and read by the dialog, so each test starts from 0 and
        // TearDown puts them back.
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        // Installs the memory factory before Open, so kCom becomes the memory line that Line()
        // returns.
        qx::test::UseMemorySerialPorts();
        ASSERT_EQ(m_port.Open(kCom, 38400), 1);
    }
    void TearDown() override
    {
        // The reader and the poll timer go first, while the line and dialog they refer to still
        // exist; the port closes and the factory is cleared afterwards.
        m_reader.reset();
        m_poll.reset();
        m_port.Close();
        qx::SetSerialPortFactory({});
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
    }

    static qx::test::MemorySerialDevice& Line() { return qx::test::MemorySerial(kCom); }
    std::vector<std::string> HostFrames() { return SplitFrames(Line().Written()); }
    Names HostNames() { return NamesOf(HostFrames()); }

    void Serve(const Reply& reply)
    {
        // Drops the previous reader and empties the written bytes and the port's queue, so
        // HostFrames and the dialog's input cover only the next run.
        m_reader.reset();
        Line().ClearWritten();
        m_port.m_Queue.Clear();
        // An empty reply leaves no reader: the pad is silent and never acknowledges.
        if (!reply)
            return;
        // Counts per frame name are shared across the reader's calls, so the second A4 of a run
        // gets nth 2.
        auto counts = std::make_shared<std::map<std::string, int>>();
        qx::test::MemorySerialDevice& line = Line();
        m_reader = std::make_unique<MemoryReader>(line, [counts, reply, &line](const std::string& frame) {
            const std::string name = PadFrameName(frame);
            const std::vector<std::string> pieces = reply(name, ++(*counts)[name]);
            for (size_t p = 0; p + 1 < pieces.size(); ++p) {
                line.Feed(pieces[p]);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return pieces.empty() ? std::string() : pieces.back();
        });
    }

    // The caller's order: port, InitVar, input, output, kind, SetShowWindow, settings, DoModal.
    Result Run(const Spec& spec)
    {
        char out[4096];
        // Bytes the dialog does not write stay '#', so a longer or shorter output shows in the
        // compared hex.
        std::memset(out, '#', sizeof out);
        // A null first port is the no-port case of SilenceAndNoPort.
        m_dlg.m_pSerial[0] = spec.port ? &m_port : nullptr;
        m_dlg.InitVar();
        m_dlg.m_pInData = spec.input.data();
        m_dlg.m_nInLen = static_cast<int>(spec.input.size());
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = spec.kind;
        m_dlg.SetShowWindow(0);
        m_dlg.m_nSetting1 = spec.s1;
        m_dlg.m_nSetting2 = spec.s2;
        m_dlg.m_nSetting3 = spec.s3;
        m_dlg.m_nTimeLimit = spec.timeLimit;
        Result r;
        r.ret = m_dlg.DoModal();
        r.outLen = m_dlg.m_nOutLen;
        // Copies only a length from 0 up to the 4096 bytes of the buffer.
        if (r.outLen >= 0 && r.outLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<size_t>(r.outLen));
        return r;
    }

    // Runs `action` once on the UI thread during the run, as soon as `ready` holds.
    void DuringRun(std::function<bool()> ready, std::function<void()> action)
    {
        // Kept in m_poll so the timer lives through DoModal; TearDown releases it.
        m_poll = qx::devtest::PollDuringRun(std::move(ready), std::move(action));
    }
    std::function<bool()> Requested(const std::string& name)
    {
        // True once any frame the host has written so far carries the name, e.g. "A4" after the
        // request.
        return [this, name] {
            const Names names = HostNames();
            return std::find(names.begin(), names.end(), name) != names.end();
        };
    }

    CSerialProc m_port{1};
    std::unique_ptr<MemoryReader> m_reader;
    std::unique_ptr<QTimer> m_poll;
    // One dialog object is reused by every Run of a test, as a caller keeps it.
    CPadAblity1TrDlg m_dlg;
};

std::string Cleared(const std::string& head, size_t n)
{
    // Pads with zero bytes to n: Cleared("0512345", 51) gives 7 characters and 44 zero bytes, the
    // plain-number output size.
    std::string s = head;
    s.resize(n, '\0');
    return s;
}

} // namespace

// Every kind's request frame from its layout, the pad's answer and the kind's output; the host
// writes the initialisation, the request, the EOT and the closing initialisation.
TEST_F(PadDlgTest, RequestFramesAndAnswersOfEveryKind)
{
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        std::string request;
        std::string answer;
        std::string out;
    };
    // The display kind returns this fixed text blanked to 64 bytes as its output, not the pad's
    // answer data.
    const std::string done = Blanks("완료"_cp.str(), 64);
    // clang-format off
    const Row rows[] = {
        {"A4 16 digits and =", 1, PinInput("4321987654321098=28"), PinRequest("4321987654321098"),
         Answer(0xB4, kPinAnswerData), kPinAnswerData},
        {"A4 16 digits and blanks", 1, PinInput("4321987654321098"), PinRequest("4321987654321098"),
         Answer(0xB4, kPinAnswerData + "XYZ"), kPinAnswerData},
        {"A4 19 digits", 1, PinInput("4321987654321098765"), PinRequest("4321987654321098765"),
         Answer(0xB4, kPinAnswerData), kPinAnswerData},
        {"A3", 2, PlainInput(), Frame("\xA3" + std::string("1") + "06" + Shown('e') + kFs + Shown('f') + kFs +
                                      Shown('g') + kFs + Shown('h') + kFs + "PP"),
         Answer(0xB3, "05" "12345" "   "), Cleared("0512345", 51)},
        {"A3 one digit", 2, PlainInput(), "", Answer(0xB3, "017"), Cleared("017 ", 51)},
        {"A3 49 digits", 2, PlainInput(), "", Answer(0xB3, "49" + std::string(49, '9')),
         Cleared("49" + std::string(49, '9'), 51)},
        {"A5", 3, DisplayInput(), Frame("\xA5" + Shown('i') + kFs + Shown('j') + kFs + Shown('k') + kFs + Shown('l') +
                                        kFs + "MM"),
         Answer(0xB5, "X"), done},
        {"A6", 4, ScoreInput(), Frame("\xA6" + std::string("SCORE123") + Shown('m') + kFs + Shown('n') + kFs +
                                      Shown('o')),
         Answer(0xB6, "05"), "05"},
        {"A8", 5, ReceiptInput(), Frame("\xA8" + Shown('p') + kFs + Shown('q') + kFs + Shown('r') + kFs + Shown('s') +
                                        kFs),
         Answer(0xB8, "Y"), "Y"},
        {"A9 count 0", 6, ChoiceInput("00"), ChoiceRequest(0, 9), Answer(0xB9, "00"), "00"},
        {"A9 count 3", 6, ChoiceInput("03"), ChoiceRequest(3, 9), Answer(0xB9, "02"), "02"},
        {"A9 count 8", 6, ChoiceInput("08"), ChoiceRequest(8, 9), Answer(0xB9, "08"), "08"},
        {"A9 count 9", 6, ChoiceInput("09"), ChoiceRequest(9, 9), Answer(0xB9, "09"), "09"},
        {"A9 count 10", 6, ChoiceInput("10"), ChoiceRequest(10, 10), Answer(0xB9, "10"), "10"},
        {"AA", 7, CurrencyInput(), Frame("\xAA" + std::string("KRW") + Shown('u') + kFs + Shown('v') + kFs + Shown('w')),
         Answer(0xBA, "USD"), "USD"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(PadAnswering({row.answer}));
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        // The 16-digit card with '=' and with blanks both give the 16-digit request; bytes past
        // the 20 of a PIN answer, like "XYZ", are dropped; the A3 answer "05" "12345" "   " gives
        // "0512345" and zero bytes to 51.
        const Result r = Run(spec);
        EXPECT_EQ(r.ret, IDOK);
        // Compared as hex so zero bytes and non-printing bytes show in a failure.
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        const std::vector<std::string> frames = HostFrames();
        const std::string request = "A" + PadFrameName(row.answer).substr(1); // B4 answers A4, ...
        EXPECT_EQ(NamesOf(frames), (Names{"init", request, "eot", "init"}));
        // Rows with no expected request skip the byte check; frames[1] is the request only when at
        // least two frames were written.
        if (!row.request.empty() && frames.size() >= 2) {
            EXPECT_EQ(Hex(frames[1]), Hex(row.request));
        }
    }
}

// The sizes the pad relies on: A8 is 74 bytes, A9 of 9 and 10 items 173 and 190 in its length field.
TEST_F(PadDlgTest, FrameSizes)
{
    // Command 1 + four shown texts 64 + four separators 4 = 69 data bytes, plus the five framing
    // bytes a one-byte ACK frame also has (6 bytes), gives 74.
    EXPECT_EQ(Frame("\xA8" + Shown('p') + kFs + Shown('q') + kFs + Shown('r') + kFs + Shown('s') + kFs).size(), 74u);
    struct Row
    {
        std::string count;
        int length;
    };
    // The length field is the data bytes plus one: count 03 gives command 1 + title 16 + count 2 +
    // three items 48 + nine separators 9 = 76, and the field reads 77.
    for (const Row& row : {Row{"00", 29}, Row{"03", 77}, Row{"09", 173}, Row{"10", 190}}) {
        SCOPED_TRACE(row.count);
        Serve(PadAnswering({Answer(0xB9, "01")}));
        Spec spec;
        spec.kind = 6;
        spec.input = ChoiceInput(row.count);
        ASSERT_EQ(Run(spec).ret, IDOK);
        const std::vector<std::string> frames = HostFrames();
        ASSERT_GE(frames.size(), 2u);
        const auto* f = reinterpret_cast<const unsigned char*>(frames[1].data());
        // Big-endian: f[1] is the high byte and f[2] the low byte of the length field.
        EXPECT_EQ(f[1] * 256 + f[2], row.length);
        // Nine separators below ten items, one per item at ten.
        EXPECT_EQ(std::count(frames[1].begin(), frames[1].end(), '\x1C'), std::max(9, std::stoi(row.count)));
    }
}

// Inputs that cannot make a request are refused before it is written: the pad gets only the
// initialisation and the closing one. Without key material the PIN job is refused at its start
// and the pad gets nothing.
TEST_F(PadDlgTest, RefusalsBeforeTheRequestIsWritten)
{
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        bool keys;
        std::string record;
        Names host;
    };
    // Both kinds refuse with code 8202, each with its own text.
    const std::string pinError = Record("8202", "패드 핀 암호화 요청 전문 Error"_cp);
    const std::string choiceError = Record("8202", "패드 메시지 선택 요청 전문 Error"_cp);
    // An empty card before '=' or a blank, a count above ten and a count that is not two digits
    // are refused after the initialisation, so no request is written.
    const Row rows[] = {
        {"card number starts with =", 1, PinInput("=4321987654321098"), true, pinError, {"init", "init"}},
        {"card number starts with a blank", 1, PinInput(" 4321987654321098"), true, pinError, {"init", "init"}},
        {"count 11", 6, ChoiceInput("11"), true, choiceError, {"init", "init"}},
        {"count :0", 6, ChoiceInput(":0"), true, choiceError, {"init", "init"}},
        {"no key material", 1, PinInput("4321987654321098=28"), false, Record("8204", GFErrText(8204)), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the key material for this row only; the loop's last step provisions it again
        // before the next row.
        if (!row.keys)
            qx::test::RemovePadKeys();
        Serve(PadAnswering({Answer(0xB4, kPinAnswerData)}));
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        const Result r = Run(spec);
        EXPECT_EQ(r.ret, IDCANCEL);
        EXPECT_EQ(r.out, row.record);
        // Without keys the list is empty: not even the initialisation is written.
        EXPECT_EQ(HostNames(), row.host);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
    }
    // a malformed key text is no key text
    ASSERT_TRUE(qx::test::ProvisionPadKeys(std::string("36776A117E6D2C0Z")));
    Serve(PadAnswering({Answer(0xB4, kPinAnswerData)}));
    // The default Spec is the PIN job.
    const Result r = Run(Spec{});
    EXPECT_EQ(r.out, Record("8204", GFErrText(8204)));
    EXPECT_TRUE(HostNames().empty());
}

namespace {

struct ScenarioRow
{
    const char* name;
    int kind;
    std::string input;
    Reply pad;
    int ret;
    std::string out;
    Names host;
    int s1 = 1, s2 = 1, s3 = 1;
};

std::vector<ScenarioRow> ScenarioRows()
{
    // Rows also show that an answer split into two pieces 5 ms apart, or led by two stray bytes,
    // is still taken whole.
    const std::string pinIn = PinInput("4321987654321098=28");
    // Covers a B5 answer to a PIN request and PIN answers of 10 or 19 of the 20 bytes needed.
    const std::string pinCheck = Record("8301", "패드 핀 암호화 응답 전문 체크 오류"_cp);
    // Covers plain-number counts outside 01 to 49, a count above the digits carried (06 with five)
    // and a lone digit.
    const std::string lengthError = Record("8202", "패드 응답 데이터 길이 오류"_cp);
    const std::string undefined = Record("8301", "시리얼 응답 데이터 미 정의 오류"_cp);
    // NAK or ESC after the request is a refusal, while an EOT, a reader error frame or an echoed
    // A4 there is undefined data.
    const std::string refused = Record("8301", "거래 거절(ACK/NAK.EOT) 종료 수신"_cp);
    // At the initialisation NAK and ESC have this record, and an answer frame there is undefined
    // data; no request follows either.
    const std::string initRefused = Record("8301", "패드 거래 거절(NAK/ESC) 종료 수신"_cp);
    // A failed PIN job writes no EOT, only the closing initialisation; with settings 0/0/1 neither
    // initialisation is written but the EOT is, and after a NAK the closing initialisation still
    // is; 1/1/0 writes both initialisations and no EOT.
    const Names failed = {"init", "A4", "init"};
    std::string badLrc = Answer(0xB4, kPinAnswerData);
    // XOR 0x55 changes only the last byte, which the row expects to fail the LRC check.
    badLrc.back() = static_cast<char>(badLrc.back() ^ 0x55);
    // Each request gets an ACK until the nthAnswered one, which gets the answer; answerAt(2, …)
    // makes the host write the A4 twice.
    const auto answerAt = [](int nthAnswered, std::string answer) {
        return Pad([nthAnswered, answer](int nth) {
            return nth == nthAnswered ? std::vector<std::string>{answer} : std::vector<std::string>{kAck};
        });
    };
    // clang-format off
    return {
        // an ACK to the request asks for it again; the answer after it is taken
        {"ack first", 1, pinIn, answerAt(2, Answer(0xB4, kPinAnswerData)), IDOK, kPinAnswerData,
         {"init", "A4", "A4", "eot", "init"}},
        {"ack and answer together", 1, pinIn, PadAnswering({kAck + Answer(0xB4, kPinAnswerData)}), IDOK, kPinAnswerData,
         {"init", "A4", "A4", "eot", "init"}},
        // the job kind chooses the parser: a display answer is no PIN
        {"display answer to a PIN request", 1, pinIn, PadAnswering({Answer(0xB5, "")}), IDCANCEL, pinCheck, failed},
        {"PIN answer to a choice request", 6, ChoiceInput("03"), PadAnswering({Answer(0xB4, kPinAnswerData)}),
         IDCANCEL, Record("8301", "패드 메시지 선택 응답 전문 체크 오류"_cp), {"init", "A9", "init"}},
        {"count 00", 2, PlainInput(), PadAnswering({Answer(0xB3, "00" "123")}), IDCANCEL, lengthError,
         {"init", "A3", "init"}},
        {"count 50", 2, PlainInput(), PadAnswering({Answer(0xB3, "50" + std::string(50, '1'))}), IDCANCEL, lengthError,
         {"init", "A3", "init"}},
        {"count above what is carried", 2, PlainInput(), PadAnswering({Answer(0xB3, "06" "12345")}), IDCANCEL,
         lengthError, {"init", "A3", "init"}},
        {"no count", 2, PlainInput(), PadAnswering({Answer(0xB3, "0")}), IDCANCEL, lengthError, {"init", "A3", "init"}},
        {"short PIN answer", 1, pinIn, PadAnswering({Answer(0xB4, kPinAnswerData.substr(0, 10))}), IDCANCEL, pinCheck,
         failed},
        {"PIN answer one byte short", 1, pinIn, PadAnswering({Answer(0xB4, kPinAnswerData.substr(0, 19))}), IDCANCEL,
         pinCheck, failed},
        {"empty score answer", 4, ScoreInput(), PadAnswering({Answer(0xB6, "5")}), IDCANCEL,
         Record("8301", "패드 고객 만족도 조사 응답 전문 체크 오류"_cp), {"init", "A6", "init"}},
        {"empty receipt answer", 5, ReceiptInput(), PadAnswering({Answer(0xB8, "")}), IDCANCEL,
         Record("8301", "패드 전표출력 응답 전문 체크 오류"_cp), {"init", "A8", "init"}},
        {"short currency answer", 7, CurrencyInput(), PadAnswering({Answer(0xBA, "US")}), IDCANCEL,
         Record("8301", "패드 자국통화 선택 응답 전문 체크 오류"_cp), {"init", "AA", "init"}},
        {"NAK at the initialisation", 1, pinIn, [](const std::string&, int) { return std::vector<std::string>{kNak}; },
         IDCANCEL, initRefused, {"init", "init"}},
        {"ESC at the initialisation", 1, pinIn, [](const std::string&, int) { return std::vector<std::string>{kEsc}; },
         IDCANCEL, initRefused, {"init", "init"}},
        {"answer at the initialisation", 1, pinIn,
         [](const std::string&, int) { return std::vector<std::string>{Answer(0xB4, kPinAnswerData)}; }, IDCANCEL,
         Record("8301", "패드 시리얼 응답 데이터 미 정의 오류"_cp), {"init", "init"}},
        {"NAK after the request", 1, pinIn, PadAnswering({kNak}), IDCANCEL, refused, failed},
        {"ESC after the request", 1, pinIn, PadAnswering({kEsc}), IDCANCEL, refused, failed},
        {"EOT after the request", 1, pinIn, PadAnswering({kEot}), IDCANCEL, undefined, failed},
        {"reader error frame", 1, pinIn, PadAnswering({Frame("\xE0\xFE\xFE" "01ERROR")}), IDCANCEL, undefined, failed},
        {"echoed request", 1, pinIn, PadAnswering({Frame("\xA4" "1234")}), IDCANCEL, undefined, failed},
        {"bad LRC", 1, pinIn, PadAnswering({badLrc}), IDCANCEL, Record("8301", "시리얼 응답 데이터 LRC 체크 오류"_cp),
         failed},
        {"split answer", 7, CurrencyInput(), PadAnswering({Answer(0xBA, "USD").substr(0, 3), Answer(0xBA, "USD").substr(3)}),
         IDOK, "USD", {"init", "AA", "eot", "init"}},
        {"junk before the answer", 7, CurrencyInput(), PadAnswering({"\xFF\x7F" + Answer(0xBA, "USD")}), IDOK, "USD",
         {"init", "AA", "eot", "init"}},
        // the pad is also the card reader: no initialisations, the EOT still
        {"settings 0/0/1", 1, pinIn, PadAnswering({Answer(0xB4, kPinAnswerData)}), IDOK, kPinAnswerData, {"A4", "eot"},
         0, 0, 1},
        {"settings 0/0/1 and NAK", 1, pinIn, PadAnswering({kNak}), IDCANCEL, refused, {"A4", "init"}, 0, 0, 1},
        {"settings 1/1/0", 1, pinIn, PadAnswering({Answer(0xB4, kPinAnswerData)}), IDOK, kPinAnswerData,
         {"init", "A4", "init"}, 1, 1, 0},
    };
    // clang-format on
}

// GoogleTest prints the parameter through this overload, so a failure names the row instead of
// dumping its bytes.
void PrintTo(const ScenarioRow& row, std::ostream* os)
{
    *os << row.name;
}

// Gives the scenario rows the fixture's line, reader and dialog.
class PadScenarioTest : public PadDlgTest, public ::testing::WithParamInterface<ScenarioRow>
{
};

} // namespace

TEST_P(PadScenarioTest, OutputAndHostFrames)
{
    const ScenarioRow& row = GetParam();
    Serve(row.pad);
    Spec spec;
    spec.kind = row.kind;
    spec.input = row.input;
    spec.s1 = row.s1;
    spec.s2 = row.s2;
    spec.s3 = row.s3;
    const Result r = Run(spec);
    EXPECT_EQ(r.ret, row.ret);
    EXPECT_EQ(Hex(r.out), Hex(row.out));
    EXPECT_EQ(HostNames(), row.host);
}

// ValuesIn evaluates ScenarioRows once, when the suite is registered.
INSTANTIATE_TEST_SUITE_P(Pad, PadScenarioTest, ::testing::ValuesIn(ScenarioRows()),
                         [](const ::testing::TestParamInfo<ScenarioRow>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// A silent pad: no ACK to the initialisation ends the job at the answer time-out (3 s); no answer
// to the request at the tick after the bar is full (31 s for 30); both close with the
// initialisation. Without a port nothing is run.
TEST_F(PadDlgTest, SilenceAndNoPort)
{
    // No reader: the initialisation gets no ACK.
    Serve({});
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    const auto elapsedMs = [&t0] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    };
    Result r = Run(Spec{});
    EXPECT_EQ(r.out, Record("8302", "기능 요청 처리 TIME-OUT 오류"_cp));
    EXPECT_EQ(HostNames(), (Names{"init", "init"}));
    // 3 s × 0.1 = 300 ms, checked from 290 ms with 10 ms to spare.
    EXPECT_GE(elapsedMs(), 290);

    // ACK to the initialisation, silence to the request.
    Serve(Pad());
    t0 = Clock::now();
    r = Run(Spec{});
    EXPECT_EQ(r.out, Record("8302", "기능 요청 전체 처리 TIME-OUT 오류"_cp));
    EXPECT_EQ(HostNames(), (Names{"init", "A4", "init"}));
    // With limit 30 the job ends at the tick after the bar is full, 31 s × 0.1 = 3.1 s, checked
    // from 3000 ms.
    EXPECT_GE(elapsedMs(), 3000);

    // Clears the written bytes once, so the final check covers both the no-port run and the kind-8
    // run.
    Serve({});
    Spec spec;
    spec.port = false;
    r = Run(spec);
    EXPECT_EQ(r.out, Record("8301", "패드 시리얼 Class NULL Error"_cp));
    spec.port = true;
    // Kinds run from 1 to 7, so 8 is refused before any frame is written.
    spec.kind = 8;
    r = Run(spec);
    EXPECT_EQ(r.out, Record("8204", "패드 기능 요청 구분 오류"_cp));
    EXPECT_TRUE(HostNames().empty());
}

// The close and exit buttons and Esc (while KEY_EVNET is set) end the job as the user's exit, and
// the pad gets the closing initialisation; while KEY_EVNET is 0, Esc, Enter and Space do nothing.
TEST_F(PadDlgTest, UserExits)
{
    struct Row
    {
        const char* name;
        int keyEvent;
        std::function<void(CPadAblity1TrDlg&)> act;
    };
    // The buttons work whatever KEY_EVNET is, so their rows keep it 0; Esc counts only with 1.
    const Row rows[] = {
        {"close", 0, [](CPadAblity1TrDlg& dlg) { dlg.CloseButton()->click(); }},
        {"exit", 0, [](CPadAblity1TrDlg& dlg) { dlg.ExitButton()->click(); }},
        {"Esc", 1, [](CPadAblity1TrDlg& dlg) { uitest::PressKey(dlg, Qt::Key_Escape); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        Serve(Pad());
        // Acts only after the request is written, so the exit comes while the job waits for the
        // answer.
        DuringRun(Requested("A4"), [&] { row.act(m_dlg); });
        const Result r = Run(Spec{});
        EXPECT_EQ(r.ret, IDCANCEL);
        EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청 처리"_cp));
        EXPECT_EQ(HostNames(), (Names{"init", "A4", "init"}));
    }

    // keys that do nothing: the pad's answer still ends the job
    for (int keyEvent : {0, 1}) {
        SCOPED_TRACE(keyEvent);
        EnvRegConfig.KEY_EVNET = keyEvent;
        Serve(Pad());
        // With 0, Esc joins the keys that must be ignored; Return, Space and Alt+F4 are ignored in
        // both cases.
        DuringRun(Requested("A4"), [&] {
            if (keyEvent == 0)
                uitest::PressKey(m_dlg, Qt::Key_Escape);
            uitest::PressKey(m_dlg, Qt::Key_Return);
            uitest::PressKey(m_dlg, Qt::Key_Space);
            uitest::PressKey(m_dlg, Qt::Key_F4, Qt::AltModifier);
            // Fed directly because Pad() never answers a request; this answer is what ends the
            // job.
            Line().Feed(Answer(0xB4, kPinAnswerData));
        });
        const Result r = Run(Spec{});
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.out, kPinAnswerData);
    }
}

// The countdown bar: it runs from 0 to the time limit, a tick a second, and is hidden without a
// limit; a second run of the kept object starts it again at 0.
TEST_F(PadDlgTest, CountdownBar)
{
    // A limit of 0 is the case without a countdown.
    for (int limit : {5, 0}) {
        SCOPED_TRACE(limit);
        Serve(Pad());
        std::vector<int> seen;
        bool visible = false;
        // Waits for the request and a bar value of 2 with limit 5; with limit 0, min gives 0, so
        // it fires as soon as the request is written.
        DuringRun([this, limit] { return Requested("A4")() && m_dlg.ProgressBar()->value() >= std::min(limit, 2); },
                  [&] {
                      visible = m_dlg.ProgressBar()->isVisible();
                      seen.push_back(m_dlg.ProgressBar()->maximum());
                      seen.push_back(m_dlg.ProgressBar()->value());
                      // The answer ends the run only after the bar has been read.
                      Line().Feed(Answer(0xB4, kPinAnswerData));
                  });
        Spec spec;
        spec.timeLimit = limit;
        EXPECT_EQ(Run(spec).ret, IDOK);
        EXPECT_EQ(visible, limit > 0);
        ASSERT_EQ(seen.size(), 2u);
        // The bar's maximum is the limit itself, 0 when it is hidden.
        EXPECT_EQ(seen[0], limit);
        EXPECT_GE(seen[1], std::min(limit, 2));
    }
}

// The screen of every class, grabbed during a run: the window, background and buttons at the
// table's sizes and places, the processing text in Hangul, the bar; saved for a look.
TEST_F(PadDlgTest, Screens)
{
    struct Row
    {
        int screenInfo;
        QSize window;
        int background;
        QRect text;
        int fontHeight;
        QRect bar;
        QRect close;
        int closeImage;
        QRect exit;
        int exitImage;
    };
    // the table's rectangles (left, top to right, bottom) as x, y, width, height
    // clang-format off
    const Row rows[] = {
        {0, {300, 180}, 214, {10,  58, 280, 25}, 14, {22,  99, 256, 15}, {274,  9, 16, 16}, 139, {75,  134, 150, 30}, 182},
        {1, {500, 260}, 304, {10,  82, 480, 25}, 24, {58, 139, 384, 26}, {456, 14, 24, 24}, 308, {125, 185, 250, 50}, 302},
        {2, {600, 360}, 215, {10, 126, 580, 25}, 28, {44, 203, 512, 30}, {548, 18, 32, 32}, 217, {150, 273, 300, 60}, 230},
        {3, {800, 480}, 444, {10, 208, 780, 30}, 32, {58, 334, 684, 30}, {730, 24, 42, 42}, 435, {200, 384, 400, 80}, 432},
    };
    // clang-format on
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    // Screenshots go into "screenshots" under the parent of the test executable's directory;
    // create_directories leaves an existing one as it is.
    std::filesystem::create_directories(dir);
    // Indexed by screen class, so classes 0 to 3 show the PIN, plain-number, choice and currency
    // texts.
    const int kinds[] = {1, 2, 6, 7};
    // For class 0, the bar's table rectangle left 22, top 99, right 278, bottom 114 becomes 22,
    // 99, 256, 15.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screenInfo);
        // Selects the class whose sizes the row gives; TearDown resets it.
        EnvRegConfig.SCREENINFO = row.screenInfo;
        const int kind = kinds[row.screenInfo];
        Spec spec;
        spec.kind = kind;
        spec.input = kind == 1 ? PinInput("4321987654321098=28")
                     : kind == 2 ? PlainInput()
                     : kind == 6 ? ChoiceInput("03")
                                 : CurrencyInput();
        Serve(Pad());
        bool seen = false;
        // Two host frames mean the initialisation and the request are written; a bar value of 1
        // means a tick has passed.
        DuringRun([this] { return HostFrames().size() >= 2 && m_dlg.ProgressBar()->value() >= 1; }, [&] {
            seen = true;
            EXPECT_TRUE(m_dlg.isVisible());
            EXPECT_EQ(m_dlg.size(), row.window);
            EXPECT_TRUE(m_dlg.windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_EQ(m_dlg.Background(), qx::ui::LoadPngResource(row.background));
            EXPECT_EQ(m_dlg.ProcessText()->geometry(), row.text);
            EXPECT_EQ(m_dlg.ProcessText()->font().pixelSize(), row.fontHeight);
            EXPECT_EQ(m_dlg.ProcessText()->text(), CPadAblity1TrDlg::ProcessTextOf(kind));
            EXPECT_EQ(m_dlg.ProcessText()->textFormat(), Qt::PlainText);
            EXPECT_TRUE(uitest::HangulRenders(m_dlg.ProcessText()->font(), m_dlg.ProcessText()->text()));
            EXPECT_EQ(m_dlg.ProgressBar()->geometry(), row.bar);
            EXPECT_TRUE(m_dlg.ProgressBar()->isVisible());
            EXPECT_EQ(m_dlg.CloseButton()->geometry(), row.close);
            EXPECT_EQ(m_dlg.ExitButton()->geometry(), row.exit);
            for (CQXButton* button : {m_dlg.CloseButton(), m_dlg.ExitButton()}) {
                // the images are as large as the button, the pressed one the next resource
                EXPECT_EQ(QSize(button->ImageWidth(), button->ImageHeight()), button->size());
                // Holding the button down must switch it to its pressed image.
                button->setDown(true);
                EXPECT_EQ(button->CurrentImage(), CQXButton::Pressed);
                button->setDown(false);
            }
            const qx::res::ImageSpec* close = qx::res::FindImage(row.closeImage);
            const qx::res::ImageSpec* exit = qx::res::FindImage(row.exitImage);
            // Both images and the resource after each, the pressed one, must exist.
            ASSERT_TRUE(close && exit && qx::res::FindImage(row.closeImage + 1) && qx::res::FindImage(row.exitImage + 1));
            EXPECT_EQ(QSize(close->width, close->height), row.close.size());
            EXPECT_EQ(QSize(exit->width, exit->height), row.exit.size());
            EXPECT_EQ(m_dlg.ExitButton()->Caption(), QStringLiteral("종료"));
            EXPECT_TRUE(uitest::HangulRenders(m_dlg.ExitButton()->font(), QStringLiteral("종료")));
            // The grab must be the window's size.
            const QImage shot = m_dlg.grab().toImage();
            EXPECT_EQ(shot.size(), row.window);
            const std::string file = "pad-request-" + std::to_string(row.screenInfo) + ".png";
            EXPECT_TRUE(shot.save(QString::fromStdString((dir / file).string())));
            // Ends the run with the user-exit record checked after Run.
            m_dlg.ExitButton()->click();
        });
        const Result r = Run(spec);
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청 처리"_cp));
    }
}

// SetShowWindow sets the show flag and shows a running dialog that was hidden.
TEST_F(PadDlgTest, SetShowWindow)
{
    Serve(Pad());
    bool shown = false;
    DuringRun(Requested("A4"), [&] {
        // During the run a call with 0 must leave the dialog visible with the flag at 1.
        m_dlg.SetShowWindow(0);
        shown = m_dlg.isVisible() && m_dlg.ShowFlag() == 1;
        Line().Feed(Answer(0xB4, kPinAnswerData));
    });
    char out[4096];
    const std::string input = PinInput("4321987654321098=28");
    m_dlg.m_pSerial[0] = &m_port;
    m_dlg.InitVar();
    m_dlg.m_pInData = input.data();
    m_dlg.m_pOutData = out;
    m_dlg.m_nJobKind = 1;
    // The run starts with the flag at 0, so shown can only come true through the call made during
    // the run.
    m_dlg.SetShowFlag(0);
    EXPECT_EQ(m_dlg.DoModal(), IDOK);
    EXPECT_TRUE(shown);
}

// After a pad PIN and a plain number, the day's log holds the requests and answers, but not the
// card number, the key text, the PIN block or the number keyed.
TEST_F(PadDlgTest, NoPinDataInTheLog)
{
    // Values found nowhere else in the log, so any match is one of them.
    const std::string card = "9512034867215563";
    const std::string block = "A1B2C3D4E5F60718";
    const std::string number = "918273";
    Serve(PadAnswering({Answer(0xB4, "0601" + block)}));
    Spec spec;
    spec.input = PinInput(card + "=2812");
    ASSERT_EQ(Run(spec).ret, IDOK);
    // Six digits and three blanks.
    Serve(PadAnswering({Answer(0xB3, "06" + number + "   ")}));
    spec.kind = 2;
    spec.input = PlainInput();
    ASSERT_EQ(Run(spec).ret, IDOK);
    // a count the parser refuses says nothing of where the number ends
    Serve(PadAnswering({Answer(0xB3, "00" + number)}));
    ASSERT_EQ(Run(spec).ret, IDCANCEL);

    std::string log;
    // Reads every file in the log folder as binary and joins them, so the check covers all logs
    // whatever their names.
    for (const auto& entry : std::filesystem::directory_iterator(GetLogFolder())) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        log += text.str();
    }
    // The request and answer labels must appear, proving the log was written at all.
    EXPECT_NE(log.find("PAD요청[핀요청]"_cp.str()), std::string::npos);
    EXPECT_NE(log.find("PAD응답[핀요청]"_cp.str()), std::string::npos);
    EXPECT_NE(log.find("PAD응답[고객정보]"_cp.str()), std::string::npos);
    // Neither key text may appear either.
    for (const std::string& secret : {card, block, number, std::string(qx::test::kPadEncWorkKey),
                                      std::string(qx::test::kPadWorkKey)}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

namespace {

std::string HexToBytes(const std::string& hex)
{
    std::string out;
    // Pairs of hex digits become bytes; a lone last digit is dropped, and std::stoi throws if a
    // pair starts with no hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string BytesToHex(const std::string& bytes)
{
    std::string out;
    char buf[3];
    for (unsigned char c : bytes) {
        // Two upper-case hex digits per byte.
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

std::string Des(int mode, const std::string& block, const std::string& key)
{
    // One 8-byte block through the pad's own DES routine; mode is kDesDecrypt or kDesEncrypt.
    CDevPad des;
    BYTE out[8] = {};
    des.DesCipher(mode, reinterpret_cast<const BYTE*>(block.data()), reinterpret_cast<const BYTE*>(key.data()), out);
    return std::string(reinterpret_cast<char*>(out), 8);
}

// A pad's B4 to an A4, from the PIN block layout (ISO 9564-1 format 0): the working key is the
// key text decrypted under the KEK; the block is "0" + PIN length + PIN padded with F, XOR
// "0000" + the 12 rightmost card digits before the check digit, encrypted under the working key.
std::string PadPinAnswer(const std::string& request, const std::string& pin)
{
    // Drops the four leading bytes (0x02, the two length bytes, the command) and the last two,
    // leaving the request's fields.
    const std::string data = request.substr(4, request.size() - 6);
    const size_t fs = data.find('\x1C');
    const std::string card = data.substr(0, fs);
    // fs + 3 skips the separator and the "01" before the 16-character key text.
    const std::string keyText = data.substr(fs + 3, 16);
    const std::string workKey = Des(CDevPad::kDesDecrypt, HexToBytes(keyText), HexToBytes(qx::test::kPadKek));
    // For "1234": "041234" padded with F to "041234FFFFFFFFFF".
    std::string pinField = "0" + std::to_string(pin.size()) + pin;
    pinField.resize(16, 'F');
    // For the 17-digit card 43219876543210987 this takes "987654321098", giving
    // "0000987654321098".
    const std::string pan = "0000" + card.substr(card.size() - 13, 12);
    std::string clear = HexToBytes(pinField);
    const std::string panBytes = HexToBytes(pan);
    // The XOR gives "0412AC89ABCDEF67", the block PinKnownAnswer expects back.
    for (int i = 0; i < 8; ++i)
        clear[static_cast<size_t>(i)] = static_cast<char>(clear[static_cast<size_t>(i)] ^ panBytes[static_cast<size_t>(i)]);
    const std::string block = BytesToHex(Des(CDevPad::kDesEncrypt, clear, workKey));
    // "04" + "01" + 16 hex digits = 20 bytes, the layout of kPinAnswerData.
    return Answer(0xB4, "0" + std::to_string(pin.size()) + "01" + block);
}

} // namespace

// The PIN known answer through the pad: the block the pad computes from the A4's card number and
// key text decrypts, under the test working key, to the ISO 9564-1 example block.
TEST_F(PadDlgTest, PinKnownAnswer)
{
    Serve({});
    qx::test::MemorySerialDevice& line = Line();
    // Installed directly because the answer depends on the request's bytes, not only on its name.
    m_reader = std::make_unique<MemoryReader>(line, [](const std::string& frame) {
        if (frame == kInit)
            return kAck;
        if (PadFrameName(frame) == "A4")
            return PadPinAnswer(frame, "1234");
        return std::string();
    });
    Spec spec;
    // Seventeen digits before '=', so the card digits taken for the block come from a number
    // longer than 16.
    spec.input = PinInput("43219876543210987=2");
    const Result r = Run(spec);
    ASSERT_EQ(r.ret, IDOK);
    ASSERT_EQ(r.out.size(), 20u);
    EXPECT_EQ(r.out.substr(0, 4), "0401");
    // Decrypting with the fixture working key yields the example block only if the key text the
    // dialog sent decrypts under the KEK to that same key.
    const std::string clear =
        Des(CDevPad::kDesDecrypt, HexToBytes(r.out.substr(4)), HexToBytes(qx::test::kPadWorkKey));
    EXPECT_EQ(BytesToHex(clear), "0412AC89ABCDEF67");
}
