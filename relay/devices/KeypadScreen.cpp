/*
 * Creates and lays out the on-screen keypad shared by the PIN and customer-number dialogs. Create
 * builds every control once as a child of the dialog, with its colours and style but no position.
 * Lay then sizes and centres the dialog, derives pixel fonts from the layout's point sizes, and
 * places each control at the rectangles of one PinScreenLayout. Create must run before Lay,
 * because Lay dereferences every pointer that Create sets. Keys and command buttons take no focus,
 * so pressing them leaves keyboard focus where it was.
 */
#include "relay/devices/KeypadScreen.h"

#include "platform/Dialog.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>

namespace {

constexpr QColor kBackground(235, 235, 235);
constexpr QColor kBrand(9, 122, 192);
constexpr QColor kButtonText(255, 255, 255);
constexpr QColor kButtonHotText(193, 191, 191);
constexpr QColor kKeyFace(255, 255, 255);
constexpr QColor kKeyHover(204, 204, 204);
constexpr QColor kKeyPressed(187, 187, 187);
constexpr QColor kKeyText(0, 0, 0);
constexpr QColor kBarBackground(255, 255, 255);
constexpr int kPromptLeft = 10;

// Turns a ScreenRect given by its edges into Qt's position-and-size geometry through the
// rectangle's own Width and Height.
void Place(QWidget* w, const ScreenRect& r)
{
    w->setGeometry(r.left, r.top, r.Width(), r.Height());
}

// Only removes the frame; faces and text colours come from SetFaceColors and SetTextColors.
QString KeyStyle()
{
    return QStringLiteral("border: none;");
}

} // namespace

// Gives a key a white face, grey hover and pressed faces, and black text; Create uses it for all
// twelve grid keys.
CMFCButtonEx* KeypadControls::MakeKey(QWidget* dialog, const QString& text, const char* name)
{
    auto* button = new CMFCButtonEx(text, dialog);
    button->setObjectName(QString::fromLatin1(name));
    button->SetFaceColors(kKeyFace, kKeyHover, kKeyPressed);
    button->SetTextColors(kKeyText, kKeyText);
    button->setStyleSheet(KeyStyle());
    button->setFocusPolicy(Qt::NoFocus); // the keyboard stays with the field
    return button;
}

void KeypadControls::Create(QWidget* dialog, int maxLength)
{
    prompt1 = new CQXStatic(dialog);
    prompt1->setObjectName(QStringLiteral("prompt1"));
    prompt2 = new CQXStatic(dialog);
    prompt2->setObjectName(QStringLiteral("prompt2"));
    for (CQXStatic* prompt : {prompt1, prompt2}) {
        prompt->setTextFormat(Qt::PlainText);
        prompt->SetAlignment(Qt::AlignCenter);
    }

    field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("entry"));
    // Read-only, so the field's text changes only when the dialog's handlers set it.
    field->setReadOnly(true);
    field->setMaxLength(maxLength);
    field->setAlignment(Qt::AlignCenter);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    // White text on the brand colour; the field, the bar's chunk and both command buttons all read
    // kBrand, so changing that one constant recolours all of them.
    field->setStyleSheet(QStringLiteral("QLineEdit { color: rgb(%1, %2, %3); background: rgb(%4, %5, %6); "
                                        "border: none; }")
                             .arg(kButtonText.red())
                             .arg(kButtonText.green())
                             .arg(kButtonText.blue())
                             .arg(kBrand.red())
                             .arg(kBrand.green())
                             .arg(kBrand.blue()));

    // Index d gets object name "keyd" and label d, so digits[d] always shows the digit d.
    static const char* const names[10] = {"key0", "key1", "key2", "key3", "key4",
                                          "key5", "key6", "key7", "key8", "key9"};
    for (int d = 0; d <= 9; ++d)
        digits[d] = MakeKey(dialog, QString::number(d), names[d]);
    // The clear and back keys share the digits' look; Lay places them at the two ends of the
    // bottom row.
    clear = MakeKey(dialog, QStringLiteral("정정"), "keyClear");
    back = MakeKey(dialog, QStringLiteral("←"), "keyBack");

    // The text is hidden here; Lay sets the range, the value and whether the bar is shown.
    progress = new QProgressBar(dialog);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    progress->setStyleSheet(QStringLiteral("QProgressBar { background: rgb(%1, %2, %3); border: 1px solid "
                                           "rgb(205, 211, 218); border-radius: 0px; } "
                                           "QProgressBar::chunk { background: rgb(%4, %5, %6); }")
                                .arg(kBarBackground.red())
                                .arg(kBarBackground.green())
                                .arg(kBarBackground.blue())
                                .arg(kBrand.red())
                                .arg(kBrand.green())
                                .arg(kBrand.blue()));

    // A command button keeps the brand face in all three states and changes only its text, to
    // kButtonHotText, as its second colour.
    const auto command = [dialog](const QString& text, const char* name) {
        auto* button = new CMFCButtonEx(text, dialog);
        button->setObjectName(QString::fromLatin1(name));
        button->SetFaceColors(kBrand, kBrand, kBrand);
        button->SetTextColors(kButtonText, kButtonHotText);
        button->setStyleSheet(KeyStyle());
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    ok = command(QStringLiteral("입력"), "ok");
    exit = command(QStringLiteral("종료"), "exit");
}

// Lays the window and every control Create made for one layout; a second call simply re-places and
// re-sizes them.
void KeypadControls::Lay(CDialog* dialog, const PinScreenLayout& layout, const QString& title, const QString& line1,
                         const QString& line2, int timeLimit)
{
    dialog->setWindowTitle(title);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, kBackground);
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
    // changing the flags of a shown window hides it: set them only when they change
    if (!(dialog->windowFlags() & Qt::WindowStaysOnTopHint))
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The dialog is fixed to the layout's size because every rectangle in the layout is absolute
    // client pixels.
    dialog->setFixedSize(layout.width, layout.height);
    // centred on the screen it opens on
    dialog->SetPlacement(CDialog::Placement::CentreOnScreen);
    dialog->ApplyPlacement();

    // points at the screen's vertical resolution, cut toward zero
    const int textPixels = dialog->logicalDpiY() * layout.textPoints / 72;
    // At 96 dpi with the second layout, 96 × 16 / 72 = 21.33 gives 21-pixel prompt text, and 96 ×
    // 32 / 72 gives 42-pixel keys.
    const int keyPixels = dialog->logicalDpiY() * layout.keyPoints / 72;
    buttonFont = qx::ui::DialogFont(textPixels, true);
    keyFont = qx::ui::DialogFont(keyPixels, true);

    // The prompt spans from x 10 to width − 10; on the 520-wide layout that is 10 to 510,
    // promptHeight tall.
    Place(prompt1,
          {kPromptLeft, layout.promptTop1, layout.width - kPromptLeft, layout.promptTop1 + layout.promptHeight});
    Place(prompt2,
          {kPromptLeft, layout.promptTop2, layout.width - kPromptLeft, layout.promptTop2 + layout.promptHeight});
    for (CQXStatic* prompt : {prompt1, prompt2})
        prompt->SetFontSize(textPixels, true, false);
    prompt1->setText(line1);
    prompt2->setText(line2);

    Place(field, layout.field);
    field->setFont(keyFont);

    // telephone order: 1 2 3 / 4 5 6 / 7 8 9 / 정정 0 ←
    CMFCButtonEx* const grid[4][3] = {{digits[1], digits[2], digits[3]},
                                      {digits[4], digits[5], digits[6]},
                                      {digits[7], digits[8], digits[9]},
                                      {clear, digits[0], back}};
    // Row r takes rowY[r] and column c takes columnX[c]; on the 520-wide layout the "5" key at row
    // 1, column 1 lands at (185, 275) and is 150 × 100.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            CMFCButtonEx* button = grid[row][col];
            button->setGeometry(layout.columnX[col], layout.rowY[row], layout.cellWidth, layout.cellHeight);
            button->setFont(keyFont);
        }
    }

    Place(progress, layout.progressBar);
    // max keeps a negative limit from giving an inverted range; the bar is shown only for a
    // positive limit.
    progress->setRange(0, std::max(0, timeLimit));
    progress->setValue(0);
    progress->setVisible(timeLimit > 0);

    Place(ok, layout.okButton);
    Place(exit, layout.exitButton);
    ok->setFont(buttonFont);
    exit->setFont(buttonFont);
}
