/*
 * Drives the custom dialog and button widgets through real Qt events and grabs, and compares their
 * state and painted pixels with the PNG resources they load. RunWith starts a modal run and
 * performs an action from a zero-delay timer inside it. It then posts a check message that ends
 * any run still open with kStillRunning, so a test can tell an ignored close from a real one. Row
 * tables pin down how close requests, rounded masks, background offsets, state images, caption
 * placement and hover and press colours depend on widget state.
 */
#include "platform/CpLiteral.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXDialog.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/QXTransParent.h"
#include "shared/ui/Resources.h"
#include "tests/fixtures/Pump.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QEnterEvent>
#include <QPainter>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Differs from IDOK and IDCANCEL, so a run the action left open can be told apart from one that
// ended.
constexpr int kStillRunning = 99;
// Private message number for the end-of-run check, offset from WM_USER so it stays clear of
// standard window messages.
constexpr UINT kMsgCheck = WM_USER + 77;

// Runs a dialog and calls `act` inside its run; a run that `act` leaves open ends with kStillRunning
// once the messages queued by then are handled.
int RunWith(CDialog& dlg, const std::function<void()>& act)
{
    // The check ends the dialog with kStillRunning, so this value appears only when act left the
    // dialog open.
    dlg.MapMessage(kMsgCheck, [&](WPARAM, LPARAM) {
        dlg.EndDialog(kStillRunning);
        return 0;
    });
    // A zero-delay timer fires only once the modal loop below is running, so act works on a
    // running dialog; posting the check after act queues it behind the events act produced.
    QTimer::singleShot(0, &dlg, [&] {
        act();
        dlg.PostMessage(kMsgCheck);
    });
    // A message box is run through CQXMessageBox's own DoModal, not the one reached through the
    // CDialog reference.
    if (auto* box = dynamic_cast<CQXMessageBox*>(&dlg))
        return box->DoModal();
    return dlg.DoModal();
}

TEST(QXDialog, CloseRequestsAreSwallowedUnlessAllowed)
{
    struct Row
    {
        const char* name;
        bool messageBox;
        bool swallow;
        bool altF4; // else a close request (window manager's close)
        int result;
    };
    // With swallowing on, Alt+F4 and close() both leave the run open, for plain dialogs and
    // message boxes alike, so the check ends it with kStillRunning; with swallowing off, either
    // request ends the run as IDCANCEL.
    const Row rows[] = {
        {"DialogAltF4Swallowed", false, true, true, kStillRunning},
        {"DialogCloseSwallowed", false, true, false, kStillRunning},
        {"UpdaterStyleAltF4Closes", false, false, true, IDCANCEL},
        {"UpdaterStyleCloseCloses", false, false, false, IDCANCEL},
        {"MessageBoxAltF4Swallowed", true, true, true, kStillRunning},
        {"MessageBoxCloseSwallowed", true, true, false, kStillRunning},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<CQXDialog> dlg;
        if (row.messageBox)
            dlg = std::make_unique<CQXMessageBox>(std::string("notice"), 0, 0, 1);
        else
            dlg = std::make_unique<CQXDialog>();
        dlg->SetSwallowClose(row.swallow);
        const int result = RunWith(*dlg, [&] {
            if (row.altF4)
                uitest::PressKey(*dlg, Qt::Key_F4, Qt::AltModifier);
            else
                dlg->close();
        });
        EXPECT_EQ(result, row.result);
    }
}

// Whether the mask holds exactly the rounded shape's corners at that size.
void ExpectRoundedMask(const QRegion& mask, int w, int h)
{
    // The mask must still span the whole window, so only the corners are cut away.
    EXPECT_EQ(mask.boundingRect(), QRect(0, 0, w, h));
    // Along each top and left edge the corner cut removes at least two pixels but fewer than six:
    // at 300 by 208, (298,0) lies outside and (294,0) inside; the middle of the bottom edge stays
    // inside.
    const QPoint outside[] = {{0, 0}, {1, 0}, {0, 1}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {w - 2, 0}, {0, h - 2}};
    for (QPoint pt : outside)
        EXPECT_FALSE(mask.contains(pt)) << pt.x() << "," << pt.y();
    const QPoint inside[] = {{w / 2, h / 2}, {5, 0},     {0, 5},         {w - 6, 0},
                             {w - 1, 5},     {5, h - 1}, {w - 1, h - 6}, {w / 2, h - 1}};
    for (QPoint pt : inside)
        EXPECT_TRUE(mask.contains(pt)) << pt.x() << "," << pt.y();
}

TEST(QXDialog, WindowKeepsRoundedCornersAfterEveryResize)
{
    CQXDialog dlg;
    dlg.show();
    const QSize sizes[] = {{300, 208}, {640, 480}, {120, 40}};
    for (QSize size : sizes) {
        SCOPED_TRACE(size.width());
        dlg.resize(size);
        // Pumps queued events so the resize has been handled before the size and mask are read.
        qx::test::PumpQueued();
        ASSERT_EQ(dlg.size(), size);
        ExpectRoundedMask(dlg.mask(), size.width(), size.height());
    }
    dlg.hide();
}

TEST(QXDialog, BackgroundIsDrawnOnePixelUpAndLeftAndGivenToChildren)
{
    CQXDialog dlg;
    // Id 0 loads nothing and returns 0, both before and after a real load; 196 must be 300 wide,
    // the width the dialog is then resized to.
    EXPECT_EQ(dlg.LoadPngBackground(0), 0);
    ASSERT_EQ(dlg.LoadPngBackground(196), 1);
    EXPECT_EQ(dlg.LoadPngBackground(0), 0) << "a missing id keeps the background";
    ASSERT_EQ(dlg.BackgroundWidth(), 300);
    dlg.resize(300, 208);
    QWidget child(&dlg);
    child.setGeometry(40, 60, 20, 10);

    const QImage bg = qx::ui::LoadPngResource(196);
    const QImage shot = dlg.grab().toImage();
    // ParentAreaOf gives the child's rectangle of the drawn background, sized like the child.
    const QImage area = dlg.ParentAreaOf(&child);
    ASSERT_EQ(area.size(), QSize(20, 10));
    // The dialog draws its background one pixel up and left, so dialog point p shows background
    // pixel p+(1,1): child pixel (7,3) sits at (47,63) on the dialog and shows background pixel
    // (48,64).
    for (QPoint pt : {QPoint(0, 0), QPoint(19, 9), QPoint(7, 3)}) {
        const QPoint onDialog = pt + QPoint(40, 60);
        EXPECT_EQ(area.pixel(pt), bg.pixel(onDialog + QPoint(1, 1)));
        EXPECT_EQ(shot.pixel(onDialog), bg.pixel(onDialog + QPoint(1, 1)));
    }
    // CQXTransParent copies the child's rectangle of any picture to the destination's origin
    QImage dest(20, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&dest);
    // Unlike the dialog, CQXTransParent applies no one-pixel shift, so destination (0,0) gets
    // background pixel (40,60), the child's own top-left.
    EXPECT_EQ(CQXTransParent().PaintParentArea(bg, p, &child), 1);
    // The painter is ended before dest is read, so its drawing is complete.
    p.end();
    EXPECT_EQ(dest.pixel(0, 0), bg.pixel(40, 60));
}

// Sends enter or leave straight to the widget; sendEvent handles it before returning, so the hover
// state changes without a real pointer.
void Hover(QWidget& w, bool in)
{
    if (in) {
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QCoreApplication::sendEvent(&w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&w, &leave);
    }
}

TEST(QXButton, StateImageFallsBackToTheNormalImage)
{
    struct Row
    {
        const char* name;
        bool allFour; // else only normal and pressed
        bool hover, enabled, down;
        CQXButton::ImageSlot drawn;
    };
    // Normal is 194 and Pressed is 195; Hover 192 and Disabled 193 are loaded only in allFour
    // rows. A missing hover or disabled image falls back to Normal, and pressing wins over hover.
    // With all four images, a disabled button shows the disabled image even while hovered and
    // down.
    const Row rows[] = {
        {"Normal", false, false, true, false, CQXButton::Normal},
        {"HoverWithoutHoverImage", false, true, true, false, CQXButton::Normal},
        {"DisabledWithoutDisabledImage", false, false, false, false, CQXButton::Normal},
        {"DisabledAndHovered", false, true, false, false, CQXButton::Normal},
        {"Pressed", false, true, true, true, CQXButton::Pressed},
        {"HoverImage", true, true, true, false, CQXButton::Hover},
        {"DisabledImage", true, true, false, true, CQXButton::Disabled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CQXButton button;
        ASSERT_EQ(button.LoadPngImage(194, CQXButton::Normal), 1);
        ASSERT_EQ(button.LoadPngImage(195, CQXButton::Pressed), 1);
        if (row.allFour) {
            ASSERT_EQ(button.LoadPngImage(192, CQXButton::Hover), 1);
            ASSERT_EQ(button.LoadPngImage(193, CQXButton::Disabled), 1);
        }
        // A failed load into Hover returns 0 and, in allFour rows, keeps the hover image from 192,
        // since HoverImage still draws it.
        EXPECT_EQ(button.LoadPngImage(0, CQXButton::Hover), 0);
        // Sized to the normal image, so a grab has the resource's dimensions.
        button.resize(button.ImageWidth(), button.ImageHeight());
        Hover(button, row.hover);
        EXPECT_EQ(button.IsHover(), row.hover);
        button.setEnabled(row.enabled);
        button.setDown(row.down);
        EXPECT_EQ(button.CurrentImage(), row.drawn);

        // and that image is what appears on screen
        static const int kIds[] = {194, 195, 192, 193};
        const QImage expected = qx::ui::LoadPngResource(kIds[row.drawn]);
        const QImage shot = button.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Compares one pixel near the top of the image's middle column.
        const QPoint centre(expected.width() / 2, 3);
        EXPECT_EQ(shot.pixel(centre), expected.pixel(centre));
    }
}

TEST(QXButton, CaptionColoursCursorAndTheParentsPictureUnderIt)
{
    struct Row
    {
        const char* name;
        bool drawnDialog; // parent is a CQXDialog with a background, else a plain red widget
    };
    // Each row places the button at (100,163) in a 300 by 208 parent, then shows the parent and
    // pumps events so the children are painted before grabbing.
    for (const Row& row : {Row{"DrawnDialog", true}, Row{"PlainParent", false}}) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QWidget> parent;
        if (row.drawnDialog) {
            auto dlg = std::make_unique<CQXDialog>();
            dlg->LoadPngBackground(196);
            parent = std::move(dlg);
        } else {
            parent = std::make_unique<QWidget>();
            parent->setAutoFillBackground(true);
            QPalette pal;
            pal.setColor(QPalette::Window, QColor(200, 0, 0));
            parent->setPalette(pal);
        }
        parent->resize(300, 208);
        // The parent owns the button as a Qt child, so destroying the parent at the end of the row
        // also deletes the button.
        auto* button = new CQXButton(parent.get());
        button->LoadPngImage(194, CQXButton::Normal);
        button->LoadPngImage(195, CQXButton::Pressed);
        button->setGeometry(100, 163, button->ImageWidth(), button->ImageHeight());
        parent->show();
        qx::test::PumpQueued();

        // the image's corners are transparent: the parent's picture shows there
        const QImage shot = button->grab().toImage();
        // Only the DrawnDialog row casts, and there the parent was built as a CQXDialog; its
        // expected corner pixel comes from ParentAreaOf, which already carries the dialog's
        // one-pixel shift.
        const QRgb expected = row.drawnDialog ? static_cast<CQXDialog*>(parent.get())->ParentAreaOf(button).pixel(0, 0)
                                              : QColor(200, 0, 0).rgb();
        EXPECT_EQ(shot.pixel(0, 0), expected);

        // Both text colours default to white, and CurrentTextColor picks the pressed colour only
        // while the button is down.
        EXPECT_EQ(button->TextColor(), QColor(255, 255, 255));
        EXPECT_EQ(button->PressedTextColor(), QColor(255, 255, 255));
        button->SetTextColor(QColor(10, 20, 30));
        button->SetPressedTextColor(QColor(200, 210, 220));
        EXPECT_EQ(button->CurrentTextColor(), QColor(10, 20, 30));
        button->setDown(true);
        EXPECT_EQ(button->CurrentTextColor(), QColor(200, 210, 220));

        // HandCursor is 1 by default and gives a pointing-hand cursor; setting it to 0 takes that
        // cursor away.
        EXPECT_EQ(button->HandCursor(), 1);
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        button->SetHandCursor(0);
        EXPECT_NE(button->cursor().shape(), Qt::PointingHandCursor);
        parent->hide();
    }
}

TEST(QXButton, CaptionIsDrawnInTheMiddleOfItsRectangle)
{
    CQXButton button;
    button.LoadPngImage(194, CQXButton::Normal);
    button.resize(button.ImageWidth(), button.ImageHeight());
    // Grabbed before the caption is set, so any pixel that differs later was drawn by the caption.
    const QImage plain = button.grab().toImage();
    button.SetFontSize(14, true);
    button.SetCaption(QStringLiteral("확인"));
    const QImage captioned = button.grab().toImage();
    // the text changed pixels only in a band around the vertical middle
    int top = captioned.height(), bottom = -1;
    for (int y = 0; y < captioned.height(); ++y) {
        for (int x = 0; x < captioned.width(); ++x) {
            if (captioned.pixel(x, y) != plain.pixel(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(bottom, 0) << "the caption drew nothing";
    // The midpoint of the changed rows must lie within 3 pixels of the middle row: rows 10 to 20
    // on a 30-pixel-high button give 15, against 15.
    EXPECT_LE(std::abs((top + bottom) / 2 - captioned.height() / 2), 3) << top << ".." << bottom;
    EXPECT_TRUE(uitest::HangulRenders(button.font(), button.Caption()));
}

TEST(QXStatic, FontColourAndPlainCp949Text)
{
    CQXStatic text;
    // A fresh CQXStatic draws black plain text.
    EXPECT_EQ(text.TextColor(), QColor(0, 0, 0));
    EXPECT_EQ(text.textFormat(), Qt::PlainText);
    struct Row
    {
        int height;
        bool bold, underline;
    };
    // SetFontSize takes a pixel height, then bold and underline flags; bold maps to DemiBold, not
    // Bold.
    for (const Row& row : {Row{14, true, false}, Row{20, false, true}, Row{32, true, true}}) {
        text.SetFontSize(row.height, row.bold, row.underline);
        EXPECT_EQ(text.font().pixelSize(), row.height);
        EXPECT_EQ(text.font().weight(), row.bold ? QFont::DemiBold : QFont::Normal);
        EXPECT_EQ(text.font().underline(), row.underline);
    }
    // SetText takes the bytes from the _cp literal, decodes them, turns CRLF into one line feed
    // and shows the tags as literal characters.
    text.SetText(std::string(std::string_view("승인 완료\r\n<b>카드</b>"_cp)));
    EXPECT_EQ(text.text(), QStringLiteral("승인 완료\n<b>카드</b>"));
    EXPECT_EQ(text.textFormat(), Qt::PlainText) << "outside text is never markup";
    // The text colour goes into the palette's WindowText role.
    text.SetTextColor(QColor(1, 2, 3));
    EXPECT_EQ(text.palette().color(QPalette::WindowText), QColor(1, 2, 3));
}

TEST(MFCButtonEx, FaceAndTextColoursFollowTheState)
{
    const QColor normal(9, 122, 192), hover(20, 140, 210), pressed(5, 90, 150);
    const QColor text(255, 255, 255), hot(193, 191, 191);
    struct Row
    {
        const char* name;
        bool hovered, down;
        QColor face, textColor;
    };
    // The face takes the hover colour when hovered, and the pressed colour only when down while
    // still hovered; a button down with the pointer outside shows the normal face. The text takes
    // the hot colour whenever hovered, pressed or not.
    const Row rows[] = {
        {"Idle", false, false, normal, text},
        {"Hovered", true, false, hover, hot},
        {"PressedAndHovered", true, true, pressed, hot},
        {"PressedOutside", false, true, normal, text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CMFCButtonEx button(QStringLiteral("확인"), nullptr);
        button.SetFaceColors(normal, hover, pressed);
        button.SetTextColors(text, hot);
        button.resize(80, 30);
        Hover(button, row.hovered);
        button.setDown(row.down);
        EXPECT_EQ(button.CurrentFaceColor(), row.face);
        EXPECT_EQ(button.CurrentTextColor(), row.textColor);
        // Pixel (2,2), inside the 80 by 30 face, must carry the face colour, so the state colours
        // reach painting and not only the getters.
        EXPECT_EQ(button.grab().toImage().pixelColor(2, 2), row.face) << "the face is painted in that colour";
    }
}

} // namespace
