/*
 * Builds the prompt lines, countdown bar and three buttons that both signature screens share, then
 * sizes and places them with the window by a SignScreenLayout. Create must come first, since Lay
 * only positions, captions and styles the widgets Create made. Each widget is parented to the
 * dialog, so Qt deletes them with it.
 */
#include "relay/devices/SignScreen.h"

#include "relay/devices/SignRecord.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXDialog.h"
#include "shared/ui/QXStatic.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>

namespace {

const QColor kTextColour(76, 71, 71);
const QColor kBarColour(188, 27, 50);

void Place(QWidget* w, const ScreenRect& r)
{
    // ScreenRect holds edges, while Qt takes an origin and a size.
    w->setGeometry(r.left, r.top, r.Width(), r.Height());
}

} // namespace

void SignScreenControls::Create(QWidget* dialog)
{
    line1 = new CQXStatic(dialog);
    line1->setObjectName(QStringLiteral("prompt1"));
    line2 = new CQXStatic(dialog);
    line2->setObjectName(QStringLiteral("prompt2"));
    for (CQXStatic* line : {line1, line2}) {
        line->setTextFormat(Qt::PlainText);
        line->SetAlignment(Qt::AlignCenter);
        line->SetTextColor(kTextColour);
    }

    progress = new QProgressBar(dialog);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    // The chunk colour comes from kBarColour, so the style sheet and the constant cannot drift
    // apart; the text is hidden because only the bar's length shows the elapsed seconds.
    progress->setStyleSheet(QStringLiteral("QProgressBar { background: white; border: 1px solid rgb(205, 211, 218); "
                                           "border-radius: 0px; } QProgressBar::chunk { background: rgb(%1, %2, %3); }")
                                .arg(kBarColour.red())
                                .arg(kBarColour.green())
                                .arg(kBarColour.blue()));

    confirm = new CQXButton(dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->SetCaption(QStringLiteral("서명확인"));
    exit = new CQXButton(dialog);
    exit->setObjectName(QStringLiteral("exit"));
    exit->SetCaption(QStringLiteral("종료"));
    // The close button gets no caption; only its images show it.
    close = new CQXButton(dialog);
    close->setObjectName(QStringLiteral("close"));
    // the keys have their own meaning on these screens: they never press a button
    for (CQXButton* button : {confirm, exit, close})
        button->setFocusPolicy(Qt::NoFocus);
}

void SignScreenControls::Lay(CQXDialog* dialog, const SignScreenLayout& layout, QWidget* picture, const char* input,
                             int timeLimit)
{
    // The size is fixed before the placement, so the centring uses the final size.
    dialog->setFixedSize(layout.width, layout.height);
    // centred on the screen it opens on
    dialog->SetPlacement(CDialog::Placement::CentreOnScreen);
    dialog->ApplyPlacement();
    dialog->LoadPngBackground(layout.background);

    // the table's size is the font's height in pixels: the lines are only that high
    for (CQXStatic* line : {line1, line2})
        line->SetFontSize(layout.fontSize, true, false);
    Place(line1, layout.line1);
    Place(line2, layout.line2);
    line1->setText(SignPromptLine(input));
    line2->setText(QStringLiteral("(Please sign)"));
    Place(picture, layout.picture);

    Place(progress, layout.progressBar);
    // A negative limit would give an inverted range, so it becomes 0 to 0; the bar is hidden just
    // below.
    progress->setRange(0, std::max(0, timeLimit));
    progress->setValue(0);
    progress->setVisible(timeLimit > 0);

    struct ButtonPlace
    {
        CQXButton* button;
        const ScreenRect& rect;
        const SignButtonImages& images;
    };
    for (const ButtonPlace& b :
         {ButtonPlace{confirm, layout.confirm, layout.confirmImages}, ButtonPlace{exit, layout.exit, layout.exitImages},
          ButtonPlace{close, layout.close, layout.closeImages}}) {
        b.button->LoadPngImage(b.images.normal, CQXButton::Normal);
        b.button->LoadPngImage(b.images.pressed, CQXButton::Pressed);
        Place(b.button, b.rect);
    }
    // Captions take two fifths of the button's height: a confirm button 60 pixels high gets a
    // 24-pixel font.
    confirm->SetFontSize(layout.confirm.Height() * 2 / 5, true);
    exit->SetFontSize(layout.exit.Height() * 2 / 5, true);
}
