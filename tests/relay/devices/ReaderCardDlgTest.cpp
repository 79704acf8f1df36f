// The card read dialog on in-memory serial lines: the request frames of each kind and port, the
// answers of two readers at once, the faults that end a read, the countdown, the user's exits and
// the answer parsers at their bounds.
#include "relay/devices/ReaderCardDlg.h"

#include "platform/Clock.h"

#include "platform/SerialPort.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/CardMeansScreen.h"
#include "relay/devices/CardScreen.h"
#include "shared/ui/QXStatic.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tools/sim/DeviceSim.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

constexpr int kComs[3] = {21, 22, 23};
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kNak("\x02\x00\x02\x15\x03\x14", 6);
const std::string kEsc("\x02\x00\x02\x1B\x03\x1A", 6);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kFs("\x1C", 1);
const std::string kNow = "20261215093000"; // the test's fixed local time
const std::string kIcEventCmd("\xE0\x10\x10", 3);
const std::string kMsEventCmd("\xE0\x11\x11", 3);
const std::string kErrorCmd("\xE0\xFE\xFE", 3);

// Name of a host frame.
std::string CardFrameName(const std::string& f)
{
    if (f == kInit)
        return "init";
    if (f == kEot)
        return "eot";
    if (f.size() < 8 || f[0] != '\x02')
        return "junk";
    const std::string cmd = f.substr(3, 3);
    if (cmd == "\xE0\x04\x01")
        return "card";
    if (cmd == "\xE0\x04\x03")
        return "cardadd";
    if (cmd == "\xE0\x12\x01")
        return "cash";
    return "other";
}

Names NamesOf(const std::vector<std::string>& frames)
{
    Names names;
    for (const std::string& f : frames)
        names.push_back(CardFrameName(f));
    return names;
}

// Kind-1 input, laid out as the callers build it: code "00", mode, "0", 14 bytes the dialog does
// not read, amount, terminal, 32-byte tail.
std::string IcInput(char mode = 'I')
{
    std::string in = std::string("00") + mode + "0" + "XXXXXXXXXXXXXX" + "000000050000" + "TERM000001";
    in += "abcdefgh" + std::string("ijklmnopqrstuvwxyz012345");
    return in; // 72
}

// The kind-1 request (L = 77): E0 04 01 (or 03), in 0-1, in 2, in 3, time, in 18-29, in 30-39, FS,
// the 32-byte tail.
std::string IcStartFrame(const std::string& cmd, const std::string& in, const std::string& tail)
{
    return Frame(cmd + in.substr(0, 2) + in.substr(2, 1) + in.substr(3, 1) + kNow + in.substr(18, 12) +
                 in.substr(30, 10) + kFs + tail);
}

// Kind-2 input: "35", "00", terminal, 32-byte tail.
std::string CashInput()
{
    return std::string("35") + "00" + "TERM000001" + "1000000050000" + std::string(19, ' ');
}

// The IC card data answer E0 04 04 from its layout: 23 fixed bytes, then FS-ended parts 0 to 3.
struct CardAnswer
{
    // certification number, entry letter, data bytes 17 to 22
    std::string fixed = std::string("CERT000000000001") + "I" + "N00Y00";
    std::string part0 = "";
    std::string part1 = std::string(48, 'E');
    std::string part2 = "9410123456789012=2812";
    std::string part3 = std::string(40, 'V');
    bool part3Closed = true;

    std::string Data() const
    {
        std::string d = fixed + part0 + kFs + part1 + kFs + part2 + kFs + part3;
        if (part3Closed)
            d += kFs;
        return d;
    }
    std::string Frame() const { return qx::devtest::Frame(std::string("\xE0\x04\x04", 3) + Data()); }
    // The 1219-byte record: fixed bytes at 0, part 1 at 23, part 2 at 123, part 3 at 163, blanks.
    std::string Record() const
    {
        std::string r(1219, ' ');
        r.replace(0, 23, fixed);
        r.replace(23, part1.size(), part1);
        r.replace(123, part2.size(), part2);
        r.replace(163, part3.size(), part3);
        return r;
    }
};

std::string Blanked(std::string s, size_t n)
{
    s.resize(n, ' ');
    return s;
}

// Records the countdown positions the screen is given.
class ProbeCardDlg : public CReaderCardDlg
{
public:
    std::vector<int> positions;

protected:
    void OnCountdownPosition(int position) override
    {
        positions.push_back(position);
        CReaderCardDlg::OnCountdownPosition(position);
    }
};

struct Spec
{
    int kind = 1;
    int s1 = 1;
    int s2 = 1;
    int s3 = 1;
    std::string input = IcInput();
    int screenMode = 0;
    int timeLimit = 30;
    std::vector<int> devices = {1, 2}; // attached ports
    int showFlag = 1;
};

struct Result
{
    int ret = -1;
    int outLen = -1;
    std::string out;
    int answerDevice = 0;
};

// A reply of a reader to one host frame (by name): pieces fed one after another, a few ms apart.
using Reply = std::function<std::vector<std::string>(const std::string& name, int nth)>;

// ACK to the initialisation and `card` to the n-th card request (nothing when it returns none).
Reply Reader(std::function<std::vector<std::string>(int nth)> card = {})
{
    return [card](const std::string& name, int nth) -> std::vector<std::string> {
        if (name == "init")
            return {kAck};
        if ((name == "card" || name == "cardadd" || name == "cash") && card)
            return card(nth);
        return {};
    };
}

class CardDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.2);
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        qx::test::UseMemorySerialPorts();
        for (int d = 0; d < 3; ++d)
            ASSERT_EQ(m_ports[d]->Open(kComs[d], 38400), 1);
    }
    void TearDown() override
    {
        StopReaders();
        for (auto& port : m_ports)
            port->Close();
        qx::SetSerialPortFactory({});
        qx::ResetClock();
    }

    static qx::test::MemorySerialDevice& Line(int device) { return qx::test::MemorySerial(kComs[device - 1]); }
    CSerialProc& Port(int device) { return *m_ports[device - 1]; }
    std::vector<std::string> HostFrames(int device) { return SplitFrames(Line(device).Written()); }
    Names HostNames(int device) { return NamesOf(HostFrames(device)); }

    // Fresh lines and readers for a run: `replies` per device (empty: a reader that answers nothing).
    void Serve(const std::vector<Reply>& replies)
    {
        StopReaders();
        for (int d = 1; d <= 3; ++d) {
            Line(d).ClearWritten();
            Port(d).m_Queue.Clear();
        }
        for (size_t i = 0; i < replies.size() && i < 3; ++i) {
            if (!replies[i])
                continue;
            auto counts = std::make_shared<std::map<std::string, int>>();
            qx::test::MemorySerialDevice& line = Line(static_cast<int>(i) + 1);
            Reply reply = replies[i];
            m_readers[i] = std::make_unique<MemoryReader>(line, [counts, reply, &line](const std::string& frame) {
                const std::string name = CardFrameName(frame);
                const std::vector<std::string> pieces = reply(name, ++(*counts)[name]);
                for (size_t p = 0; p + 1 < pieces.size(); ++p) {
                    line.Feed(pieces[p]);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return pieces.empty() ? std::string() : pieces.back();
            });
        }
    }
    void StopReaders()
    {
        for (auto& reader : m_readers)
            reader.reset();
    }

    Result Run(const Spec& spec)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        for (int d = 1; d <= 3; ++d)
            m_dlg.m_pSerial[d - 1] = nullptr;
        for (int d : spec.devices)
            m_dlg.m_pSerial[d - 1] = &Port(d);
        m_dlg.InitVar();
        m_dlg.m_pInData = spec.input.data();
        m_dlg.m_nInLen = static_cast<int>(spec.input.size());
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = spec.kind;
        m_dlg.m_nScreenMode = spec.screenMode;
        m_dlg.m_nTimeLimit = spec.timeLimit;
        m_dlg.m_nSetting1 = spec.s1;
        m_dlg.m_nSetting2 = spec.s2;
        m_dlg.m_nSetting3 = spec.s3;
        m_dlg.SetShowFlag(spec.showFlag);
        Result r;
        r.ret = m_dlg.DoModal();
        r.outLen = m_dlg.m_nOutLen;
        r.answerDevice = m_dlg.m_nAnswerDevice;
        if (r.outLen >= 0 && r.outLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<size_t>(r.outLen));
        return r;
    }

    // Runs `action` once on the UI thread during the run, as soon as `ready` holds.
    void DuringRun(std::function<bool()> ready, std::function<void()> action)
    {
        m_poll = qx::devtest::PollDuringRun(std::move(ready), std::move(action));
    }
    // True once every listed device has written `count` frames named `name`.
    std::function<bool()> Requested(std::vector<int> devices, const std::string& name = "card", int count = 1)
    {
        return [this, devices, name, count] {
            for (int d : devices) {
                const Names names = HostNames(d);
                if (std::count(names.begin(), names.end(), name) < count)
                    return false;
            }
            return true;
        };
    }

    std::unique_ptr<CSerialProc> m_ports[3] = {std::make_unique<CSerialProc>(1), std::make_unique<CSerialProc>(2),
                                               std::make_unique<CSerialProc>(3)};
    std::unique_ptr<MemoryReader> m_readers[3];
    std::unique_ptr<QTimer> m_poll;
    ProbeCardDlg m_dlg;
};

const std::string kRefused = "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp.str();

} // namespace

// The request frames from their layout, per port: the kind-1 frame carries each port's own
// reading-mode letters over the first 8 bytes of the tail; the fallback ("F") frame E0 04 03 and
// the kind-2 frame carry the caller's bytes unchanged. Every port then gets the closing
// initialisation and has its letters blanked.
TEST_F(CardDlgTest, RequestFramesPerPort)
{
    const char* letters[3] = {"        ", "I  X1234", "IN   1  "};
    const std::string ic = IcInput('I');
    const std::string fallback = IcInput('F');
    const std::string cash = CashInput();
    const auto icFrame = IcStartFrame;
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        std::string expected[3];
        size_t size;
    };
    const Row rows[] = {
        {"IC card start with the letters",
         1,
         ic,
         {icFrame("\xE0\x04\x01", ic, letters[0] + ic.substr(48)),
          icFrame("\xE0\x04\x01", ic, letters[1] + ic.substr(48)),
          icFrame("\xE0\x04\x01", ic, letters[2] + ic.substr(48))},
         81},
        {"fallback start without them",
         1,
         fallback,
         {icFrame("\xE0\x04\x03", fallback, fallback.substr(40)),
          icFrame("\xE0\x04\x03", fallback, fallback.substr(40)),
          icFrame("\xE0\x04\x03", fallback, fallback.substr(40))},
         81},
        // kind 2 (L = 65): E0 12 01, in 0-1, in 2-3, time, in 4-13, FS, in 14-45
        {"cash-IC start",
         2,
         cash,
         {Frame("\xE0\x12\x01" + cash.substr(0, 2) + cash.substr(2, 2) + kNow + cash.substr(4, 10) + kFs +
                cash.substr(14, 32)),
          "", ""},
         69},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve({Reader(), Reader(), Reader()});
        for (int d = 1; d <= 3; ++d)
            std::memcpy(Port(d).m_szReadMode, letters[d - 1], 8);
        Spec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        spec.devices = {1, 2, 3};
        spec.timeLimit = 1; // no answer: the countdown ends the read
        const Result r = Run(spec);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.out, Record("8302", "기능요청 처리 전체 TIME-OUT 오류"_cp));
        for (int d = 1; d <= 3; ++d) {
            SCOPED_TRACE(d);
            const std::vector<std::string> frames = HostFrames(d);
            ASSERT_EQ(frames.size(), 3u) << Hex(Line(d).Written());
            EXPECT_EQ(frames[0], kInit);
            const std::string& expected = row.expected[row.kind == 2 ? 0 : d - 1];
            EXPECT_EQ(frames[1].size(), row.size);
            EXPECT_EQ(Hex(frames[1].substr(0, 3)), Hex(std::string("\x02\x00", 2) + static_cast<char>(row.size - 4)));
            EXPECT_EQ(Hex(frames[1]), Hex(expected));
            EXPECT_EQ(frames[2], kInit);
            EXPECT_EQ(std::string(Port(d).m_szReadMode, 8), std::string(8, ' '));
        }
    }
}

// Both readers answer before either answer's main step runs: the answer taken is the one of the
// device named as answering, not the bytes that came last.
TEST_F(CardDlgTest, TwoAnswersAtOnce)
{
    CardAnswer a1;
    a1.part1 = std::string(30, '1');
    CardAnswer a2;
    a2.part1 = std::string(60, '2');
    a2.part2 = "9410999988887777=2901";
    Serve({});
    const std::string answers[2] = {a1.Frame(), a2.Frame()};
    DuringRun(Requested({1, 2}), [&] {
        // the UI thread waits here until both readers' bytes are in the rings and both notices posted
        Line(1).Feed(answers[0]);
        Line(2).Feed(answers[1]);
        for (int i = 0; i < 2000; ++i) {
            if (Port(1).m_Queue.Size() == static_cast<int>(answers[0].size()) &&
                Port(2).m_Queue.Size() == static_cast<int>(answers[1].size()) && Line(1).ReaderIdle() &&
                Line(2).ReaderIdle())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Spec spec;
    spec.s1 = 0;
    const Result r = Run(spec);
    EXPECT_EQ(r.ret, IDOK);
    ASSERT_TRUE(r.answerDevice == 1 || r.answerDevice == 2);
    EXPECT_EQ(r.out, r.answerDevice == 1 ? a1.Record() : a2.Record());
    const int other = 3 - r.answerDevice;
    EXPECT_EQ(HostNames(r.answerDevice), (Names{"card", "eot", "init"}));
    EXPECT_EQ(HostNames(other), (Names{"card", "init"}));
}

// One reader sends a second frame in a notice of its own before its answer's main step ran: the
// second frame waits in the ring, so the answer parsed is the first one's bytes.
TEST_F(CardDlgTest, SecondFrameOfOneReaderWaits)
{
    CardAnswer first;
    first.part1 = std::string(30, '1');
    CardAnswer second;
    second.part1 = std::string(60, '2');
    const std::string frames[2] = {first.Frame(), second.Frame()};
    Serve({});
    DuringRun(Requested({1}), [&] {
        // each frame reaches the ring and has its notice posted before the UI thread goes on
        size_t inRing = 0;
        for (const std::string& f : frames) {
            Line(1).Feed(f);
            inRing += f.size();
            for (int i = 0; i < 2000; ++i) {
                if (Port(1).m_Queue.Size() == static_cast<int>(inRing) && Line(1).ReaderIdle())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    Spec spec;
    spec.s1 = 0;
    spec.devices = {1};
    const Result r = Run(spec);
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(r.out, first.Record());
    EXPECT_EQ(HostNames(1), (Names{"card", "eot", "init"}));
}

// A failure that is handled first ends the read: an answer of the other reader queued behind it
// is not taken and that reader gets no EOT, only the closing initialisation.
TEST_F(CardDlgTest, FailureBeforeAnotherAnswer)
{
    const CardAnswer card;
    Serve({});
    DuringRun(Requested({1, 2}), [&] {
        // device 1's NAK is in its ring (its notice posted) before device 2's answer arrives
        const std::pair<int, std::string> feeds[2] = {{1, kNak}, {2, card.Frame()}};
        for (const auto& [device, bytes] : feeds) {
            Line(device).Feed(bytes);
            for (int i = 0; i < 2000; ++i) {
                if (Port(device).m_Queue.Size() == static_cast<int>(bytes.size()) && Line(device).ReaderIdle())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    Spec spec;
    spec.s1 = 0;
    const Result r = Run(spec);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.out, Record("8301", kRefused));
    EXPECT_EQ(HostNames(1), (Names{"card", "init"}));
    EXPECT_EQ(HostNames(2), (Names{"card", "init"}));
}

// A line that takes nothing: the initialisation's or the request's own text; the closing
// initialisation is still sent to every port.
TEST_F(CardDlgTest, WriteFailures)
{
    struct Row
    {
        const char* name;
        int kind;
        int s1;
        std::string record;
        Names frames2;
    };
    const Row rows[] = {
        {"initialisation", 1, 1, Record("8301", "Device 초기화 Serial Write Error"_cp), {"init", "init"}},
        {"IC card start", 1, 0, Record("8301", "리더기 IC카드 개시 요청 Serial Write Error"_cp), {"card", "init"}},
        {"cash-IC start", 2, 0, Record("8301", "리더기 현금IC카드 개시 요청 Serial Write Error"_cp), {"cash", "init"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve({});
        Line(1).StallWrites(true);
        Spec spec;
        spec.kind = row.kind;
        spec.s1 = row.s1;
        spec.input = row.kind == 1 ? IcInput() : CashInput();
        const Result r = Run(spec);
        Line(1).StallWrites(false);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.out, row.record);
        EXPECT_TRUE(Line(1).Written().empty());
        EXPECT_EQ(HostNames(2), row.frames2);
    }
}

namespace {

struct FaultRow
{
    const char* name;
    std::vector<std::string> reply; // device 2's reply to its card request, in pieces
    int ret;
    std::string out;
    Names frames2;
    bool initSilent1 = false; // device 1 does not answer its initialisation
};

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<FaultRow> FaultRows()
{
    const CardAnswer card;
    const std::string answer = card.Frame();
    std::string badLrc = answer;
    badLrc.back() = static_cast<char>(badLrc.back() ^ 0x5A);
    const std::string message = Blanked("카드를 다시 읽혀주세요"_cp.str(), 64);
    const Names failed = {"init", "card", "init"};
    const Names taken = {"init", "card", "eot", "init"};
    std::vector<std::string> split;
    for (size_t at = 0; at < answer.size(); at += 7)
        split.push_back(answer.substr(at, 7));
    return {
        {"Nak", {kNak}, 0, Record("8301", kRefused), failed},
        {"Esc", {kEsc}, 0, Record("8301", kRefused), failed},
        {"Eot", {kEot}, 0, Record("8301", kRefused), failed},
        {"BadLrc", {badLrc}, 0, Record("8301", "시리얼 응답 데이터 LRC 체크 오류"_cp), failed},
        {"DeviceError", {Frame(kErrorCmd + "E1" + message)}, 0, "00E1" + message + "\r", failed},
        {"UndefinedFrame", {Frame("\xE0\x55\x55xyz")}, 0, Record("8301", "시리얼 응답 데이터 미 정의 오류"_cp), failed},
        {"JunkFirst", {"\x11\x22\x33" + answer}, IDOK, card.Record(), taken},
        {"Split", split, IDOK, card.Record(), taken},
        {"EventsFirst", {Frame(kMsEventCmd) + Frame(kIcEventCmd + "CARD IN") + answer}, IDOK, card.Record(), taken},
        // the ACK asks for the request again; the answer behind it is taken
        {"MergedAckAndAnswer", {kAck + answer}, IDOK, card.Record(), {"init", "card", "card", "eot", "init"}},
        {"OneReaderSilentAtInit", {}, 0, Record("8301", "기능 요청 시리얼 응답 TIME-OUT 오류"_cp), failed, true},
    };
}

class CardFaultTest : public CardDlgTest, public ::testing::WithParamInterface<FaultRow>
{
};

} // namespace

// One fault of device 2 ends the read (device 1 is waiting for a card); a delivery that is only
// unusual is read as the answer. Every failure closes every port with the initialisation.
TEST_P(CardFaultTest, EndsTheRead)
{
    const FaultRow& row = GetParam();
    const Reply reader1 =
        row.initSilent1 ? Reply([](const std::string&, int) { return std::vector<std::string>{}; }) : Reader();
    Serve({reader1, Reader([&](int nth) { return nth == 1 ? row.reply : std::vector<std::string>{}; })});
    const Result r = Run(Spec{});
    EXPECT_EQ(r.ret, row.ret);
    EXPECT_EQ(r.outLen, static_cast<int>(row.out.size()));
    EXPECT_EQ(Hex(r.out), Hex(row.out));
    EXPECT_EQ(r.answerDevice, row.ret == IDOK ? 2 : 0);
    EXPECT_EQ(HostNames(2), row.frames2);
    EXPECT_EQ(HostNames(1), row.initSilent1 ? (Names{"init", "init"}) : (Names{"init", "card", "init"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, CardFaultTest, ::testing::ValuesIn(FaultRows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// The countdown: the bar advances once a second and the tick after it is full ends the read with
// 8302, again on a second run of the same object; with time limit 0 nothing counts down and the
// read waits for the user.
TEST_F(CardDlgTest, Countdown)
{
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Serve({Reader(), Reader()});
        m_dlg.positions.clear();
        Spec spec;
        spec.timeLimit = 2;
        const Result r = Run(spec);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.out, Record("8302", "기능요청 처리 전체 TIME-OUT 오류"_cp));
        EXPECT_EQ(m_dlg.positions, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(m_dlg.Screen()->ProgressBar()->maximum(), 2);
        EXPECT_EQ(m_dlg.Screen()->ProgressBar()->value(), 2); // full when the read ended
        EXPECT_EQ(HostNames(1), (Names{"init", "card", "init"}));
        EXPECT_EQ(HostNames(2), (Names{"init", "card", "init"}));
    }

    Serve({Reader(), Reader()});
    m_dlg.positions.clear();
    const auto start = std::chrono::steady_clock::now();
    // well past what a countdown of a few seconds would take at this scale
    DuringRun([start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500); },
              [this] { m_dlg.close(); });
    Spec spec;
    spec.timeLimit = 0;
    const Result r = Run(spec);
    EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청"_cp));
    EXPECT_EQ(m_dlg.positions, std::vector<int>{0});
}

// The user's ways out, and the keys that are not: the exit button, the window close and Esc with KEY_EVNET set end
// the read with 8208; Esc without it, Enter and Space are swallowed and the card is still read.
TEST_F(CardDlgTest, UserExitsAndKeys)
{
    struct Row
    {
        const char* name;
        int keyEvent;
        std::function<void(CReaderCardDlg&)> action;
        bool exits;
    };
    const auto press = [](int key) {
        return [key](CReaderCardDlg& dlg) {
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(&dlg, &event);
        };
    };
    const Row rows[] = {
        {"exit button", 0, [](CReaderCardDlg& dlg) { dlg.Screen()->ExitButton()->click(); }, true},
        {"close", 0, [](CReaderCardDlg& dlg) { dlg.close(); }, true},
        {"Esc with KEY_EVNET", 1, press(Qt::Key_Escape), true},
        {"Esc without KEY_EVNET", 0, press(Qt::Key_Escape), false},
        {"Enter with KEY_EVNET", 1, press(Qt::Key_Return), false},
        {"Space with KEY_EVNET", 1, press(Qt::Key_Space), false},
        {"Enter without KEY_EVNET", 0, press(Qt::Key_Enter), false},
    };
    const CardAnswer card;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        Serve({Reader(), Reader()});
        DuringRun(Requested({1, 2}), [&] {
            row.action(m_dlg);
            if (!row.exits)
                Line(1).Feed(card.Frame()); // after the key
        });
        const Result r = Run(Spec{});
        if (row.exits) {
            EXPECT_EQ(r.ret, 0);
            EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청"_cp));
            EXPECT_EQ(HostNames(1), (Names{"init", "card", "init"}));
        } else {
            EXPECT_EQ(r.ret, IDOK);
            EXPECT_EQ(r.out, card.Record());
            EXPECT_EQ(HostNames(1), (Names{"init", "card", "eot", "init"}));
        }
        EXPECT_EQ(HostNames(2), (Names{"init", "card", "init"}));
    }
}

// Every ACK sends the request again; an "IC CARD START" event sends it again after 200 ms and
// empties the port's ring (a NAK behind the event is never read); then the answer is taken.
TEST_F(CardDlgTest, AckAndIcCardStartRepeatTheRequest)
{
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> at;
    const CardAnswer card;
    Serve({Reader([&](int nth) -> std::vector<std::string> {
        at.push_back(Clock::now());
        if (nth == 1)
            return {kAck};
        if (nth == 2)
            return {Frame(kIcEventCmd + "IC CARD START") + kNak};
        return {card.Frame()};
    })});
    Spec spec;
    spec.devices = {1};
    const Result r = Run(spec);
    StopReaders();
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(r.out, card.Record());
    EXPECT_EQ(HostNames(1), (Names{"init", "card", "card", "card", "eot", "init"}));
    ASSERT_EQ(at.size(), 3u);
    // 200 ms of program time at the test's scale, less a margin for the clocks
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(30));
}

// Refusals at the job start: the record, no frame, no closing initialisation; the letters of the
// ports handed over are blanked all the same.
TEST_F(CardDlgTest, RefusalsAtJobStart)
{
    struct Row
    {
        const char* name;
        int kind;
        bool input;
        std::vector<int> devices;
        std::string record;
    };
    const std::string kindBad = Record("8204", "리더기 기능 요청 구분 오류"_cp);
    const Row rows[] = {
        {"no input", 1, false, {1}, Record("8204", "정보 요청 송/수신 포인트 버퍼 NULL Error"_cp)},
        {"kind 0", 0, true, {1, 3}, kindBad},
        {"kind 3", 3, true, {2}, kindBad},
        {"no port", 1, true, {}, Record("8301", "리더기 시리얼 Class NULL Error"_cp)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve({});
        for (int d = 1; d <= 3; ++d)
            std::memcpy(Port(d).m_szReadMode, "IN   1  ", 8);
        Spec spec;
        spec.kind = row.kind;
        spec.devices = row.devices;
        if (!row.input)
            spec.input.clear();
        Result r;
        if (row.input) {
            r = Run(spec);
        } else {
            // a null input pointer
            CReaderCardDlg dlg;
            char out[128];
            dlg.m_pSerial[0] = &Port(1);
            dlg.InitVar();
            dlg.m_pOutData = out;
            dlg.m_nJobKind = 1;
            r.ret = dlg.DoModal();
            r.out.assign(out, static_cast<size_t>(dlg.m_nOutLen));
        }
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.out, row.record);
        for (int d = 1; d <= 3; ++d) {
            EXPECT_TRUE(Line(d).Written().empty());
            const bool handed = std::find(row.devices.begin(), row.devices.end(), d) != row.devices.end();
            EXPECT_EQ(std::string(Port(d).m_szReadMode, 8), handed ? std::string(8, ' ') : "IN   1  ");
        }
    }
}

namespace {

struct ParseRow
{
    const char* name;
    int kind;
    std::string answer; // the reader's answer frame
    int ret;
    std::string out;
};

void PrintTo(const ParseRow& row, std::ostream* os)
{
    *os << row.name;
}

CardAnswer With(std::function<void(CardAnswer&)> edit)
{
    CardAnswer a;
    edit(a);
    return a;
}

std::string Choice(const std::string& data)
{
    return Frame(std::string("\xE0\x04\x02", 3) + data);
}

std::string Cash(char sub, const std::string& data)
{
    return Frame(std::string("\xE0\x12", 2) + sub + data);
}

std::vector<ParseRow> ParseRows()
{
    const auto fail = [](const char* code, std::string_view text) { return Record(code, text); };
    const std::string part1Bad = "리더기 IC카드 개시 응답 전문(암호화카드) 체크 오류"_cp.str();
    const std::string part2Bad = "리더기 IC카드 개시 응답 전문(Track2정보) 체크 오류"_cp.str();
    const std::string emvBad = "리더기 IC카드 개시 응답 전문(EMV데이터) 체크 오류"_cp.str();
    const std::string choiceBad = "리더기 IC카드 라벨/폴백 응답 전문 체크 오류"_cp.str();
    const std::string cashBad = "리더기 현금IC 개시 응답 전문 체크 오류"_cp.str();
    std::vector<ParseRow> rows;
    const auto card = [&](const char* name, const std::string& failText, std::function<void(CardAnswer&)> edit) {
        const CardAnswer a = With(edit);
        rows.push_back(
            {name, 1, a.Frame(), failText.empty() ? IDOK : 0, failText.empty() ? a.Record() : fail("8202", failText)});
    };
    card("part 1 of 1", "", [](CardAnswer& a) { a.part1 = "E"; });
    card("part 1 of 98", "", [](CardAnswer& a) { a.part1 = std::string(98, 'E'); });
    card("part 1 empty", part1Bad, [](CardAnswer& a) { a.part1 = ""; });
    card("part 1 of 99", part1Bad, [](CardAnswer& a) { a.part1 = std::string(99, 'E'); });
    card("part 2 of 1", "", [](CardAnswer& a) { a.part2 = "9"; });
    card("part 2 of 39", "", [](CardAnswer& a) { a.part2 = std::string(39, '9'); });
    card("part 2 empty", part2Bad, [](CardAnswer& a) { a.part2 = ""; });
    card("part 2 of 40", part2Bad, [](CardAnswer& a) { a.part2 = std::string(40, '9'); });
    card("part 3 empty with its FS", "", [](CardAnswer& a) { a.part3 = ""; });
    card("part 3 of 1023", "", [](CardAnswer& a) { a.part3 = std::string(1023, 'V'); });
    card("part 3 of 1024", emvBad, [](CardAnswer& a) { a.part3 = std::string(1024, 'V'); });
    card("part 3 without its FS", emvBad, [](CardAnswer& a) { a.part3Closed = false; });
    card("part 3 absent", emvBad, [](CardAnswer& a) {
        a.part3 = "";
        a.part3Closed = false;
    });
    // fewer than the 23 fixed bytes: no card at all
    rows.push_back({"no fixed part", 1, Frame(std::string("\xE0\x04\x04", 3) + "CERT" + kFs + "E" + kFs), 0,
                    fail("8202", part1Bad)});
    // the label or fallback choice
    const std::string label = "1" + std::string(16, ' ') + "LABEL";
    rows.push_back({"choice A", 1, Choice("A" + kFs + label + kFs), IDOK, Blanked("A" + label, 204)});
    rows.push_back({"choice S of 170", 1, Choice("S" + kFs + std::string(170, 'L') + kFs), IDOK,
                    Blanked("S" + std::string(170, 'L'), 204)});
    rows.push_back({"choice A of 171", 1, Choice("A" + kFs + std::string(171, 'L') + kFs), 0, fail("8202", choiceBad)});
    rows.push_back({"choice A empty", 1, Choice("A" + kFs + kFs), 0, fail("8202", choiceBad)});
    rows.push_back({"choice A without the closing FS", 1, Choice("A" + kFs + label), 0, fail("8202", choiceBad)});
    rows.push_back({"choice F", 1, Choice("F" + kFs + "ignored" + kFs), IDOK, Blanked("F", 204)});
    rows.push_back({"choice without its kind", 1, Choice(""), 0, fail("8202", choiceBad)});
    // the cash-IC answers: the part before the first FS, which must lie in the first 19 bytes
    rows.push_back(
        {"cash M", 2, Cash('\x02', "1234567890123456" + kFs + "rest"), IDOK, Blanked("M161234567890123456", 54)});
    rows.push_back({"cash N empty part", 2, Cash('\x06', kFs + "rest"), IDOK, Blanked("N00", 54)});
    rows.push_back({"cash FS at 18", 2, Cash('\x02', std::string(18, '7') + kFs), IDOK,
                    Blanked("M18" + std::string(18, '7'), 54)});
    rows.push_back({"cash FS at 19", 2, Cash('\x02', std::string(19, '7') + kFs), 0, fail("8202", cashBad)});
    rows.push_back({"cash without FS", 2, Cash('\x06', "12345"), 0, fail("8202", cashBad)});
    // an answer of the other kind
    rows.push_back({"card answer to a cash-IC start", 2, CardAnswer{}.Frame(), 0,
                    fail("8301", "리더기 IC카드 개시 응답 처리 작업구분 오류"_cp)});
    rows.push_back({"choice to a cash-IC start", 2, Choice("F"), 0,
                    fail("8301", "리더기 IC카드 라벨/폴백 응답 처리 작업구분 오류"_cp)});
    rows.push_back({"cash answer to a card start", 1, Cash('\x02', kFs), 0,
                    fail("8301", "리더기 현금IC 개시 응답 처리 작업구분 오류"_cp)});
    return rows;
}

class CardParseTest : public CardDlgTest, public ::testing::WithParamInterface<ParseRow>
{
};

} // namespace

// The three answer parsers at the bounds of their parts.
TEST_P(CardParseTest, Answer)
{
    const ParseRow& row = GetParam();
    Serve({Reader(
        [&](int nth) { return nth == 1 ? std::vector<std::string>{row.answer} : std::vector<std::string>{}; })});
    Spec spec;
    spec.kind = row.kind;
    spec.input = row.kind == 1 ? IcInput() : CashInput();
    spec.devices = {1};
    const Result r = Run(spec);
    EXPECT_EQ(r.ret, row.ret);
    EXPECT_EQ(Hex(r.out), Hex(row.out));
    const std::string request = row.kind == 1 ? "card" : "cash";
    EXPECT_EQ(HostNames(1),
              row.ret == IDOK ? (Names{"init", request, "eot", "init"}) : (Names{"init", request, "init"}));
}

INSTANTIATE_TEST_SUITE_P(Parsers, CardParseTest, ::testing::ValuesIn(ParseRows()),
                         [](const ::testing::TestParamInfo<ParseRow>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The card number of an answer never reaches the log, though the answer frame is logged.
TEST_F(CardDlgTest, NoCardNumberInTheLog)
{
    CardAnswer card;
    card.part2 = "9410123456789012=2812";
    Serve({Reader([&](int) { return std::vector<std::string>{card.Frame()}; })});
    Spec spec;
    spec.devices = {1};
    ASSERT_EQ(Run(spec).ret, IDOK);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(GetLogFolder())) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        log += text.str();
    }
    EXPECT_NE(log.find("[IC카드개시]"_cp.str()), std::string::npos);
    EXPECT_EQ(log.find("9410123456789012"), std::string::npos);
    EXPECT_EQ(log.find(card.part1), std::string::npos);
}

// The screen of a real run (readers that never answer a card request), grabbed for every screen
// class, the QR prompt and the fallback read: its size, the pictures of the means the ports
// offer in their places, the texts drawn in Hangul, the bar only with a time limit.
TEST_F(CardDlgTest, Screens)
{
    struct Row
    {
        const char* file;
        int screenInfo;
        int screenMode;
        char inputByte2;
        std::vector<std::string> letters; // ports 1, 2, ...
        int timeLimit;
        std::vector<int> images;
        QString upper;
        QString second;
    };
    const int ic = CardMeansScreen::kImageIcCard;
    const int ms = CardMeansScreen::kImageMsCard;
    const int nfc = CardMeansScreen::kImageNfc;
    const int qr = CardMeansScreen::kImageQr;
    const QString pay = QStringLiteral("결제를 진행해주세요");
    // clang-format off
    const Row rows[] = {
        {"card-read-0", 0, 0, 'I', {"        ", "        "}, 30, {ic, nfc, qr}, pay,
         QStringLiteral("(IC 카드, NFC, QR 코드 사용 가능)")},
        {"card-read-1", 1, 1, 'M', {"  Q     ", "I Q     "}, 30, {ms, nfc}, pay, QStringLiteral("(MS 카드, NFC 사용 가능)")},
        {"card-read-2", 2, 3, 'I', {"I       ", "IN      "}, 30, {nfc, qr}, pay, QStringLiteral("(NFC, QR 코드 사용 가능)")},
        {"card-read-3", 3, 0, 'I', {"        ", "        "}, 0, {ic, nfc, qr}, pay,
         QStringLiteral("(IC 카드, NFC, QR 코드 사용 가능)")},
        {"card-read-qr", 1, 7, 'I', {"IN   1  "}, 30, {qr}, QString(), QStringLiteral("QR 코드 또는 바코드를 읽혀주세요")},
        {"card-read-fallback", 2, 0, 'F', {"IN      "}, 30, {ms}, pay, QStringLiteral("(MS 카드 사용 가능)")},
    };
    // clang-format on
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        EnvRegConfig.SCREENINFO = row.screenInfo;
        Serve({Reader(), Reader()});
        Spec spec;
        spec.screenMode = row.screenMode;
        spec.timeLimit = row.timeLimit;
        spec.input = IcInput(row.inputByte2);
        spec.showFlag = row.inputByte2 == 'F' ? 0 : 1; // as the fallback read runs it: shown all the same
        spec.devices.clear();
        for (size_t d = 1; d <= row.letters.size(); ++d) {
            std::memcpy(Port(static_cast<int>(d)).m_szReadMode, row.letters[d - 1].data(), 8);
            spec.devices.push_back(static_cast<int>(d));
        }
        bool seen = false;
        DuringRun(Requested(spec.devices, row.inputByte2 == 'F' ? "cardadd" : "card"), [&] {
            seen = true;
            const CardScreenLayout& layout = CardScreenLayoutFor(row.screenInfo);
            CardMeansScreen& screen = *m_dlg.Screen();
            EXPECT_TRUE(m_dlg.isVisible());
            EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("결제수단 입력"));
            EXPECT_EQ(m_dlg.size(), QSize(layout.width, layout.height));
            EXPECT_EQ(screen.ImageIds(), row.images);
            EXPECT_EQ(screen.UpperText(), row.upper);
            EXPECT_EQ(screen.SecondText(), row.second);
            EXPECT_EQ(!screen.ProgressBar()->isHidden(), row.timeLimit > 0);
            EXPECT_TRUE(uitest::HangulRenders(screen.SecondTextControl()->font(), row.second));
            const QImage shot = m_dlg.grab().toImage();
            EXPECT_EQ(shot.size(), QSize(layout.width, layout.height));
            // side by side and centred across, each picture drawn (not the background)
            const std::vector<QRect> rects = screen.ImageRects();
            const int n = static_cast<int>(rects.size());
            for (int i = 0; i < n; ++i) {
                const QRect& rect = rects[static_cast<size_t>(i)];
                EXPECT_EQ(rect.size(), QSize(layout.imageSize, layout.imageSize));
                EXPECT_EQ(rect.left(), (layout.width - n * layout.imageSize) / 2 + i * layout.imageSize);
                EXPECT_TRUE(QRect(0, 0, layout.width, layout.height).contains(rect));
                int drawn = 0;
                for (int y = rect.top(); y <= rect.bottom(); y += 4) {
                    for (int x = rect.left(); x <= rect.right(); x += 4)
                        drawn += shot.pixelColor(x, y) != QColor(0xEB, 0xEB, 0xEB);
                }
                EXPECT_GT(drawn, 0) << "picture " << i;
            }
            EXPECT_TRUE(shot.save(QString::fromStdString((dir / (std::string(row.file) + ".png")).string())));
            m_dlg.Screen()->ExitButton()->click();
        });
        const Result r = Run(spec);
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청"_cp));
    }
    EnvRegConfig.SCREENINFO = 0;
}

namespace {

// Two simulated readers on pseudo-terminals, through the real serial port code.
class CardDlgSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        for (int d = 0; d < 2; ++d) {
            m_sims[d] = std::make_unique<qx::sim::DeviceSim>();
            ASSERT_TRUE(m_sims[d]->Start(kSimComs[d]));
            ASSERT_EQ(m_ports[d]->Open(kSimComs[d], 38400), 1);
        }
    }
    void TearDown() override
    {
        for (int d = 0; d < 2; ++d) {
            m_ports[d]->Close();
            m_sims[d]->Stop();
        }
        qx::ResetClock();
    }

    // The frames the reader of `device` received once `count` have arrived; one too many shows.
    std::vector<std::string> SimFrames(int device, size_t count)
    {
        qx::sim::DeviceSim& sim = *m_sims[device - 1];
        sim.WaitForReceived(count, qx::test::kHangBoundMs);
        sim.WaitForReceived(count + 1, 60);
        std::vector<std::string> frames;
        for (const qx::sim::HostFrame& f : sim.Received())
            frames.push_back(f.bytes);
        return frames;
    }

    static constexpr int kSimComs[2] = {31, 32};
    std::unique_ptr<qx::sim::DeviceSim> m_sims[2];
    std::unique_ptr<CSerialProc> m_ports[2] = {std::make_unique<CSerialProc>(1), std::make_unique<CSerialProc>(2)};
    CReaderCardDlg m_dlg;
};

} // namespace

// The customer inserts the card in the reader of device 2 while device 1 waits for one: device 2's
// card record is taken and closed with EOT (the chip answer asks for it whatever setting 3 says);
// device 1 always gets the closing initialisation, device 2 only with setting 2, a record whose
// byte 20 is not "Y" or whose byte 17 is "K".
TEST_F(CardDlgSimTest, CardInTheSecondReader)
{
    struct Row
    {
        int s2;
        char byte20;
        char byte17;
        bool initOf2;
    };
    const Row rows[] = {
        {0, 'Y', 'N', false}, {0, 'Y', 'K', true}, {0, 'N', 'N', true}, {0, 'N', 'K', true},
        {1, 'Y', 'N', true},  {1, 'Y', 'K', true}, {1, 'N', 'N', true}, {1, 'N', 'K', true},
    };
    const std::string letters[2] = {"        ", "  Q  1  "};
    const std::string input = IcInput('I');
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("setting 2 ") + std::to_string(row.s2) + ", byte 20 " + row.byte20 + ", byte 17 " +
                     row.byte17);
        m_sims[0]->EditProfile<qx::sim::ReaderProfile>([](qx::sim::ReaderProfile& p) { p.RemoveCard(); });
        qx::sim::ReaderCard card;
        m_sims[1]->EditProfile<qx::sim::ReaderProfile>([&](qx::sim::ReaderProfile& p) {
            p.card.flags[0] = row.byte17; // data bytes 17 to 22
            p.card.flags[3] = row.byte20;
            p.PresentCard(qx::sim::CardKind::Chip);
            card = p.card;
        });
        for (int d = 0; d < 2; ++d) {
            m_sims[d]->ClearReceived();
            std::memcpy(m_ports[d]->m_szReadMode, letters[d].data(), 8);
        }

        char out[4096];
        m_dlg.m_pSerial[0] = m_ports[0].get();
        m_dlg.m_pSerial[1] = m_ports[1].get();
        m_dlg.m_pSerial[2] = nullptr;
        m_dlg.InitVar();
        m_dlg.m_pInData = input.data();
        m_dlg.m_nInLen = 72;
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = 1;
        m_dlg.m_nTimeLimit = 30;
        m_dlg.m_nSetting1 = 1;
        m_dlg.m_nSetting2 = row.s2;
        m_dlg.m_nSetting3 = 0;
        const int ret = m_dlg.DoModal();
        ASSERT_EQ(ret, IDOK) << std::string(out, 69);
        EXPECT_EQ(m_dlg.m_nAnswerDevice, 2);

        // the record from its layout: certification number, entry letter, flags, then parts 1 to 3
        CardAnswer expected;
        expected.fixed = "####QXREADER0001" + std::string(1, card.chipEntry) + card.flags;
        expected.part1 = card.encryptedCard;
        expected.part2 = card.track2Info;
        expected.part3 = card.emvData;
        ASSERT_EQ(m_dlg.m_nOutLen, 1219);
        EXPECT_EQ(std::string(out, 1219), expected.Record());

        const std::vector<std::string> frames1 = SimFrames(1, 3);
        ASSERT_EQ(frames1.size(), 3u) << qx::sim::FormatHostFrames(m_sims[0]->Received());
        EXPECT_EQ(frames1[0], kInit);
        EXPECT_EQ(Hex(frames1[1]), Hex(IcStartFrame("\xE0\x04\x01", input, letters[0] + input.substr(48))));
        EXPECT_EQ(frames1[2], kInit);
        const size_t count2 = row.initOf2 ? 4 : 3;
        const std::vector<std::string> frames2 = SimFrames(2, count2);
        ASSERT_EQ(frames2.size(), count2) << qx::sim::FormatHostFrames(m_sims[1]->Received());
        EXPECT_EQ(frames2[0], kInit);
        EXPECT_EQ(Hex(frames2[1]), Hex(IcStartFrame("\xE0\x04\x01", input, letters[1] + input.substr(48))));
        EXPECT_EQ(frames2[2], kEot);
        if (row.initOf2) {
            EXPECT_EQ(frames2[3], kInit);
        }
    }
}
