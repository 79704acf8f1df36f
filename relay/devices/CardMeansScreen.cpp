/*
 * Builds and fills the payment-means screen on a host dialog. ComposeCardMeans turns the ports'
 * reading-mode letters, input byte 2 and the screen mode into picture ids and two texts. Setup
 * sizes the host from the screen class's layout, places the controls, loads and scales the
 * pictures and shows them. A private bottom-layer widget paints the picture list that
 * CardMeansScreen owns, so Setup and Release change what it draws by editing that list and asking
 * for a repaint. The destructor deletes the layer before the list goes away.
 */
#include "relay/devices/CardMeansScreen.h"

#include "platform/Dialog.h"
#include "relay/devices/CardScreen.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStringList>
#include <QStyle>

#include <algorithm>

namespace {

// Colours are given as the system's COLORREF values, 0x00BBGGRR.
QColor ColorRef(unsigned bgr)
{
    // Takes the low byte as red, the middle as green and the high as blue; kTextColour 0x47474C
    // gives red 76, green 71, blue 71.
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

constexpr unsigned kBackground = 0xEBEBEB;
constexpr unsigned kBrand = 0xC07A09; // RGB(9, 122, 192)
constexpr unsigned kButtonText = 0xFFFFFF;
constexpr unsigned kButtonHotText = 0xBFBFC1;
constexpr unsigned kBarBackground = 0xFFFFFF;
constexpr unsigned kTextColour = 0x47474C;

constexpr int kPortCount = 3;

// True when position `pos` of a port's letters is a blank (that reading stays on); a field that
// ends before the position reads as not blank.
bool BlankAt(const char* letters, int pos)
{
    // Checks the earlier positions for the terminator first, so a shorter field is never read past
    // its end. For "A" at pos 2 the loop meets '\0' at index 1 and answers false, while "A " at
    // pos 1 answers true.
    for (int i = 0; i < pos; ++i) {
        if (letters[i] == '\0')
            return false;
    }
    return letters[pos] == ' ';
}

// A null port is skipped, so one blank in any attached port is enough to turn that picture on.
bool AnyPortBlankAt(const char* const readModes[kPortCount], int pos)
{
    if (!readModes)
        return false;
    for (int port = 0; port < kPortCount; ++port) {
        if (readModes[port] && BlankAt(readModes[port], pos))
            return true;
    }
    return false;
}

QString ImageName(int id)
{
    // Gives the name listed in the second text for a picture id; any id other than the first three
    // cases falls to the QR name.
    switch (id) {
    case CardMeansScreen::kImageIcCard:
        return QStringLiteral("IC 카드");
    case CardMeansScreen::kImageMsCard:
        return QStringLiteral("MS 카드");
    case CardMeansScreen::kImageNfc:
        return QStringLiteral("NFC");
    default:
        return QStringLiteral("QR 코드");
    }
}

// The lowest child of the host: draws the pictures, so every control stands over them.
class PictureLayer : public QWidget
{
public:
    // Keeps a reference to the screen's picture list, not a copy, so each paint shows the list as
    // it stands; the list must outlive the layer.
    PictureLayer(QWidget* parent, const std::vector<CardMeansScreen::Picture>& pictures)
        : QWidget(parent), m_pictures(pictures)
    {
        // Mouse events pass through and nothing fills the background, so only the pictures
        // themselves cover the host's window colour.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setAutoFillBackground(false);
        setObjectName(QStringLiteral("pictures"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const CardMeansScreen::Picture& picture : m_pictures) {
            // A picture whose resource failed to load keeps its place and rect but draws nothing.
            if (!picture.image.isNull())
                painter.drawImage(picture.rect, picture.image);
        }
    }

private:
    const std::vector<CardMeansScreen::Picture>& m_pictures;
};

} // namespace

CardMeansComposition ComposeCardMeans(const char* const readModes[3], char inputByte2, int screenMode)
{
    CardMeansComposition out;
    // Example: ports {" X ", null, "XX "} with input byte 2 'M'. Position 0 is blank in port 1,
    // giving the MS card; position 1 is blank in none, so there is no NFC; position 2 is blank in
    // port 1, giving QR. The ids are MS, then QR.
    if (inputByte2 == 'F') {
        // the fallback read takes the stripe only, whatever the letters say
        out.imageIds.push_back(CardMeansScreen::kImageMsCard);
    } else {
        if (AnyPortBlankAt(readModes, 0))
            out.imageIds.push_back(inputByte2 == 'M' ? CardMeansScreen::kImageMsCard : CardMeansScreen::kImageIcCard);
        if (AnyPortBlankAt(readModes, 1))
            out.imageIds.push_back(CardMeansScreen::kImageNfc);
        if (AnyPortBlankAt(readModes, 2))
            out.imageIds.push_back(CardMeansScreen::kImageQr);
    }
    // In the QR screen mode the upper text stays empty and the names are not listed; the picture
    // ids are composed the same way in either mode.
    if (screenMode == CardMeansScreen::kScreenModeQr) {
        out.secondText = QStringLiteral("QR 코드 또는 바코드를 읽혀주세요");
    } else {
        QStringList names;
        for (int id : out.imageIds)
            names << ImageName(id);
        out.upperText = QStringLiteral("결제를 진행해주세요");
        // With no picture turned on, the parentheses hold an empty list.
        out.secondText = QStringLiteral("(%1 사용 가능)").arg(names.join(QStringLiteral(", ")));
    }
    return out;
}

CardMeansScreen::CardMeansScreen(CDialog& host) : m_host(host)
{
    // created first and kept lowest: the pictures lie under the controls
    m_pictureLayer = new PictureLayer(&host, m_pictures);

    m_upper = new CQXStatic(&host);
    m_upper->setObjectName(QStringLiteral("upperText"));
    m_upper->SetAlignment(Qt::AlignCenter);
    m_second = new CQXStatic(&host);
    m_second->setObjectName(QStringLiteral("secondText"));
    m_second->SetAlignment(Qt::AlignCenter);

    m_progress = new QProgressBar(&host);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    const QColor bar = ColorRef(kBrand);
    const QColor ground = ColorRef(kBarBackground);
    // The ground and chunk colours come from the constants through a style sheet, so the bar takes
    // the screen's colours rather than the style's.
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: rgb(%1, %2, %3); border: 1px solid "
                                             "rgb(205, 211, 218); border-radius: 0px; } "
                                             "QProgressBar::chunk { background: rgb(%4, %5, %6); }")
                                  .arg(ground.red())
                                  .arg(ground.green())
                                  .arg(ground.blue())
                                  .arg(bar.red())
                                  .arg(bar.green())
                                  .arg(bar.blue()));

    m_exit = new CMFCButtonEx(QStringLiteral("종료"), &host);
    m_exit->setObjectName(QStringLiteral("exit"));
    // All three face colours passed are the brand colour; only the text has a separate hot colour.
    m_exit->SetFaceColors(bar, bar, bar);
    m_exit->SetTextColors(ColorRef(kButtonText), ColorRef(kButtonHotText));

    // Everything stays hidden until Setup, which shows all but the bar; the bar's visibility is
    // decided there by the time limit.
    for (QWidget* w : {m_pictureLayer.data(), static_cast<QWidget*>(m_upper), static_cast<QWidget*>(m_second),
                       static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_exit)})
        w->hide();
}

CardMeansScreen::~CardMeansScreen()
{
    // the layer reads the picture list: it must not paint after the list is gone
    delete m_pictureLayer.data();
}

void CardMeansScreen::Setup(int screenInfo, const char* const readModes[3], char inputByte2, int screenMode,
                            int timeLimit)
{
    // Release comes first because pictures are appended below; without it, a second Setup would
    // keep the previous run's pictures beside the new ones.
    Release();
    const CardScreenLayout& layout = CardScreenLayoutFor(screenInfo);

    m_host.setWindowTitle(QStringLiteral("결제수단 입력"));
    QPalette palette = m_host.palette();
    palette.setColor(QPalette::Window, ColorRef(kBackground));
    m_host.setPalette(palette);
    m_host.setAutoFillBackground(true);
    // changing the flags of a shown window hides it: set them only when they change
    if (!(m_host.windowFlags() & Qt::WindowStaysOnTopHint))
        m_host.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_host.setFixedSize(layout.width, layout.height);
    // centred on the screen it opens on
    m_host.SetPlacement(CDialog::Placement::CentreOnScreen);
    m_host.ApplyPlacement();

    // points at the screen's vertical resolution, cut toward zero
    m_fontPixelHeight = m_host.logicalDpiY() * layout.fontSize / 72;
    // Example: at 96 dpi with the 16-point layout of class 1, this gives 96 * 16 / 72 = 21 pixels
    // (21.3 cut).
    m_font = qx::ui::DialogFont(m_fontPixelHeight, true);

    auto place = [](QWidget* w, const ScreenRect& r) { w->setGeometry(r.left, r.top, r.Width(), r.Height()); };
    place(m_exit, layout.exitButton);
    m_exit->setFont(m_font);
    place(m_progress, layout.progressBar);
    // A negative limit becomes the range 0 to 0 and the bar is hidden; SetProgress later clamps to
    // whatever range is set here.
    m_progress->setRange(0, std::max(0, timeLimit));
    m_progress->setValue(0);
    m_progress->setVisible(timeLimit > 0);
    place(m_upper, layout.upperText);
    place(m_second, layout.secondText);
    for (CQXStatic* text : {m_upper, m_second}) {
        text->SetFontSize(m_fontPixelHeight, true, false);
        text->SetTextColor(ColorRef(kTextColour));
    }

    const CardMeansComposition composition = ComposeCardMeans(readModes, inputByte2, screenMode);
    m_upper->setText(composition.upperText);
    m_second->setText(composition.secondText);

    // side by side, centred across; vertically centred in the window less a caption bar, as the
    // screen's controls were placed for
    const int s = layout.imageSize;
    // Example: class 1 (500 x 476, pictures 150) with two pictures gives x0 = (500 - 300) / 2 =
    // 100, so they sit at 100 and 250. y is (476 - 150) / 2 = 163, less the style's title-bar
    // height.
    const int n = static_cast<int>(composition.imageIds.size());
    const int caption = m_host.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &m_host);
    const int x0 = (layout.width - n * s) / 2;
    const int y = (layout.height - s) / 2 - caption;
    for (int i = 0; i < n; ++i) {
        const int id = composition.imageIds[static_cast<size_t>(i)];
        QImage image = qx::ui::LoadPngResource(id);
        // A picture that loads at another size is stretched to s x s, ignoring its aspect; a null
        // one is stored as it is and skipped when painting.
        if (!image.isNull() && image.size() != QSize(s, s))
            image = image.scaled(s, s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_pictures.push_back(Picture{id, image, QRect(x0 + i * s, y, s, s)});
    }

    m_pictureLayer->setGeometry(0, 0, layout.width, layout.height);
    // The layer is lowered again on each run, so it stays below the controls whatever was raised
    // since.
    m_pictureLayer->lower();
    for (QWidget* w : {m_pictureLayer.data(), static_cast<QWidget*>(m_upper), static_cast<QWidget*>(m_second),
                       static_cast<QWidget*>(m_exit)})
        w->show();
    // The repaint makes the layer draw the newly filled list.
    m_pictureLayer->update();
}

void CardMeansScreen::SetProgress(int position)
{
    // Example: with the range 0 to 30, a position of 45 shows 30 and -2 shows 0; when Setup set
    // the range 0 to 0, every position shows 0.
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
}

void CardMeansScreen::Release()
{
    // Clearing the list empties what the layer paints, and the repaint request takes the old
    // pictures off the window. The QPointer reads null once the layer has been destroyed with the
    // host.
    m_pictures.clear();
    m_font = QFont();
    if (m_pictureLayer)
        m_pictureLayer->update();
}

QPushButton* CardMeansScreen::ExitButton() const
{
    return m_exit;
}

// Built from the picture list, so the order is that of ComposeCardMeans; the result is empty
// before Setup and after Release.
std::vector<int> CardMeansScreen::ImageIds() const
{
    std::vector<int> ids;
    for (const Picture& picture : m_pictures)
        ids.push_back(picture.id);
    return ids;
}

std::vector<QRect> CardMeansScreen::ImageRects() const
{
    std::vector<QRect> rects;
    for (const Picture& picture : m_pictures)
        rects.push_back(picture.rect);
    return rects;
}

QString CardMeansScreen::UpperText() const
{
    // Read back from the control, so this is the text as last set on it.
    return m_upper->text();
}

QString CardMeansScreen::SecondText() const
{
    return m_second->text();
}
