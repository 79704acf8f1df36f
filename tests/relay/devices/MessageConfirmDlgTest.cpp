// The confirmation dialog on an in-memory pad line: the screen the captions and lines give, the
// pad question's frame from its layout, the race of the pad and the buttons, the pad's refusals
// that keep the screen, the countdown, the keys and the window manager's close.
#include "relay/devices/MessageConfirmDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/SerialPort.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXStatic.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QFontMetrics>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>

using qx::devtest::Frame;
using qx::devtest::Hex;
using qx::devtest::MemoryReader;
using qx::devtest::Record;
using qx::devtest::SplitFrames;
using Names = std::vector<std::string>;

namespace {

constexpr int kCom = 41;
constexpr int kPadDevice = 2; // the pad's device number, passed on as the answering device
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kNak("\x02\x00\x02\x15\x03\x14", 6);
const std::string kEsc("\x02\x00\x02\x1B\x03\x1A", 6);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kFs("\x1C", 1);

std::string PadFrameName(const std::string& f)
{
    if (f == kInit)
        return "init";
    if (f == kEot)
        return "eot";
    if (f.size() >= 6 && f[0] == '\x02' && static_cast<unsigned char>(f[3]) == 0xA8)
        return "a8";
    return "other";
}

Names NamesOf(const std::vector<std::string>& frames)
{
    Names names;
    for (const std::string& f : frames)
        names.push_back(PadFrameName(f));
    return names;
}

// Four 64-byte lines, blank-filled, as the callers lay them out.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string in(CMessageConfirmDlg::kInputLen, ' ');
    for (size_t i = 0; i < lines.size() && i < 4; ++i)
        in.replace(i * 64, std::min<size_t>(lines[i].size(), 64), lines[i].substr(0, 64));
    return in;
}

const std::string kQuestion = Lines({"  영수증을 출력하시겠습니까?  "_cp.str(), "금액: 50,000원"_cp.str(), "",
                                     std::string(40, 'L') + "END-OF-LINE-FOUR-IS-LONG"});

// A8 from its layout: STX, L = 118, A8, then lines 1 to 4 (input bytes 0, 64, 128, 192), 28 bytes
// each and each followed by FS, ETX, LRC over the length bytes through the ETX.
std::string GoldenA8(const std::string& in)
{
    std::string f("\x02\x00\x76\xA8", 4);
    for (int line = 0; line < 4; ++line)
        f += in.substr(static_cast<size_t>(line) * 64, 28) + kFs;
    f += '\x03';
    unsigned char lrc = 0;
    for (size_t i = 1; i < f.size(); ++i)
        lrc ^= static_cast<unsigned char>(f[i]);
    f += static_cast<char>(lrc);
    return f;
}

std::string B8(const std::string& data)
{
    return Frame("\xB8" + data);
}

// Records the main steps and the countdown positions.
class ProbeConfirmDlg : public CMessageConfirmDlg
{
public:
    std::vector<std::pair<int, int>> steps;
    std::vector<int> positions;
    bool Saw(int family, int detail) const
    {
        return std::find(steps.begin(), steps.end(), std::make_pair(family, detail)) != steps.end();
    }

protected:
    void OnMainProcess(int family, int detail) override
    {
        steps.emplace_back(family, detail);
        CMessageConfirmDlg::OnMainProcess(family, detail);
    }
    void OnCountdownPosition(int position) override
    {
        positions.push_back(position);
        CMessageConfirmDlg::OnCountdownPosition(position);
    }
};

struct Spec
{
    bool port = true;
    int kind = 1;
    int s1 = 1;
    int s2 = 1;
    int s3 = 1;
    int countdown = 30;
    std::string captions = "미출력|출력|"_cp.str();
    const char* letters = "NP";
    std::string input = kQuestion;
    int showFlag = 1;
};

struct Result
{
    int ret = -1;
    int outLen = -1;
    std::string out;
    int answerDevice = -1;
};

// The pad's reply to one host frame (by name, n-th of that name): pieces fed one after another.
using Reply = std::function<std::vector<std::string>(const std::string& name, int nth)>;

Reply Pad(std::function<std::vector<std::string>(int nth)> a8 = {})
{
    return [a8](const std::string& name, int nth) -> std::vector<std::string> {
        if (name == "init")
            return {kAck};
        if (name == "a8" && a8)
            return a8(nth);
        return {};
    };
}

class ConfirmDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        EnvRegConfig.KEY_EVNET = 0;
        qx::test::UseMemorySerialPorts();
        ASSERT_EQ(m_port.Open(kCom, 38400), 1);
    }
    void TearDown() override
    {
        m_reader.reset();
        m_port.Close();
        qx::SetSerialPortFactory({});
        EnvRegConfig.KEY_EVNET = 0;
    }

    static qx::test::MemorySerialDevice& Line() { return qx::test::MemorySerial(kCom); }
    Names HostNames() { return NamesOf(SplitFrames(Line().Written())); }

    // A fresh line and a pad that answers by `reply` (none: a silent pad).
    void Serve(Reply reply)
    {
        m_reader.reset();
        Line().ClearWritten();
        m_port.m_Queue.Clear();
        if (!reply)
            return;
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

    Result Run(const Spec& spec)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        m_dlg.m_pSerial[0] = spec.port ? &m_port : nullptr;
        m_dlg.InitVar();
        m_dlg.m_pInData = spec.input.data();
        m_dlg.m_nInLen = static_cast<int>(spec.input.size());
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = spec.kind;
        m_dlg.m_nSetting1 = spec.s1;
        m_dlg.m_nSetting2 = spec.s2;
        m_dlg.m_nSetting3 = spec.s3;
        m_dlg.m_nTimeLimit = spec.countdown;
        m_dlg.m_strBtnCaption = spec.captions;
        m_dlg.SetAnswerLetters(spec.letters);
        m_dlg.SetShowFlag(spec.showFlag);
        m_dlg.steps.clear();
        m_dlg.positions.clear();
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
    std::function<bool()> Wrote(const std::string& name, int count = 1)
    {
        return [this, name, count] {
            const Names names = HostNames();
            return std::count(names.begin(), names.end(), name) >= count;
        };
    }
    std::function<bool()> Saw(int family, int detail)
    {
        return [this, family, detail] { return m_dlg.Saw(family, detail); };
    }

    CSerialProc m_port{kPadDevice};
    std::unique_ptr<MemoryReader> m_reader;
    std::unique_ptr<QTimer> m_poll;
    ProbeConfirmDlg m_dlg;
};

} // namespace

// The captions give the buttons shown, up to the first empty caption and three at most, spaced
// evenly over the window's width (gap = (464 - n x 120) / (n + 1)); the lines are trimmed and
// centred, an empty slot stays empty, a line stops at a zero byte. "&" stays a character.
TEST_F(ConfirmDlgTest, CaptionsAndLines)
{
    struct Row
    {
        std::string captions;
        std::vector<QString> shown;
        std::vector<int> xs;
    };
    const Row rows[] = {
        {"확인"_cp.str(), {QStringLiteral("확인")}, {172}},
        {"미출력|출력|"_cp.str(), {QStringLiteral("미출력"), QStringLiteral("출력")}, {74, 268}},
        {"예|아니오|취소"_cp.str(), {QStringLiteral("예"), QStringLiteral("아니오"), QStringLiteral("취소")}, {26, 172, 318}},
        {"A||B", {QStringLiteral("A")}, {172}},
        {"R&D|2|3|4", {QStringLiteral("R&D"), QStringLiteral("2"), QStringLiteral("3")}, {26, 172, 318}},
    };
    std::string input = kQuestion;
    input[128 + 10] = '\0'; // line 3 blank up to a zero byte, then text the screen never shows
    input.replace(128 + 11, 5, "HIDE!");
    const QString lines[4] = {QStringLiteral("영수증을 출력하시겠습니까?"), QStringLiteral("금액: 50,000원"), QString(),
                              QString::fromStdString(std::string(40, 'L') + "END-OF-LINE-FOUR-IS-LONG")};
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(qx::Cp949ToUtf8(row.captions));
        Serve({});
        Spec spec;
        spec.port = false;
        spec.captions = row.captions;
        spec.input = input;
        bool seen = false;
        DuringRun([this] { return m_dlg.isVisible(); }, [&] {
            seen = true;
            EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("사용자 선택"));
            EXPECT_EQ(m_dlg.size(), QSize(464, 288));
            EXPECT_FALSE(m_dlg.windowFlags() & Qt::WindowCloseButtonHint);
            EXPECT_FALSE(m_dlg.windowFlags() & Qt::WindowSystemMenuHint);
            for (int i = 1; i <= 3; ++i) {
                SCOPED_TRACE(i);
                CMFCButtonEx* button = m_dlg.Button(i);
                const size_t at = static_cast<size_t>(i - 1);
                ASSERT_EQ(button->isVisible(), at < row.shown.size());
                if (at >= row.shown.size())
                    continue;
                EXPECT_EQ(button->text(), row.shown[at]);
                EXPECT_TRUE(button->shortcut().isEmpty());
                EXPECT_EQ(button->x(), row.xs[at]);
                EXPECT_EQ(button->y(), CMessageConfirmDlg::kButtonTop);
            }
            for (int i = 1; i <= 4; ++i) {
                EXPECT_EQ(m_dlg.Line(i)->text(), lines[i - 1]) << i;
                // all of a line fits the window, the longest one at a smaller size
                EXPECT_LE(QFontMetrics(m_dlg.Line(i)->font()).horizontalAdvance(lines[i - 1]), m_dlg.Line(i)->width());
            }
            EXPECT_LT(m_dlg.Line(4)->font().pixelSize(), m_dlg.Line(1)->font().pixelSize());
            EXPECT_TRUE(uitest::HangulRenders(m_dlg.Line(1)->font(), lines[0]));
            EXPECT_TRUE(uitest::HangulRenders(m_dlg.Button(1)->font(), row.shown[0] + QStringLiteral("출력")));
            EXPECT_TRUE(m_dlg.ProgressBar()->isVisible());
            if (row.shown.size() == 2) {
                const QImage shot = m_dlg.grab().toImage();
                EXPECT_EQ(shot.size(), QSize(464, 288));
                EXPECT_TRUE(shot.save(QString::fromStdString((dir / "message-confirm.png").string())));
            }
            m_dlg.Button(1)->click();
        });
        const Result r = Run(spec);
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.out, "N");
        EXPECT_EQ(HostNames(), Names{}); // no port: nothing written
    }
}

// A question on screen and pad at once: whichever answers first ends the run. The pad's B8 byte is
// passed on unchanged and gets the EOT (setting 3); a button answers its letter; the pad's NAK or
// ESC and an unacknowledged initialisation leave the screen asking; every ACK asks the pad again.
TEST_F(ConfirmDlgTest, PadAndButtons)
{
    struct Row
    {
        const char* name;
        Spec spec;
        Reply pad;
        std::function<bool()> clickWhen; // null: no click
        int button;
        int ret;
        std::string out;
        int answerDevice;
        Names frames;
    };
    Spec s00;
    s00.s1 = 0;
    Spec kind0;
    kind0.kind = 0;
    Spec quiet;
    quiet.s2 = 0;
    quiet.s3 = 0;
    Spec noPort;
    noPort.port = false;
    Spec hidden;
    hidden.showFlag = 0;
    const std::string undefined = Record("8301", "패드 시리얼 응답 데이터 미 정의 오류"_cp);
    const auto once = [](std::string reply) { return [reply](int) { return std::vector<std::string>{reply}; }; };
    const Row rows[] = {
        {"the pad wins", {}, Pad(once(B8("P"))), {}, 0, IDOK, "P", kPadDevice, {"init", "a8", "eot", "init"}},
        {"a byte of the pad's own", {}, Pad(once(B8("\x7F"))), {}, 0, IDOK, "\x7F", kPadDevice,
         {"init", "a8", "eot", "init"}},
        {"a button wins", {}, Pad(), Wrote("a8"), 2, IDOK, "P", 0, {"init", "a8", "init"}},
        {"NAK, then a button", {}, Pad(once(kNak)), Saw(100, 2), 1, IDOK, "N", 0, {"init", "a8", "init"}},
        {"ESC, then the pad", {}, Pad([](int) { return std::vector<std::string>{kEsc, B8("N")}; }), {}, 0, IDOK, "N",
         kPadDevice, {"init", "a8", "eot", "init"}},
        {"a silent initialisation, then a button", {}, {}, Saw(300, 1300), 1, IDOK, "N", 0, {"init", "init"}},
        {"an ACK after A8 asks again", {},
         Pad([](int nth) { return std::vector<std::string>{nth == 1 ? kAck : B8("N")}; }), {}, 0, IDOK, "N",
         kPadDevice, {"init", "a8", "a8", "eot", "init"}},
        {"setting 1 at 0 asks at once", s00, Pad(once(B8("P"))), {}, 0, IDOK, "P", kPadDevice, {"a8", "eot", "init"}},
        {"kind 0 asks the screen only", kind0, Pad(), Saw(100, 1), 1, IDOK, "N", 0, {"init", "init"}},
        {"settings 2 and 3 at 0", quiet, Pad(once(B8("P"))), {}, 0, IDOK, "P", kPadDevice, {"init", "a8"}},
        {"no port writes nothing", noPort, {}, [this] { return m_dlg.isVisible(); }, 2, IDOK, "P", 0, {}},
        {"show flag 0: the pad answers", hidden, Pad(once(B8("N"))), {}, 0, IDOK, "N", kPadDevice,
         {"init", "a8", "eot", "init"}},
        {"a second answer is skipped", {}, Pad(once(B8("A") + B8("B"))), {}, 0, IDOK, "A", kPadDevice,
         {"init", "a8", "eot", "init"}},
        {"EOT from the pad", {}, Pad(once(kEot)), {}, 0, IDCANCEL, undefined, 0, {"init", "a8", "init"}},
        {"device error frame", {}, Pad(once(Frame("\xE0\xFE\xFE" "01" + std::string(64, 'E')))), {}, 0, IDCANCEL,
         undefined, 0, {"init", "a8", "init"}},
        {"B8 without its byte", {}, Pad(once(B8(""))), {}, 0, IDCANCEL, undefined, 0, {"init", "a8", "init"}},
        {"bad LRC", {}, Pad(once(B8("P").substr(0, 6) + std::string(1, '\0'))), {}, 0, IDCANCEL,
         Record("8301", "패드 시리얼 응답 데이터 LRC 체크 오류"_cp), 0, {"init", "a8", "init"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(row.pad);
        bool visible = false;
        m_poll.reset();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] { visible = visible || m_dlg.isVisible(); });
        watch.start(5);
        if (row.clickWhen)
            DuringRun(row.clickWhen, [&] { m_dlg.Button(row.button)->click(); });
        const Result r = Run(row.spec);
        m_poll.reset();
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        EXPECT_EQ(r.outLen, static_cast<int>(row.out.size()));
        EXPECT_EQ(r.answerDevice, row.answerDevice);
        EXPECT_EQ(HostNames(), row.frames) << Hex(Line().Written());
        EXPECT_EQ(visible, row.spec.showFlag == 1);
        for (const std::string& f : SplitFrames(Line().Written())) {
            if (PadFrameName(f) == "a8") {
                EXPECT_EQ(f.size(), 122u);
                EXPECT_EQ(Hex(f), Hex(GoldenA8(row.spec.input)));
            }
        }
    }
}

// The countdown of 7 fills the bar in seven steps and ends the run at the eighth tick (8 s); the
// pad then gets the closing initialisation. A countdown of 0 shows no bar.
TEST_F(ConfirmDlgTest, Countdown)
{
    Serve(Pad());
    Spec spec;
    spec.countdown = 7;
    const auto start = std::chrono::steady_clock::now();
    const Result r = Run(spec);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, Record("8302", "메시지 선택 화면 처리 TIME-OUT 오류"_cp));
    EXPECT_EQ(m_dlg.positions, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_GE(seconds, 8 * qx::TimeScale() * 0.9);
    EXPECT_EQ(HostNames(), (Names{"init", "a8", "init"}));

    Serve({});
    spec.port = false;
    spec.countdown = 0;
    bool barShown = true;
    DuringRun([this] { return m_dlg.isVisible(); }, [&] {
        barShown = m_dlg.ProgressBar()->isVisible();
        m_dlg.Button(1)->click();
    });
    EXPECT_EQ(Run(spec).out, "N");
    EXPECT_FALSE(barShown);
}

// Keys: while KEY_EVNET is 0 Esc, Enter and Space do nothing; while it is set Esc answers as the
// second button and Enter or Space as the first, shown or not (one caption "확인" and the letters
// "Y": Esc answers a blank). Alt+F4 and the window manager's close end the job as the user's exit.
TEST_F(ConfirmDlgTest, KeysAndClose)
{
    struct Row
    {
        const char* name;
        int keyEvent;
        std::function<void(ProbeConfirmDlg&)> act;
        std::string out;
    };
    const auto press = [](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return [key, mods](ProbeConfirmDlg& dlg) { uitest::PressKey(dlg, key, mods); };
    };
    const auto thenClick = [](int key) {
        return [key](ProbeConfirmDlg& dlg) {
            uitest::PressKey(dlg, key);
            dlg.Button(1)->click();
        };
    };
    const std::string userExit = Record("8208", "사용자 종료 요청"_cp);
    const Row rows[] = {
        {"Esc swallowed", 0, thenClick(Qt::Key_Escape), "Y"},
        {"Space swallowed", 0, thenClick(Qt::Key_Space), "Y"},
        {"Esc as button 2", 1, press(Qt::Key_Escape), " "},
        {"Enter as button 1", 1, press(Qt::Key_Return), "Y"},
        {"Space as button 1", 1, press(Qt::Key_Space), "Y"},
        {"Alt+F4", 0, press(Qt::Key_F4, Qt::AltModifier), userExit},
        {"Alt+F4, KEY_EVNET set", 1, press(Qt::Key_F4, Qt::AltModifier), userExit},
        {"window manager close", 0, [](ProbeConfirmDlg& dlg) { dlg.close(); }, userExit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        Serve(Pad());
        Spec spec;
        spec.captions = "확인"_cp.str();
        spec.letters = "Y";
        DuringRun(Wrote("a8"), [&] { row.act(m_dlg); });
        const Result r = Run(spec);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.ret, row.out.size() == 1 ? IDOK : IDCANCEL);
        // the pad question still open gets the closing initialisation
        EXPECT_EQ(HostNames(), (Names{"init", "a8", "init"}));
    }
}
