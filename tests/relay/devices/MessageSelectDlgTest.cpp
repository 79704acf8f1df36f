// The selection dialog on an in-memory pad line: the screen of each screen class, the items on the
// buttons, the list request's frame from its layout for every count, the race of the pad, the
// buttons and the close box, the pad's faults and the countdown.
#include "relay/devices/MessageSelectDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/SerialPort.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/SerialProc.h"
#include "shared/ui/MFCButtonEx.h"
#include "tests/fixtures/MemorySerialPort.h"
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

constexpr int kCom = 42;
constexpr int kPadDevice = 2;
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kNak("\x02\x00\x02\x15\x03\x14", 6);
const std::string kEsc("\x02\x00\x02\x1B\x03\x1A", 6);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const char kFs = '\x1C';

std::string PadFrameName(const std::string& f)
{
    if (f == kInit)
        return "init";
    if (f == kEot)
        return "eot";
    if (f.size() >= 6 && f[0] == '\x02' && static_cast<unsigned char>(f[3]) == 0xA9)
        return "a9";
    return "other";
}

Names NamesOf(const std::vector<std::string>& frames)
{
    Names names;
    for (const std::string& f : frames)
        names.push_back(PadFrameName(f));
    return names;
}

// The item list as the callers lay it out (706 bytes, blank-filled): the count's two characters,
// the title "%-64.64s", then item i in the 64-byte slot at 66 + 64 (i - 1).
std::string Items(const std::string& count, const std::string& title, const std::vector<std::string>& items)
{
    std::string in(706, ' ');
    in.replace(0, 2, count);
    in.replace(2, std::min<size_t>(title.size(), 64), title.substr(0, 64));
    for (size_t i = 0; i < items.size() && i < 10; ++i)
        in.replace(66 + 64 * i, std::min<size_t>(items[i].size(), 64), items[i].substr(0, 64));
    return in;
}

// n items "ITEM-01 ..." of 20 characters (only 16 reach the pad).
std::vector<std::string> NumberedItems(int n)
{
    std::vector<std::string> items;
    for (int i = 1; i <= n; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "ITEM-%02d-ABCDEFGHIJKL", i);
        items.push_back(text);
    }
    return items;
}

const std::string kTitle = "카드 AID 선택"_cp.str();

// A9 from its layout: STX, L, A9, input bytes 2-17 (the title line), the count "%02d", then for
// every slot up to max(9, n): the first 16 bytes of item i followed by FS when i <= n, else FS
// alone; ETX, LRC over the length bytes through the ETX.
std::string GoldenA9(const std::string& in, int n, int length)
{
    std::string f("\x02", 1);
    f += static_cast<char>(length >> 8);
    f += static_cast<char>(length & 0xFF);
    f += '\xA9';
    f += in.substr(2, 16);
    char count[3];
    std::snprintf(count, sizeof count, "%02d", n);
    f += count;
    for (int i = 1; i <= std::max(9, n); ++i) {
        if (i <= n)
            f += in.substr(66 + 64 * static_cast<size_t>(i - 1), 16);
        f += kFs;
    }
    f += '\x03';
    unsigned char lrc = 0;
    for (size_t i = 1; i < f.size(); ++i)
        lrc ^= static_cast<unsigned char>(f[i]);
    f += static_cast<char>(lrc);
    return f;
}

std::string B9(const std::string& data)
{
    return Frame("\xB9" + data);
}

class ProbeSelectDlg : public CMessageSelectDlg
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
        CMessageSelectDlg::OnMainProcess(family, detail);
    }
    void OnCountdownPosition(int position) override
    {
        positions.push_back(position);
        CMessageSelectDlg::OnCountdownPosition(position);
    }
};

struct Spec
{
    bool port = true;
    int s1 = 1;
    int s2 = 1;
    int s3 = 1;
    int timeLimit = 30;
    int titleMode = 0;
    std::string input = Items("03", kTitle, NumberedItems(3));
};

struct Result
{
    int ret = -1;
    int outLen = -1;
    std::string out;
    int answerDevice = -1;
};

using Reply = std::function<std::vector<std::string>(const std::string& name, int nth)>;

Reply Pad(std::function<std::vector<std::string>(int nth)> a9 = {})
{
    return [a9](const std::string& name, int nth) -> std::vector<std::string> {
        if (name == "init" && nth == 1)
            return {kAck}; // the initialisation at job start; later ones only clear the pad
        if (name == "a9" && a9)
            return a9(nth);
        return {};
    };
}

std::function<std::vector<std::string>(int)> Once(const std::string& reply)
{
    return [reply](int) { return std::vector<std::string>{reply}; };
}

class SelectDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        qx::test::UseMemorySerialPorts();
        ASSERT_EQ(m_port.Open(kCom, 38400), 1);
    }
    void TearDown() override
    {
        m_reader.reset();
        m_port.Close();
        qx::SetSerialPortFactory({});
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
    }

    static qx::test::MemorySerialDevice& Line() { return qx::test::MemorySerial(kCom); }
    std::vector<std::string> HostFrames() { return SplitFrames(Line().Written()); }
    Names HostNames() { return NamesOf(HostFrames()); }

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
        m_dlg.m_nSetting1 = spec.s1;
        m_dlg.m_nSetting2 = spec.s2;
        m_dlg.m_nSetting3 = spec.s3;
        m_dlg.m_nTimeLimit = spec.timeLimit;
        m_dlg.m_nTitleMode = spec.titleMode;
        m_dlg.SetShowFlag(1);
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
    std::function<bool()> Shown()
    {
        return [this] { return m_dlg.isVisible(); };
    }

    CSerialProc m_port{kPadDevice};
    std::unique_ptr<MemoryReader> m_reader;
    std::unique_ptr<QTimer> m_poll;
    ProbeSelectDlg m_dlg;
};

const std::string kUserExit = Record("8208", "사용자 종료 요청"_cp);

} // namespace

// The screen of each screen class, from its table: window size, the button font's points at the
// screen's vertical resolution, the three buttons and the bar at their client rectangles; the
// title by the title mode; the items in Hangul on the buttons.
TEST_F(SelectDlgTest, ScreenPerClass)
{
    struct Rect
    {
        int l, t, r, b;
    };
    struct Row
    {
        int screenInfo;
        int width, height, points;
        Rect buttons[3];
        Rect bar;
        int titleMode;
    };
    // clang-format off
    const Row rows[] = {
        {0, 300, 248, 10, {{75, 50, 225, 80},    {75, 96, 225, 126},   {75, 142, 225, 172}},  {75, 186, 225, 196}, 0},
        {1, 500, 390, 16, {{125, 100, 375, 146}, {125, 170, 375, 216}, {125, 240, 375, 286}}, {125, 310, 375, 330}, 1},
        {2, 600, 495, 20, {{150, 130, 450, 190}, {150, 222, 450, 282}, {150, 314, 450, 374}}, {150, 406, 450, 432}, 0},
        {3, 800, 596, 24, {{200, 132, 600, 212}, {200, 254, 600, 334}, {200, 376, 600, 456}}, {200, 498, 600, 528}, 2},
        {7, 300, 248, 10, {{75, 50, 225, 80},    {75, 96, 225, 126},   {75, 142, 225, 172}},  {75, 186, 225, 196}, 0},
    };
    // clang-format on
    const QString items[3] = {QStringLiteral("일시불 결제"), QStringLiteral("3개월 할부"), QStringLiteral("포인트 사용")};
    std::vector<std::string> cp;
    for (const QString& item : items)
        cp.push_back(qx::QStringToCp949(item));
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screenInfo);
        EnvRegConfig.SCREENINFO = row.screenInfo;
        Serve({});
        Spec spec;
        spec.port = false;
        spec.titleMode = row.titleMode;
        spec.input = Items("03", kTitle, cp);
        bool seen = false;
        DuringRun(Shown(), [&] {
            seen = true;
            EXPECT_EQ(m_dlg.windowTitle(),
                      row.titleMode == 1 ? QStringLiteral("현금IC 복수계좌 선택") : QStringLiteral("신용카드 선택"));
            EXPECT_EQ(m_dlg.size(), QSize(row.width, row.height));
            EXPECT_TRUE(m_dlg.windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_EQ(m_dlg.FontPixelHeight(), m_dlg.logicalDpiY() * row.points / 72);
            for (int i = 1; i <= 3; ++i) {
                const Rect& r = row.buttons[i - 1];
                EXPECT_EQ(m_dlg.Button(i)->geometry(), QRect(r.l, r.t, r.r - r.l, r.b - r.t)) << i;
                EXPECT_EQ(m_dlg.Button(i)->text(), items[i - 1]);
                EXPECT_EQ(m_dlg.Button(i)->font().pixelSize(), m_dlg.FontPixelHeight());
            }
            EXPECT_EQ(m_dlg.ProgressBar()->geometry(),
                      QRect(row.bar.l, row.bar.t, row.bar.r - row.bar.l, row.bar.b - row.bar.t));
            EXPECT_TRUE(m_dlg.ProgressBar()->isVisible());
            EXPECT_TRUE(uitest::HangulRenders(m_dlg.Button(1)->font(), items[0] + items[1]));
            const QImage shot = m_dlg.grab().toImage();
            EXPECT_EQ(shot.size(), QSize(row.width, row.height));
            // the button's face is drawn in the brand colour
            EXPECT_EQ(shot.pixelColor(row.buttons[0].l + 2, row.buttons[0].t + 2), QColor(9, 122, 192));
            if (row.screenInfo <= 3) {
                EXPECT_TRUE(shot.save(QString::fromStdString(
                    (dir / ("message-select-" + std::to_string(row.screenInfo) + ".png")).string())));
            }
            m_dlg.Button(2)->click();
        });
        const Result r = Run(spec);
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.out, "02");
        EXPECT_EQ(HostNames(), Names{});
    }
}

// The items on the buttons: a count above three shows three, the others are hidden; a caption is
// the item's first 16 bytes (a double-byte character the cut splits is dropped, a zero byte ends
// it early) and "&" is a character, not a mnemonic. The title never shows.
TEST_F(SelectDlgTest, ItemsOnButtons)
{
    // 15 ASCII bytes, then a Hangul character over bytes 15 and 16
    const std::string cut = "ABCDEFGHIJKLMNO" + "가"_cp.str() + "XYZ";
    const std::string zero = std::string("ZE\0RO", 5);
    struct Row
    {
        std::string count;
        std::vector<std::string> items;
        std::vector<QString> shown;
    };
    const Row rows[] = {
        {"00", NumberedItems(3), {}},
        {"02", {"R&D", cut}, {QStringLiteral("R&D"), QStringLiteral("ABCDEFGHIJKLMNO")}},
        {"03", {"가나다라마바사아"_cp.str() + "!", zero, "&&"},
         {QStringLiteral("가나다라마바사아"), QStringLiteral("ZE"), QStringLiteral("&&")}},
        {"05", NumberedItems(5),
         {QStringLiteral("ITEM-01-ABCDEFGH"), QStringLiteral("ITEM-02-ABCDEFGH"), QStringLiteral("ITEM-03-ABCDEFGH")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        Serve({});
        Spec spec;
        spec.port = false;
        spec.input = Items(row.count, kTitle, row.items);
        DuringRun(Shown(), [&] {
            for (int i = 1; i <= 3; ++i) {
                SCOPED_TRACE(i);
                CMFCButtonEx* button = m_dlg.Button(i);
                const size_t at = static_cast<size_t>(i - 1);
                ASSERT_EQ(button->isVisible(), at < row.shown.size());
                if (at < row.shown.size()) {
                    EXPECT_EQ(button->text(), row.shown[at]);
                    EXPECT_TRUE(button->shortcut().isEmpty());
                }
            }
            m_dlg.close(); // without a pad only a button, the close box or the countdown ends it
        });
        const Result r = Run(spec);
        EXPECT_EQ(r.ret, IDCANCEL);
        EXPECT_EQ(r.out, kUserExit);
    }
}

// The list request from its layout for every count the pad takes (L = 29 + 16 n up to eight items,
// 173 for nine, 190 for ten: every item followed by FS); the pad's B9 characters are the answer.
// A count outside 1 to 10 ends the job with 8202 before anything but the initialisation is written.
TEST_F(SelectDlgTest, ListRequestPerCount)
{
    struct Row
    {
        std::string count;
        int n;
        int length; // L; 0: refused
    };
    const Row rows[] = {
        {"01", 1, 45}, {"03", 3, 77}, {"08", 8, 157}, {"09", 9, 173}, {"10", 10, 190},
        {"00", 0, 0},  {"11", 11, 0}, {":0", 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        Serve(Pad(Once(B9("07"))));
        Spec spec;
        spec.input = Items(row.count, kTitle + std::string(10, '#'), NumberedItems(10));
        const Result r = Run(spec);
        if (row.length == 0) {
            EXPECT_EQ(r.ret, IDCANCEL);
            EXPECT_EQ(r.out, Record("8202", "패드 메시지 선택 요청 전문 Error"_cp));
            EXPECT_EQ(HostNames(), (Names{"init", "init"}));
            continue;
        }
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.out, "07");
        EXPECT_EQ(r.answerDevice, kPadDevice);
        const std::vector<std::string> frames = HostFrames();
        ASSERT_EQ(NamesOf(frames), (Names{"init", "a9", "eot", "init"}));
        EXPECT_EQ(frames[1].size(), static_cast<size_t>(row.length + 4));
        EXPECT_EQ(Hex(frames[1]), Hex(GoldenA9(spec.input, row.n, row.length)));
        EXPECT_EQ(std::count(frames[1].begin(), frames[1].end(), kFs), std::max(9, row.n));
    }
}

// The pad and the screen side by side: the pad's B9 characters or a button's number, whichever
// comes first; a button and the close box take the list off the pad at once (and the job end
// initialises again); the pad's refusals and faults end the job with their records.
TEST_F(SelectDlgTest, PadButtonsAndClose)
{
    struct Row
    {
        const char* name;
        Spec spec;
        Reply pad;
        std::function<bool()> when; // null: nothing done on the screen
        std::function<void()> act;
        int ret;
        std::string out;
        int answerDevice;
        Names frames;
    };
    Spec s1Off;
    s1Off.s1 = 0;
    Spec s2Off;
    s2Off.s2 = 0;
    Spec noPort;
    noPort.port = false;
    const auto click = [this](int i) { return [this, i] { m_dlg.Button(i)->click(); }; };
    const std::string undefined = Record("8301", "패드 시리얼 응답 데이터 미 정의 오류"_cp);
    const std::string refused = Record("8301", "패드 거래 거절(NAK/ESC) 종료 수신"_cp);
    const Row rows[] = {
        {"B9", {}, Pad(Once(B9("03"))), {}, {}, IDOK, "03", kPadDevice, {"init", "a9", "eot", "init"}},
        {"B9 passed on unchanged", {}, Pad(Once(B9("A?"))), {}, {}, IDOK, "A?", kPadDevice,
         {"init", "a9", "eot", "init"}},
        {"button 2", {}, Pad(), Wrote("a9"), click(2), IDOK, "02", 0, {"init", "a9", "init", "init"}},
        {"button 3, setting 2 at 0", s2Off, Pad(), Wrote("a9"), click(3), IDOK, "03", 0, {"init", "a9", "init"}},
        {"setting 1 at 0", s1Off, Pad(Once(B9("01"))), {}, {}, IDOK, "01", kPadDevice, {"a9", "eot", "init"}},
        {"an ACK after A9 sends it again", {},
         Pad([](int nth) { return std::vector<std::string>{nth == 1 ? kAck : B9("02")}; }), {}, {}, IDOK, "02",
         kPadDevice, {"init", "a9", "a9", "eot", "init"}},
        {"a silent initialisation, then a button", {}, {}, Saw(300, 1300), click(1), IDOK, "01", 0,
         {"init", "init", "init"}},
        {"no port", noPort, {}, Shown(), click(3), IDOK, "03", 0, {}},
        {"NAK", {}, Pad(Once(kNak)), {}, {}, IDCANCEL, refused, 0, {"init", "a9", "init"}},
        {"ESC", {}, Pad(Once(kEsc)), {}, {}, IDCANCEL, refused, 0, {"init", "a9", "init"}},
        {"device error frame", {}, Pad(Once(Frame("\xE0\xFE\xFE" "12" + std::string("PAD BUSY").append(56, ' ')))),
         {}, {}, IDCANCEL, Record("0012", "PAD BUSY"), 0, {"init", "a9", "init"}},
        {"EOT", {}, Pad(Once(kEot)), {}, {}, IDCANCEL, undefined, 0, {"init", "a9", "init"}},
        {"B9 of one character", {}, Pad(Once(B9("1"))), {}, {}, IDCANCEL, undefined, 0, {"init", "a9", "init"}},
        {"bad LRC", {}, Pad(Once(B9("01").substr(0, 7) + std::string(1, '\0'))), {}, {}, IDCANCEL,
         Record("8301", "패드 시리얼 응답 데이터 LRC 체크 오류"_cp), 0, {"init", "a9", "init"}},
        {"close with the pad", {}, Pad(), Wrote("a9"), [this] { m_dlg.close(); }, IDCANCEL, kUserExit, 0,
         {"init", "a9", "init", "init"}},
        {"Alt+F4", {}, Pad(), Wrote("a9"), [this] { uitest::PressKey(m_dlg, Qt::Key_F4, Qt::AltModifier); },
         IDCANCEL, kUserExit, 0, {"init", "a9", "init", "init"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(row.pad);
        m_poll.reset();
        if (row.when)
            DuringRun(row.when, row.act);
        const Result r = Run(row.spec);
        m_poll.reset();
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        EXPECT_EQ(r.answerDevice, row.answerDevice);
        EXPECT_EQ(HostNames(), row.frames) << Hex(Line().Written());
    }
}

// Keys: while KEY_EVNET is 0 Esc, Enter and Space do nothing; while it is set Esc is the close box
// and Enter and Space still do nothing.
TEST_F(SelectDlgTest, Keys)
{
    struct Row
    {
        int keyEvent;
        int key;
        std::string out;
    };
    const Row rows[] = {
        {0, Qt::Key_Escape, "01"}, {0, Qt::Key_Return, "01"}, {0, Qt::Key_Space, "01"},
        {1, Qt::Key_Escape, kUserExit}, {1, Qt::Key_Return, "01"}, {1, Qt::Key_Space, "01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.keyEvent) + " " + std::to_string(row.key));
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        Serve({});
        Spec spec;
        spec.port = false;
        DuringRun(Shown(), [&] {
            uitest::PressKey(m_dlg, row.key);
            m_dlg.Button(1)->click(); // no effect once the close box has answered
        });
        EXPECT_EQ(Run(spec).out, row.out);
    }
}

// A time limit of 30 fills the bar in thirty steps and ends the run at the 31st tick; 0 shows no bar
// and never ends the run by itself.
TEST_F(SelectDlgTest, Countdown)
{
    Serve(Pad());
    Spec spec;
    const Result r = Run(spec);
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, Record("8302", "메시지 선택 요청 전체 처리 TIME-OUT 오류"_cp));
    std::vector<int> expected;
    for (int i = 0; i <= 30; ++i)
        expected.push_back(i);
    EXPECT_EQ(m_dlg.positions, expected);
    EXPECT_EQ(HostNames(), (Names{"init", "a9", "init"}));

    Serve({});
    spec.port = false;
    spec.timeLimit = 0;
    bool barShown = true;
    QTimer::singleShot(qx::ScaledMs(3000), &m_dlg, [&] {
        barShown = m_dlg.ProgressBar()->isVisible();
        m_dlg.Button(1)->click();
    });
    EXPECT_EQ(Run(spec).out, "01");
    EXPECT_FALSE(barShown);
    EXPECT_EQ(m_dlg.positions, std::vector<int>{0});
}
