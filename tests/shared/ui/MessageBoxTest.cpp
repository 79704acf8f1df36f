/*
 * Exercises CQXMessageBox's countdown, buttons, key handling, screen-class layout and test hooks,
 * using the shared RunWith helper to act inside a modal run; RunWith reports kStillRunning when
 * the box stays open. Most countdown ticks are delivered by sending WM_TIMER with kCountdownTimer
 * directly, so each tick's bar value and timer state can be read at once; one test lets the real
 * timer run. The screen class and the record of shown boxes are static, so the fixture clears the
 * record before each test, and afterwards restores screen class 0 and clears the record again.
 */
#include "platform/CpLiteral.h"
#include "resources/ImageTable.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"
#include "tests/fixtures/Pump.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using uitest::kStillRunning;
using uitest::RunWith;

// Wraps the bytes of a _cp literal unchanged, so messages reach the box as CP949 bytes.
std::string Cp(std::string_view cp949)
{
    return std::string(cp949);
}

// A box that counts its countdown ticks.
class CountingBox : public CQXMessageBox
{
public:
    using CQXMessageBox::CQXMessageBox;
    int ticks = 0;

protected:
    // Counts only countdown ticks, then hands every timer on to the box so its own countdown still
    // runs.
    void OnTimer(UINT id) override
    {
        if (id == kCountdownTimer)
            ++ticks;
        CQXMessageBox::OnTimer(id);
    }
};

class MessageBoxTest : public ::testing::Test
{
protected:
    void SetUp() override { CQXMessageBox::ClearForTest(); }
    void TearDown() override
    {
        // SetScreenInfo sets a static choice that later boxes use; resetting it to 0 keeps one
        // test's layout from reaching the next.
        CQXMessageBox::SetScreenInfo(0);
        CQXMessageBox::ClearForTest();
    }
};

TEST_F(MessageBoxTest, CountdownEndsANoticeAtTheTickAfterTheBarIsFull)
{
    struct Row
    {
        const char* name;
        int kind;
        std::vector<int> positions; // after each tick
        std::vector<int> running;   // countdown running after each tick
        int result;
    };
    // With a limit of 3, the bar maximum is 3 and each tick adds one; the fourth tick finds the
    // bar full and stops the countdown. A notice then ends the run with IDOK, while a question
    // stays open with a full bar, so the check ends it with kStillRunning.
    const Row rows[] = {
        {"NoticeEndsItself", 0, {1, 2, 3, 3}, {1, 1, 1, 0}, IDOK},
        {"QuestionStaysWithFullBar", 1, {1, 2, 3, 3, 3}, {1, 1, 1, 0, 0}, kStillRunning},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The arguments are message, time limit, kind (0 notice, 1 question) and icon kind, the
        // same fields ShownForTest records.
        CQXMessageBox box(Cp("3초 후 닫힙니다"_cp), 3, row.kind, 1);
        std::vector<int> positions, running;
        int barMax = -1;
        bool runningAtStart = false, barShown = false;
        const int result = RunWith(box, [&] {
            // Read inside the run before any tick: the countdown must be running and the bar
            // visible, with its maximum equal to the time limit.
            runningAtStart = box.CountdownRunning();
            barShown = box.ProgressVisible();
            barMax = box.ProgressControl()->maximum();
            for (size_t i = 0; i < row.positions.size(); ++i) {
                // SendMessage handles the tick before returning, so the bar value and timer state
                // can be read right after.
                box.SendMessage(WM_TIMER, CQXMessageBox::kCountdownTimer, 0); // one tick of the timer
                positions.push_back(box.ProgressValue());
                running.push_back(box.CountdownRunning() ? 1 : 0);
            }
            EXPECT_EQ(box.ProgressControl()->value(), 3);
        });
        EXPECT_TRUE(runningAtStart);
        EXPECT_TRUE(barShown);
        EXPECT_EQ(barMax, 3);
        EXPECT_EQ(positions, row.positions);
        EXPECT_EQ(running, row.running);
        EXPECT_EQ(result, row.result);
    }
}

TEST_F(MessageBoxTest, RealCountdownTimerRunsEverySecond)
{
    ::setenv("QX_TIME_SCALE", "0.01", 1); // read at the first timer of this process
    struct Row
    {
        const char* name;
        int kind;
        int result;
    };
    // A notice ends itself with IDOK; a question waits until its X is clicked, which returns
    // IDCANCEL.
    for (const Row& row : {Row{"NoticeEndsItselfWithOk", 0, IDOK}, Row{"QuestionWaitsForX", 1, IDCANCEL}}) {
        SCOPED_TRACE(row.name);
        CountingBox box(Cp("알림"_cp), 3, row.kind, 2);
        bool openWithFullBar = false;
        QTimer watch;
        // For a question, the 5 ms watch waits until the countdown stops and records whether the
        // box is still open with the bar at 3. It then stops itself so it clicks only once, and
        // clicks the X. For a notice it does nothing.
        QObject::connect(&watch, &QTimer::timeout, &box, [&] {
            if (row.kind != 0 && !box.CountdownRunning()) {
                watch.stop();
                openWithFullBar = box.IsRunning() && box.ProgressValue() == 3;
                box.CloseButton()->click();
            }
        });
        watch.start(5);
        EXPECT_EQ(box.DoModal(), row.result);
        EXPECT_EQ(box.ticks, 4) << "three steps, then the tick that finds the bar full";
        EXPECT_FALSE(box.CountdownRunning());
        if (row.kind != 0) {
            EXPECT_TRUE(openWithFullBar);
        }
    }
}

TEST_F(MessageBoxTest, WithoutLimitNoBarNoTimerKeysIgnoredButtonsEndIt)
{
    struct Row
    {
        const char* name;
        int kind;
        const char* press; // object name of the button clicked
        int result;
        bool cancelShown;
    };
    // With time limit 0, neither the countdown nor the bar starts, and Return, Enter and Escape
    // leave the box open; Cancel shows only for a question. Buttons end the run: ok gives IDOK,
    // while cancel and close give IDCANCEL.
    const Row rows[] = {
        {"NoticeX", 0, "close", IDCANCEL, false},
        {"NoticeOk", 0, "ok", IDOK, false},
        {"QuestionCancel", 1, "cancel", IDCANCEL, true},
        {"QuestionX", 1, "close", IDCANCEL, true},
        {"QuestionOk", 1, "ok", IDOK, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CQXMessageBox box(Cp("확인하세요"_cp), 0, row.kind, 0);
        // Each flag starts opposite to its expected value, so a run where the action never
        // executes fails every check.
        bool openAfterKeys = false, timer = true, bar = true, cancel = !row.cancelShown;
        const int result = RunWith(box, [&] {
            timer = box.CountdownRunning();
            bar = box.ProgressVisible();
            cancel = box.CancelVisible();
            for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                uitest::PressKey(box, key);
            // Handles the key events before checking that the box is still open.
            qx::test::PumpQueued();
            openAfterKeys = box.IsRunning();
            // Buttons are found by object name: "ok", "cancel" or "close".
            box.findChild<CQXButton*>(QString::fromLatin1(row.press))->click();
        });
        EXPECT_FALSE(timer);
        EXPECT_FALSE(bar);
        EXPECT_EQ(cancel, row.cancelShown);
        EXPECT_TRUE(openAfterKeys);
        EXPECT_EQ(result, row.result);
    }
}

TEST_F(MessageBoxTest, LayoutFollowsTheScreenClass)
{
    struct Row
    {
        int screenInfo;
        QSize window;
        // For each screen class: window size, background and button normal-image ids, the X's
        // square side, the message font's pixel height, icon ids for icon kinds 1, 2 and any
        // other, and the icon's square side.
        int background, ok, cancel, close, closeSize, fontHeight, iconKind1, iconKind2, iconOther, iconSize;
    };
    // the "X" is as large as its image, which the sign-pad dialog places at the same sizes
    const Row rows[] = {
        {0, {300, 208}, 196, 194, 192, 139, 16, 14, 265, 264, 263, 30},
        {1, {500, 316}, 292, 299, 297, 308, 24, 24, 296, 294, 293, 50},
        {2, {600, 416}, 221, 224, 222, 217, 32, 28, 268, 267, 266, 60},
        {3, {800, 554}, 445, 448, 446, 435, 42, 32, 544, 451, 450, 80},
        {4, {300, 208}, 196, 194, 192, 139, 16, 14, 265, 264, 263, 30},
        {-1, {300, 208}, 196, 194, 192, 139, 16, 14, 265, 264, 263, 30},
    };
    // Classes 4 and -1 fall back to the class 0 layout.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screenInfo);
        CQXMessageBox::SetScreenInfo(row.screenInfo);
        // Kind 7 stands for any icon kind other than 1 and 2.
        for (int iconKind : {1, 2, 7}) {
            // Time limit 5 and kind 1, so the bar and Cancel are present for the overlap checks.
            CQXMessageBox box(Cp("레이아웃"_cp), 5, 1, iconKind);
            RunWith(box, [&] {
                EXPECT_EQ(box.size(), row.window);
                const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
                // The box must sit centred on the primary screen's available area, within a
                // Manhattan distance of 2 pixels.
                EXPECT_LE((box.geometry().center() - desk.center()).manhattanLength(), 2) << "centred";
                EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
                EXPECT_EQ(box.Background(), qx::ui::LoadPngResource(row.background));
                EXPECT_EQ(box.MessageControl()->font().pixelSize(), row.fontHeight);
                EXPECT_EQ(box.MessageControl()->font().weight(), QFont::DemiBold);
                const int icon = iconKind == 1 ? row.iconKind1 : iconKind == 2 ? row.iconKind2 : row.iconOther;
                EXPECT_EQ(box.IconControl()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                          qx::ui::LoadPngResource(icon));
                EXPECT_EQ(box.IconControl()->size(), QSize(row.iconSize, row.iconSize));
                EXPECT_EQ(box.CloseButton()->size(), QSize(row.closeSize, row.closeSize));
                // inside the title band, as far from the top as from the right
                const QRect x = box.CloseButton()->geometry();
                EXPECT_LE(x.bottom(), qx::res::PanelBandHeight(row.window.height()));
                // The X's top margin must equal its right margin: in a 300-wide window, an X whose
                // right edge is at 289 leaves 10 pixels on the right, so its top must be 10.
                EXPECT_EQ(x.top(), row.window.width() - 1 - x.right());
                struct Pair
                {
                    CQXButton* button;
                    int normal;
                };
                for (Pair pair : {Pair{box.OkButton(), row.ok}, Pair{box.CancelButton(), row.cancel},
                                  Pair{box.CloseButton(), row.close}}) {
                    // Each button takes the size listed for its normal image in the image table,
                    // and its pressed image is the next id.
                    const qx::res::ImageSpec* spec = qx::res::FindImage(pair.normal);
                    ASSERT_NE(spec, nullptr);
                    EXPECT_EQ(pair.button->size(), QSize(spec->width, spec->height));
                    EXPECT_TRUE(box.rect().contains(pair.button->geometry()));
                    pair.button->setDown(true);
                    EXPECT_EQ(pair.button->CurrentImage(), CQXButton::Pressed) << "pressed image " << pair.normal + 1;
                    pair.button->setDown(false);
                }
                // controls do not overlap one another and stay inside the window
                const QWidget* controls[] = {box.MessageControl(), box.IconControl(),  box.ProgressControl(),
                                             box.OkButton(),       box.CancelButton(), box.CloseButton()};
                for (const QWidget* a : controls) {
                    EXPECT_TRUE(box.rect().contains(a->geometry())) << a->objectName().toStdString();
                    for (const QWidget* b : controls) {
                        if (a != b) {
                            EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                                << a->objectName().toStdString() << " / " << b->objectName().toStdString();
                        }
                    }
                }
            });
        }
    }
}

TEST_F(MessageBoxTest, ScreenshotsShowReadableKorean)
{
    const QString dir = QStringLiteral(QX_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    const std::string message = Cp("카드 승인이 완료되었습니다.\r\n영수증을 받아 가십시오."_cp);
    // Screen classes 0 to 3 each get a saved PNG; a time limit of 10 with three ticks leaves the
    // bar 3 of 10 filled.
    for (int screenInfo = 0; screenInfo <= 3; ++screenInfo) {
        SCOPED_TRACE(screenInfo);
        CQXMessageBox::SetScreenInfo(screenInfo);
        const CQXMessageBox::Layout& layout = CQXMessageBox::LayoutOf(screenInfo);
        CQXMessageBox box(message, 10, 1, 1);
        RunWith(box, [&] {
            box.SendMessage(WM_TIMER, CQXMessageBox::kCountdownTimer, 0);
            box.SendMessage(WM_TIMER, CQXMessageBox::kCountdownTimer, 0);
            box.SendMessage(WM_TIMER, CQXMessageBox::kCountdownTimer, 0);
            const QImage shot = box.grab().toImage();
            const QString path = dir + QStringLiteral("/messagebox-screeninfo%1.png").arg(screenInfo);
            EXPECT_TRUE(shot.save(path, "PNG"));
            // The grab must have the size LayoutOf gives for that class.
            EXPECT_EQ(shot.size(), QSize(layout.width, layout.height));

            CQXStatic* text = box.MessageControl();
            EXPECT_EQ(text->text(), QStringLiteral("카드 승인이 완료되었습니다.\n영수증을 받아 가십시오."));
            EXPECT_TRUE(uitest::HangulRenders(text->font(), QStringLiteral("카드 승인이 완료되었습니다.")));
            // the message area of the screenshot holds text strokes
            const QImage area = shot.copy(text->geometry());
            // More than 1 in 200 of the message area's pixels must be dark, so a 200 by 50 area
            // needs over 50.
            EXPECT_GT(uitest::DarkPixels(area), area.width() * area.height() / 200);
            // the bar is drawn in its colour, 3 of 10 filled
            const QRect bar = box.ProgressControl()->geometry();
            // A point a tenth of the way in lies inside the filled 30 percent and must have the
            // bar colour; 3 pixels left of the right end lies in the unfilled part, which is
            // white.
            EXPECT_EQ(shot.pixelColor(bar.left() + bar.width() / 10, bar.center().y()), QColor(188, 27, 50));
            EXPECT_EQ(shot.pixelColor(bar.right() - 3, bar.center().y()), QColor(255, 255, 255));
        });
    }
}

TEST_F(MessageBoxTest, QueuedAnswerReturnsAtOnceAndIsRecorded)
{
    // A queued answer makes DoModal return it at once without showing the box, and ShownForTest
    // must hold exactly this one box with its constructor arguments.
    CQXMessageBox::SetNextAnswerForTest(IDCANCEL);
    CQXMessageBox box(Cp("질문"_cp), 5, 1, 2);
    EXPECT_EQ(box.DoModal(), IDCANCEL);
    EXPECT_FALSE(box.isVisible());
    const auto shown = CQXMessageBox::ShownForTest();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, Cp("질문"_cp));
    EXPECT_EQ(shown[0].timeLimit, 5);
    EXPECT_EQ(shown[0].kind, 1);
    EXPECT_EQ(shown[0].iconKind, 2);
}

} // namespace
