// The on-screen signature: the line rasterisation, mouse strokes and the two images they leave,
// the point ring's room, the confirm button, keys, the auto-confirm and the countdown, the record
// taken apart again (Base64, DES under the test working key, the image decoder), the bitmap file,
// a drawing too large for the record, the program end and the screens per screen class.
#include "relay/devices/SignScreenDlg.h"

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Messages.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/DevPad.h"
#include "relay/devices/SignScreen.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tests/relay/devpad/SignDecode.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QApplication>
#include <QByteArray>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using qx::devtest::Record;

namespace {

using Pixels = std::vector<SignPixel>;

// Counts the countdown ticks.
class ProbeSignDlg : public CSignScreenDlg
{
public:
    int ticks = 0;

protected:
    void OnTimer(UINT id) override
    {
        if (id == kTimerCountdown)
            ++ticks;
        CSignScreenDlg::OnTimer(id);
    }
};

// One mouse event where the user's would arrive: `target` is the drawing area or the dialog (the
// widget the press went to keeps the moves), `at` in the dialog's client coordinates.
void Mouse(CSignScreenDlg& dlg, QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    const QPoint local = target == &dlg ? at : target->mapFrom(&dlg, at);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A stroke with the left button held: pressed at the first point, moved through the others,
// released at the last.
struct Stroke
{
    bool onArea = true; // pressed on the drawing area, else on the dialog around it
    std::vector<QPoint> points;
    bool held = true;
};

void Draw(CSignScreenDlg& dlg, const Stroke& stroke)
{
    QWidget* target = stroke.onArea ? dlg.DrawingArea() : static_cast<QWidget*>(&dlg);
    const Qt::MouseButtons held = stroke.held ? Qt::LeftButton : Qt::NoButton;
    if (stroke.held)
        Mouse(dlg, target, QEvent::MouseButtonPress, stroke.points.front(), Qt::LeftButton);
    for (std::size_t i = 1; i < stroke.points.size(); ++i)
        Mouse(dlg, target, QEvent::MouseMove, stroke.points[i], held);
    if (stroke.held)
        Mouse(dlg, target, QEvent::MouseButtonRelease, stroke.points.back(), Qt::NoButton);
}

// The stroke with each move made once the points of the one before are drawn (as the moves of a
// hand arrive); then `done`.
void DrawPaced(CSignScreenDlg& dlg, const Stroke& stroke, std::size_t next, std::function<void()> done)
{
    QWidget* target = stroke.onArea ? dlg.DrawingArea() : static_cast<QWidget*>(&dlg);
    if (next == 0) {
        Mouse(dlg, target, QEvent::MouseButtonPress, stroke.points.front(), Qt::LeftButton);
        next = 1;
    }
    if (next >= stroke.points.size()) {
        Mouse(dlg, target, QEvent::MouseButtonRelease, stroke.points.back(), Qt::NoButton);
        done();
        return;
    }
    Mouse(dlg, target, QEvent::MouseMove, stroke.points[next], Qt::LeftButton);
    QMetaObject::invokeMethod(
        &dlg, [&dlg, stroke, next, done] { DrawPaced(dlg, stroke, next + 1, done); }, Qt::QueuedConnection);
}

// The two images of a set of dialog pixels, by the mapping onto 128 x 64 of the drawing area:
// row image 16 bytes per row, MSB leftmost; page image eight bands of 8 rows, bit 0 the top row.
struct Images
{
    std::vector<BYTE> row = std::vector<BYTE>(1024, 0);
    std::vector<BYTE> page = std::vector<BYTE>(1024, 0);
};

Images ImagesOf(const Pixels& pixels, const ScreenRect& area)
{
    Images images;
    for (const SignPixel& p : pixels) {
        const int c = (p.x - area.left) * 128 / area.Width();
        const int r = (p.y - area.top) * 64 / area.Height();
        images.row[static_cast<std::size_t>(r * 16 + c / 8)] |= static_cast<BYTE>(0x80 >> (c % 8));
        images.page[static_cast<std::size_t>((r / 8) * 128 + c)] |= static_cast<BYTE>(1 << (r % 8));
    }
    return images;
}

std::vector<BYTE> Bytes(const BYTE* p)
{
    return std::vector<BYTE>(p, p + 1024);
}

// A horizontal run of pixels x0..x1 - 1 on row y.
Pixels Span(int x0, int x1, int y)
{
    Pixels pixels;
    for (int x = x0; x < x1; ++x)
        pixels.push_back({x, y});
    return pixels;
}

Pixels operator+(Pixels a, const Pixels& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs fn behind the messages the dialog has posted itself so far (the drawing step among them).
void Later(CSignScreenDlg& dlg, std::function<void()> fn)
{
    QMetaObject::invokeMethod(&dlg, std::move(fn), Qt::QueuedConnection);
}

struct Result
{
    int ret = -1;
    int outLen = -1;
    std::string out;
};

// The default screen's drawing area: 256 x 128 at 21,86.
constexpr ScreenRect kArea0{21, 86, 277, 214};
const std::string kExitRecord = Record("8208", "LCD 서명 사용자 종료 요청 처리"_cp);
const std::string kTimeoutRecord = Record("8205", "화면 서명처리 TIME-OUT 오류"_cp);

std::string InputWithAmount(int amount)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09d", amount);
    std::string input(266, ' ');
    input.replace(1, 9, digits);
    return input;
}

class SignScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.05", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.05);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        ClearSignDataRecord();
    }
    void TearDown() override
    {
        m_poll.reset();
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
    }

    // The callers' order: InitVar, input, output, the auto-confirm delay (and here the limit).
    Result RunDlg(int autoDelay, int timeLimit, bool withInput = true)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        m_dlg.InitVar();
        m_dlg.m_pInData = withInput ? m_input.data() : nullptr;
        m_dlg.m_nInLen = 266;
        m_dlg.m_pOutData = out;
        m_dlg.m_nAutoDelay = autoDelay;
        m_dlg.m_nTimeLimit = timeLimit;
        Result r;
        r.ret = m_dlg.DoModal();
        r.outLen = m_dlg.m_nOutLen;
        if (r.outLen >= 0 && r.outLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<std::size_t>(r.outLen));
        m_poll.reset();
        return r;
    }

    // Runs `action` once as soon as the dialog takes strokes.
    void WhenTaking(std::function<void(ProbeSignDlg&)> action)
    {
        m_poll = qx::devtest::PollDuringRun([this] { return m_dlg.IsTaking(); },
                                            [this, action = std::move(action)] { action(m_dlg); });
    }

    std::string m_input = InputWithAmount(0);
    std::unique_ptr<QTimer> m_poll;
    ProbeSignDlg m_dlg;
};

} // namespace

// The rasterisation as the hand-worked walk gives it: along the longer axis from its smaller end,
// never the far end, the near end only when the first step stays on its row or column.
TEST(SignLine, Pixels)
{
    struct Row
    {
        const char* name;
        int x0, y0, x1, y1;
        Pixels pixels;
    };
    // clang-format off
    const Row rows[] = {
        {"one point", 5, 5, 5, 5, {}},
        {"horizontal", 0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {"horizontal walked from its left end", 3, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {"vertical", 7, 2, 7, 5, {{7, 2}, {7, 3}, {7, 4}}},
        {"diagonal: the first step moves", 0, 0, 3, 3, {{0, 1}, {1, 2}, {2, 3}}},
        {"rising diagonal", 0, 3, 3, 0, {{0, 2}, {1, 1}, {2, 0}}},
        {"shallow", 0, 0, 4, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 1}}},
        {"steep, walked from its upper end", 2, 5, 0, 0, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SignLinePixels(row.x0, row.y0, row.x1, row.y1), row.pixels);
    }
}

// Strokes on the default screen give the images of the area's mapping onto 128 x 64 (each image
// pixel 2 x 2 screen pixels; the right and bottom edges are column 127 and row 63); a stroke that
// leaves the area is not joined to its re-entry; a press outside joined to a move inside keeps the
// inside pixels only; moves without the button draw nothing. The dots land in the dialog's picture.
TEST_F(SignScreenTest, StrokesGiveTheImages)
{
    struct Row
    {
        const char* name;
        std::vector<Stroke> strokes;
        Pixels pixels;
    };
    Pixels rightEdge;
    for (int y = 87; y < 213; ++y)
        rightEdge.push_back({276, y});
    // clang-format off
    const Row rows[] = {
        {"bottom edge", {{true, {{22, 213}, {276, 213}}}}, Span(22, 276, 213)},
        {"right edge", {{true, {{276, 87}, {276, 213}}}}, rightEdge},
        {"left and re-entered", {{true, {{100, 100}, {150, 100}, {300, 100}, {200, 120}, {210, 120}}}},
         Span(100, 150, 100) + Span(200, 210, 120)},
        {"left and re-entered, pressed on the dialog", {{false, {{100, 100}, {150, 100}, {150, 230}, {200, 120}, {210, 120}}}},
         Span(100, 150, 100) + Span(200, 210, 120)},
        {"pressed outside", {{false, {{10, 150}, {40, 150}}}}, Span(21, 40, 150)},
        {"two strokes", {{true, {{30, 90}, {34, 90}}}, {true, {{60, 200}, {64, 200}}}}, Span(30, 34, 90) + Span(60, 64, 200)},
        {"no button held", {{true, {{30, 90}, {80, 90}, {80, 150}}, false}}, {}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<BYTE> rowImage;
        std::vector<BYTE> pageImage;
        int count = -1;
        ScreenRect area{};
        bool dotDrawn = false;
        WhenTaking([&](ProbeSignDlg& dlg) {
            for (const Stroke& s : row.strokes)
                Draw(dlg, s);
            // the drawing step runs from the queue
            Later(dlg, [&dlg, &rowImage, &pageImage, &count, &area, &dotDrawn, &row] {
                rowImage = Bytes(dlg.RowImage());
                pageImage = Bytes(dlg.PageImage());
                count = dlg.PixelCount();
                area = dlg.DrawingRect();
                dotDrawn = row.pixels.empty() ||
                           qAlpha(dlg.Dots().pixel(row.pixels.front().x + 1, row.pixels.front().y + 1)) == 255;
                dlg.ExitButton()->click();
            });
        });
        const Result r = RunDlg(0, 0);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.out, kExitRecord);
        EXPECT_EQ(area.left, kArea0.left);
        EXPECT_EQ(area.bottom, kArea0.bottom);
        const Images expected = ImagesOf(row.pixels, kArea0);
        EXPECT_EQ(rowImage, expected.row);
        EXPECT_EQ(pageImage, expected.page);
        EXPECT_EQ(count, static_cast<int>(row.pixels.size()));
        EXPECT_TRUE(dotDrawn);
    }
    // the edges reach the last column and row of both images
    const Images edges = ImagesOf(Span(22, 276, 213) + rightEdge, kArea0);
    EXPECT_EQ(edges.row[63 * 16 + 15] & 0x01, 0x01);
    EXPECT_EQ(edges.page[7 * 128 + 127] & 0x80, 0x80);
}

// A fast move across the widest area records more pixels than the ring holds: the first 341 are
// drawn, the rest dropped.
TEST_F(SignScreenTest, RingDropsWhatDoesNotFit)
{
    EnvRegConfig.SCREENINFO = 3;
    const ScreenRect area = SignScreenLayoutFor(3).picture;
    ASSERT_EQ(area.Width(), 684);
    const int y = 300;
    std::vector<BYTE> rowImage;
    int count = -1;
    WhenTaking([&](ProbeSignDlg& dlg) {
        Draw(dlg, {true, {{area.left, y}, {area.right - 1, y}}});
        Later(dlg, [&] {
            rowImage = Bytes(dlg.RowImage());
            count = dlg.PixelCount();
            dlg.ExitButton()->click();
        });
    });
    RunDlg(0, 0);
    EXPECT_EQ(count, CSignScreenDlg::kRingRecords);
    EXPECT_EQ(CSignScreenDlg::kRingRecords, 341);
    EXPECT_EQ(rowImage, ImagesOf(Span(area.left, area.left + 341, y), area).row);
}

// How a run ends: the confirm button needs 5 pixels, the auto-confirm takes any stroke a delay
// after the last move and nothing without one; Enter and Esc act only with KEY_EVNET; Space and
// Alt+F4 do nothing; the exit and close buttons and a close request end with 8208.
TEST_F(SignScreenTest, Endings)
{
    using Act = std::function<void(ProbeSignDlg&)>;
    const auto key = [](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return [k, mods](ProbeSignDlg& dlg) { uitest::PressKey(dlg, k, mods); };
    };
    const Act confirm = [](ProbeSignDlg& dlg) { dlg.ConfirmButton()->click(); };
    const Act exitButton = [](ProbeSignDlg& dlg) { dlg.ExitButton()->click(); };
    struct Row
    {
        const char* name;
        int keyEvent;
        int autoDelay;
        int pixels;            // drawn first, in one move
        std::vector<Act> acts; // then, once they are drawn
        int ret;
        std::string record; // empty: the signature record
    };
    // clang-format off
    const Row rows[] = {
        {"confirm with 4 pixels ignored", 0, 0, 4, {confirm}, 0, kTimeoutRecord},
        {"confirm with 5 pixels", 0, 0, 5, {confirm}, IDOK, ""},
        {"auto-confirm with 3 pixels", 0, 1, 3, {}, IDOK, ""},
        {"no stroke, no auto-confirm", 0, 1, 0, {confirm}, 0, kTimeoutRecord},
        {"Enter with KEY_EVNET", 1, 0, 5, {key(Qt::Key_Return)}, IDOK, ""},
        {"Enter with KEY_EVNET, 4 pixels", 1, 0, 4, {key(Qt::Key_Enter)}, 0, kTimeoutRecord},
        {"Enter without KEY_EVNET", 0, 0, 5, {key(Qt::Key_Return)}, 0, kTimeoutRecord},
        {"Esc with KEY_EVNET", 1, 0, 5, {key(Qt::Key_Escape)}, 0, kExitRecord},
        {"Esc without KEY_EVNET", 0, 0, 0, {key(Qt::Key_Escape)}, 0, kTimeoutRecord},
        {"Space and Alt+F4", 1, 0, 5, {key(Qt::Key_Space), key(Qt::Key_F4, Qt::AltModifier)}, 0, kTimeoutRecord},
        {"exit button", 0, 0, 5, {exitButton}, 0, kExitRecord},
        {"close button", 0, 0, 0, {[](ProbeSignDlg& d) { d.CloseButton()->click(); }}, 0, kExitRecord},
        {"close request", 0, 0, 0, {[](ProbeSignDlg& d) { d.close(); }}, 0, kExitRecord},
        {"exit, then confirm", 0, 0, 5, {exitButton, confirm}, 0, kExitRecord},
        {"confirm, then exit", 0, 0, 5, {confirm, exitButton}, IDOK, ""},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        ClearSignDataRecord();
        DWORD lastMove = 0;
        WhenTaking([&](ProbeSignDlg& dlg) {
            if (row.pixels > 0)
                Draw(dlg, {true, {{100, 100}, {100 + row.pixels, 100}}});
            lastMove = SignTickCount();
            Later(dlg, [&] {
                EXPECT_EQ(dlg.PixelCount(), row.pixels);
                for (const Act& act : row.acts)
                    act(dlg);
            });
        });
        // a run that should end by itself gets room before the countdown would end it
        const Result r = RunDlg(row.autoDelay, row.ret == IDOK ? 30 : 2);
        const DWORD end = SignTickCount();
        EXPECT_EQ(r.ret, row.ret);
        if (row.record.empty()) {
            ASSERT_EQ(r.outLen, kSignDataRecordSize);
            EXPECT_EQ(r.out.substr(0, 17), "YPXN-080612      ");
            EXPECT_EQ(std::memcmp(SignDataRecord, r.out.data(), kSignDataRecordSize), 0);
            if (row.autoDelay > 0) { // never before the delay since the last move
                EXPECT_GE(end - lastMove, static_cast<DWORD>(row.autoDelay) * 1000u);
            }
        } else {
            EXPECT_EQ(r.out, row.record);
            EXPECT_EQ(SignDataRecord[0], 'N'); // the shared copy untouched
        }
    }
}

// No drawing: the run ends with 8205 at the tick after the bar is full (31 ticks for 30); a reused
// object counts afresh, also after a run that ended early; a missing buffer is refused at once.
TEST_F(SignScreenTest, CountdownAndRefusals)
{
    Result r = RunDlg(1, 30);
    EXPECT_EQ(r.out, kTimeoutRecord);
    EXPECT_EQ(m_dlg.ticks, 31);
    EXPECT_EQ(m_dlg.ProgressBar()->maximum(), 30);
    EXPECT_EQ(m_dlg.ProgressBar()->value(), 30);

    m_dlg.ticks = 0;
    m_poll = std::make_unique<QTimer>();
    QObject::connect(m_poll.get(), &QTimer::timeout, [this] {
        if (m_dlg.ticks >= 5 && m_dlg.IsTaking())
            m_dlg.ExitButton()->click();
    });
    m_poll->start(5);
    r = RunDlg(1, 30);
    EXPECT_EQ(r.out, kExitRecord);

    m_dlg.ticks = 0;
    r = RunDlg(1, 30);
    EXPECT_EQ(r.out, kTimeoutRecord);
    EXPECT_EQ(m_dlg.ticks, 31);

    r = RunDlg(1, 30, false);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.out, Record("8204", "서명 처리 송/수신 포인트 버퍼 NULL Error"_cp));
}

// The record taken apart by the test's own means: Base64, DES under the test working key (the
// last length mod 8 bytes as they are), the image decoder: the page image of the strokes; the
// length digits are the text's length; blanks after it; the bitmap file in the home folder holds
// the row image bottom-up, inverted. Without the key material the run ends with 8204.
TEST_F(SignScreenTest, RecordRoundTrip)
{
    const std::vector<Stroke> strokes = {{true, {{30, 100}, {130, 100}, {130, 160}}}, {false, {{10, 200}, {90, 200}}}};
    Pixels pixels = Span(30, 130, 100) + Span(21, 90, 200);
    for (int y = 100; y < 160; ++y)
        pixels.push_back({130, y});
    WhenTaking([&](ProbeSignDlg& dlg) {
        for (const Stroke& s : strokes)
            Draw(dlg, s);
        Later(dlg, [&dlg] { dlg.ConfirmButton()->click(); });
    });
    const Result r = RunDlg(0, 0);
    ASSERT_EQ(r.ret, IDOK);
    ASSERT_EQ(r.outLen, kSignDataRecordSize);
    const Images expected = ImagesOf(pixels, kArea0);
    ASSERT_EQ(Bytes(m_dlg.PageImage()), expected.page);

    EXPECT_EQ(r.out.substr(0, 17), "YPXN-080612      ");
    const int m = std::atoi(r.out.substr(17, 4).c_str());
    const std::string text = r.out.substr(21, static_cast<std::size_t>(m));
    EXPECT_EQ(m % 4, 0);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(r.out.substr(21 + static_cast<std::size_t>(m)), std::string(kSignDataRecordSize - 21 - m, ' '));
    EXPECT_EQ(std::memcmp(SignDataRecord, r.out.data(), kSignDataRecordSize), 0);

    QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_FALSE(data.isEmpty());
    BYTE key[8];
    ASSERT_EQ(GFHexToBin(key, sizeof key, qx::test::kPadWorkKey, 16), 8);
    CDevPad des;
    for (qsizetype at = 0; at + 8 <= data.size(); at += 8) {
        BYTE clear[8];
        ASSERT_EQ(des.DesCipher(CDevPad::kDesDecrypt, reinterpret_cast<const BYTE*>(data.constData() + at), key, clear),
                  1);
        std::memcpy(data.data() + at, clear, 8);
    }
    std::vector<uint8_t> image;
    ASSERT_TRUE(qx::test::DecodeSignImage(reinterpret_cast<const uint8_t*>(data.constData()),
                                          static_cast<std::size_t>(data.size()), image));
    EXPECT_EQ(image, expected.page);

    // BMP: 62-byte header, then file row k = image row 63 - k, inverted
    std::ifstream file(qx::HomeDir() + "/PEXON_Sign.bmp", std::ios::binary);
    const std::string bmp((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bmp.size(), 1086u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    for (int k = 0; k < 64; ++k) {
        for (int b = 0; b < 16; ++b) {
            const auto stored = static_cast<BYTE>(bmp[static_cast<std::size_t>(62 + k * 16 + b)]);
            ASSERT_EQ(stored, static_cast<BYTE>(~expected.row[static_cast<std::size_t>((63 - k) * 16 + b)]))
                << k << "," << b;
        }
    }

    qx::test::RemovePadKeys();
    ClearSignDataRecord();
    WhenTaking([&](ProbeSignDlg& dlg) {
        Draw(dlg, strokes[0]);
        Later(dlg, [&dlg] { dlg.ConfirmButton()->click(); });
    });
    const Result refused = RunDlg(0, 0);
    EXPECT_EQ(refused.ret, 0);
    EXPECT_EQ(refused.out, Record("8204", GFErrText(8204)));
    EXPECT_EQ(SignDataRecord[0], 'N');
}

// A drawing whose compressed image does not fit the record's text (every other column drawn over
// the full height: 1551 compressed bytes) ends with 8202, the shared copy untouched.
TEST_F(SignScreenTest, OversizedDrawingRefused)
{
    // one stroke at a time, each drawn before the next fills the ring
    std::function<void(int)> column = [&](int x) {
        if (x >= kArea0.right) {
            m_dlg.ConfirmButton()->click();
            return;
        }
        Draw(m_dlg, {true, {{x, kArea0.top}, {x, kArea0.bottom - 1}}});
        Later(m_dlg, [&column, x] { column(x + 4); });
    };
    WhenTaking([&](ProbeSignDlg&) { column(kArea0.left); });
    const Result r = RunDlg(0, 0);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.out, Record("8202", "LCD 서명 데이터 길이 오류"_cp));
    EXPECT_EQ(SignDataRecord[0], 'N');
    // the drawing really is the worst case: every even column full, every odd one empty
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(m_dlg.PageImage()[3 * 128 + c], c % 2 == 0 ? 0xFF : 0x00) << c;
}

// The program's end during a run ends it with 8208 and its record; a run started afterwards
// returns the record at once.
TEST_F(SignScreenTest, ProgramEnd)
{
    WhenTaking([](ProbeSignDlg& dlg) {
        Draw(dlg, {true, {{100, 100}, {120, 100}}});
        CDialog::BeginProgramEnd();
    });
    const std::string record = Record("8208", "프로그램 종료 요청"_cp);
    Result r = RunDlg(1, 30);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.out, record);
    r = RunDlg(1, 30);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.out, record);
    CDialog::ResetProgramEndForTest();
    EXPECT_EQ(SignDataRecord[0], 'N');
}

// The screen per screen class with a stroke drawn: its size, the layout table's rectangles, the
// prompt in Hangul with the amount, the white area with the stroke's dots in the picture, the bar;
// saved into the build folder's screenshots.
TEST_F(SignScreenTest, Screens)
{
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    m_input = InputWithAmount(15000);
    for (int screenInfo = 0; screenInfo <= 3; ++screenInfo) {
        SCOPED_TRACE(screenInfo);
        EnvRegConfig.SCREENINFO = screenInfo;
        const SignScreenLayout& layout = SignScreenLayoutFor(screenInfo);
        const ScreenRect& area = layout.picture;
        const auto rect = [](const ScreenRect& s) { return QRect(s.left, s.top, s.Width(), s.Height()); };
        bool seen = false;
        WhenTaking([&](ProbeSignDlg& dlg) {
            // a wave across the area
            Stroke wave{true, {}};
            for (int i = 0; i <= 8; ++i) {
                wave.points.push_back({area.left + area.Width() / 10 + i * area.Width() / 10,
                                       area.top + area.Height() / 2 + (i % 2 ? -1 : 1) * area.Height() / 4});
            }
            DrawPaced(dlg, wave, 0, [&, wave] {
                seen = true;
                EXPECT_TRUE(dlg.isVisible());
                EXPECT_EQ(dlg.size(), QSize(layout.width, layout.height));
                EXPECT_EQ(dlg.DrawingArea()->geometry(), rect(area));
                EXPECT_EQ(dlg.PromptLine(1)->geometry(), rect(layout.line1));
                EXPECT_EQ(dlg.PromptLine(2)->geometry(), rect(layout.line2));
                EXPECT_EQ(dlg.ConfirmButton()->geometry(), rect(layout.confirm));
                EXPECT_EQ(dlg.ExitButton()->geometry(), rect(layout.exit));
                EXPECT_EQ(dlg.CloseButton()->geometry(), rect(layout.close));
                EXPECT_EQ(dlg.ProgressBar()->geometry(), rect(layout.progressBar));
                EXPECT_FALSE(dlg.ProgressBar()->isHidden());
                const QString prompt = QStringLiteral("금액:15,000원 서명하세요");
                EXPECT_EQ(dlg.PromptLine(1)->text(), prompt);
                EXPECT_EQ(dlg.PromptLine(2)->text(), QStringLiteral("(Please sign)"));
                EXPECT_TRUE(uitest::HangulRenders(dlg.PromptLine(1)->font(), prompt));
                EXPECT_TRUE(uitest::HangulRenders(dlg.ConfirmButton()->font(), QStringLiteral("서명확인")));
                EXPECT_GT(dlg.PixelCount(), 0);
                const QImage shot = dlg.grab().toImage();
                EXPECT_EQ(shot.size(), QSize(layout.width, layout.height));
                // white area, black dots at the stroke's pixels
                EXPECT_EQ(shot.pixelColor(area.left + 2, area.bottom - 2), QColor(Qt::white));
                const SignPixel first =
                    SignLinePixels(wave.points[0].x(), wave.points[0].y(), wave.points[1].x(), wave.points[1].y())[5];
                EXPECT_LT(qGray(shot.pixel(first.x + 1, first.y + 1)), 64);
                EXPECT_TRUE(shot.save(
                    QString::fromStdString((dir / ("sign-screen-" + std::to_string(screenInfo) + ".png")).string())));
                dlg.ExitButton()->click();
            });
        });
        // no auto-confirm: on a loaded machine the look at the screen may come a second after the last move
        const Result r = RunDlg(0, 30);
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.out, kExitRecord);
    }
}
