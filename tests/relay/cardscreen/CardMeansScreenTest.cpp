/*
 * Tests the card-means screen in two layers. ComposeCardMeans turns up to three port mode strings,
 * an input byte and a mode into picture ids and two texts. CardMeansScreen::Setup, called from a
 * host dialog's OnInitDialog, sizes the window for its screen class and places the exit button,
 * texts, progress bar and pictures, with their fonts and colours. Each screen test runs the host
 * modally: a zero-delay timer acts while the window is shown and then ends the dialog. The
 * screenshot test saves PNGs to QX_SCREENSHOT_DIR and checks the drawn pixels against the resource
 * pictures and the brand colour.
 */
#include "relay/devices/CardMeansScreen.h"

#include "platform/Dialog.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// These are the picture resource ids. Results are compared as ordered lists, so the order is
// always IC, NFC, QR.
constexpr int kIc = 553, kMs = 554, kNfc = 555, kQr = 556;
const QColor kBackground(235, 235, 235);
const QColor kBrand(9, 122, 192);

// Position 0 stands for IC, 1 for NFC and 2 for QR. A blank at a position in any present port
// turns that picture on, while a letter turns it off.
const char* const kAllOn = "        ";
const char* const kAllOff = "INQ     ";
const char* const kPosRead = "IN   1  ";

const QString kPrompt = QStringLiteral("결제를 진행해주세요");
const QString kQrPrompt = QStringLiteral("QR 코드 또는 바코드를 읽혀주세요");

TEST(CardMeansComposition, LettersInputByteAndModeGiveThePicturesAndTexts)
{
    struct Row
    {
        const char* name;
        const char* modes[3];
        char byte2;
        int mode;
        std::vector<int> ids;
        QString upper;
        QString second;
    };
    // OnePortWithABlankIsEnough shows the union across ports: port 1 leaves NFC blank, port 2
    // leaves QR blank, so NFC and QR show. 'F' shows only MS, whatever the letters are. 'M' puts
    // MS in place of IC. Mode 7 empties the upper text and gives the QR prompt, but keeps the
    // pictures. A string ending early counts as not blank. With nothing enabled, the second text
    // keeps its parentheses around an empty list.
    const Row rows[] = {
        {"AllOnOnePort",
         {kAllOn, nullptr, nullptr},
         '0',
         0,
         {kIc, kNfc, kQr},
         kPrompt,
         QStringLiteral("(IC 카드, NFC, QR 코드 사용 가능)")},
        {"PosCodeReadQrOnly", {kPosRead, nullptr, nullptr}, '0', 7, {kQr}, QString(), kQrPrompt},
        {"QrModeKeepsThePictures", {kAllOn, nullptr, nullptr}, '0', 7, {kIc, kNfc, kQr}, QString(), kQrPrompt},
        {"FallbackShowsMsOnly",
         {kAllOn, kAllOn, nullptr},
         'F',
         0,
         {kMs},
         kPrompt,
         QStringLiteral("(MS 카드 사용 가능)")},
        {"FallbackIgnoresTheLetters",
         {kAllOff, nullptr, nullptr},
         'F',
         1,
         {kMs},
         kPrompt,
         QStringLiteral("(MS 카드 사용 가능)")},
        {"MsInPlaceOfIc",
         {"  Q     ", nullptr, nullptr},
         'M',
         2,
         {kMs, kNfc},
         kPrompt,
         QStringLiteral("(MS 카드, NFC 사용 가능)")},
        {"OnePortWithABlankIsEnough",
         {"I Q     ", "IN      ", kAllOff},
         '0',
         3,
         {kNfc, kQr},
         kPrompt,
         QStringLiteral("(NFC, QR 코드 사용 가능)")},
        {"QrPaymentOnAQrReaderAndAnother",
         {"IN      ", kAllOff, nullptr},
         '0',
         4,
         {kQr},
         kPrompt,
         QStringLiteral("(QR 코드 사용 가능)")},
        {"AbsentPortsDoNotCount", {nullptr, kAllOff, nullptr}, '0', 0, {}, kPrompt, QStringLiteral("( 사용 가능)")},
        {"EveryPortOff", {kAllOff, kAllOff, kAllOff}, 'M', 0, {}, kPrompt, QStringLiteral("( 사용 가능)")},
        {"ThirdPortAlone",
         {nullptr, nullptr, kAllOn},
         '0',
         5,
         {kIc, kNfc, kQr},
         kPrompt,
         QStringLiteral("(IC 카드, NFC, QR 코드 사용 가능)")},
        {"FieldEndingEarlyIsNotBlank", {"", "I", nullptr}, '0', 0, {}, kPrompt, QStringLiteral("( 사용 가능)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CardMeansComposition c = ComposeCardMeans(row.modes, row.byte2, row.mode);
        EXPECT_EQ(c.imageIds, row.ids);
        EXPECT_EQ(c.upperText, row.upper);
        EXPECT_EQ(c.secondText, row.second);
    }
    // A null port array gives no pictures instead of failing.
    EXPECT_TRUE(ComposeCardMeans(nullptr, '0', 0).imageIds.empty()) << "no ports at all";
}

// A plain dialog hosting the screen: Setup in its OnInitDialog, as the card read does.
class ScreenHost : public CDialog
{
public:
    // The screen is built with a reference to its host, so it lives exactly as long as the dialog.
    CardMeansScreen screen{*this};
    std::function<void()> onInit;

protected:
    BOOL OnInitDialog() override
    {
        // The base OnInitDialog runs first, so Setup sees an initialized dialog, just as in the
        // card read.
        const BOOL r = CDialog::OnInitDialog();
        if (onInit)
            onInit();
        return r;
    }
};

// Runs the host, calls `act` while it is shown, then ends the run.
void RunShown(ScreenHost& host, const std::function<void()>& act)
{
    // A zero-delay single shot fires only once DoModal's loop is running, so act sees the shown
    // window. EndDialog then returns from DoModal. Capturing by reference is fine because DoModal
    // blocks until then.
    QTimer::singleShot(0, &host, [&] {
        act();
        host.EndDialog(IDOK);
    });
    host.DoModal();
}

struct ScreenRow
{
    int screenInfo;
    QSize window;
    int imageSize;
    int fontSize;
    QRect exit, bar, upper, second; // (left, top)-(right, bottom) written as x, y, w, h
};

// The screen classes' layout, written here from the screen's table.
const ScreenRow kScreens[] = {
    {0, {320, 288}, 100, 10, {85, 211, 150, 30}, {35, 180, 250, 15}, {10, 15, 300, 20}, {10, 40, 300, 20}},
    {1, {500, 476}, 150, 16, {125, 371, 250, 50}, {58, 319, 384, 26}, {20, 40, 460, 25}, {20, 70, 460, 25}},
    {2, {620, 576}, 200, 20, {160, 457, 300, 60}, {54, 395, 512, 30}, {10, 50, 600, 30}, {10, 85, 600, 30}},
    {3, {800, 768}, 250, 24, {200, 599, 400, 80}, {58, 517, 684, 30}, {58, 86, 684, 35}, {58, 131, 684, 35}},
};

const ScreenRow& ScreenOf(int screenInfo)
{
    // Screen info outside 1..3 falls back to class 0. For example, the rows with 4 and -2 expect
    // the 320x288 layout.
    return kScreens[screenInfo >= 1 && screenInfo <= 3 ? screenInfo : 0];
}

TEST(CardMeansScreen, SetupLaysOutTheScreenClassWithPicturesBetweenTextsAndBar)
{
    struct Row
    {
        int screenInfo;
        int timeLimit;
        const char* modes[3];
        std::vector<int> ids;
    };
    const Row rows[] = {
        {0, 30, {kAllOn, nullptr, nullptr}, {kIc, kNfc, kQr}},   {1, 0, {"IN      ", nullptr, nullptr}, {kQr}},
        {2, 15, {"  Q     ", nullptr, "I Q     "}, {kIc, kNfc}}, {3, 30, {kAllOn, kAllOn, kAllOn}, {kIc, kNfc, kQr}},
        {4, -1, {kAllOn, nullptr, nullptr}, {kIc, kNfc, kQr}},   {-2, 5, {kAllOff, nullptr, nullptr}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screenInfo);
        const ScreenRow& want = ScreenOf(row.screenInfo);
        ScreenHost host;
        CardMeansScreen& s = host.screen;
        // Setup must run inside OnInitDialog, before the window shows, which is why it goes
        // through onInit and not RunShown.
        host.onInit = [&] { s.Setup(row.screenInfo, row.modes, '0', 0, row.timeLimit); };
        RunShown(host, [&] {
            EXPECT_EQ(host.windowTitle(), QStringLiteral("결제수단 입력"));
            EXPECT_EQ(host.size(), want.window);
            EXPECT_TRUE(host.windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_TRUE(host.isVisible()) << "the flags were set before the window was shown";
            const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
            // The window is centred on the available desktop area, allowing 2 px for odd halves.
            EXPECT_LE((host.geometry().center() - desk.center()).manhattanLength(), 2) << "centred";
            EXPECT_EQ(host.palette().color(QPalette::Window), kBackground);

            EXPECT_EQ(s.ExitButton()->geometry(), want.exit);
            EXPECT_EQ(s.ExitButton()->text(), QStringLiteral("종료"));
            EXPECT_EQ(s.ProgressBar()->geometry(), want.bar);
            EXPECT_EQ(s.UpperTextControl()->geometry(), want.upper);
            EXPECT_EQ(s.SecondTextControl()->geometry(), want.second);

            // one font height for the button and both texts: points at the vertical dpi, weight 600
            const int px = host.logicalDpiY() * want.fontSize / 72;
            EXPECT_EQ(s.FontPixelHeight(), px);
            for (const QWidget* w :
                 {static_cast<const QWidget*>(s.ExitButton()), static_cast<const QWidget*>(s.UpperTextControl()),
                  static_cast<const QWidget*>(s.SecondTextControl())}) {
                EXPECT_EQ(w->font().pixelSize(), px) << w->objectName().toStdString();
                EXPECT_EQ(w->font().weight(), QFont::DemiBold) << w->objectName().toStdString();
                EXPECT_EQ(w->font().families().value(0), QStringLiteral("굴림체"));
            }
            const auto* exit = dynamic_cast<const CMFCButtonEx*>(s.ExitButton());
            ASSERT_NE(exit, nullptr);
            EXPECT_EQ(exit->CurrentFaceColor(), kBrand);
            EXPECT_EQ(exit->CurrentTextColor(), QColor(255, 255, 255));
            EXPECT_EQ(s.UpperTextControl()->TextColor(), QColor(76, 71, 71));
            EXPECT_EQ(s.SecondTextControl()->TextColor(), QColor(76, 71, 71));

            EXPECT_EQ(s.ProgressBar()->minimum(), 0);
            // A time limit of -1 clamps the maximum to 0. The bar shows only for a positive limit.
            EXPECT_EQ(s.ProgressBar()->maximum(), std::max(0, row.timeLimit));
            EXPECT_EQ(s.ProgressBar()->isVisible(), row.timeLimit > 0);
            if (row.timeLimit > 0) {
                s.SetProgress(3);
                EXPECT_EQ(s.ProgressBar()->value(), 3);
            }

            // pictures side by side, centred across, a caption bar above the window's middle
            EXPECT_EQ(s.ImageIds(), row.ids);
            const std::vector<QRect> rects = s.ImageRects();
            ASSERT_EQ(rects.size(), row.ids.size());
            const int n = static_cast<int>(rects.size());
            const int size = want.imageSize;
            const int caption = host.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &host);
            EXPECT_GT(caption, 0);
            for (int i = 0; i < n; ++i) {
                // Picture i sits at x = (W - n*size)/2 + i*size and y = (H - size)/2 - caption.
                // For class 1 with three pictures of 150, x is 25, 175 and 325, and y is 163 minus
                // the caption height.
                EXPECT_EQ(rects[i], QRect((want.window.width() - n * size) / 2 + i * size,
                                          (want.window.height() - size) / 2 - caption, size, size));
                EXPECT_GE(rects[i].top(), want.second.bottom()) << "below the texts";
                EXPECT_LE(rects[i].bottom(), want.bar.top()) << "above the bar";
                EXPECT_TRUE(host.rect().contains(rects[i]));
            }
            // the picture layer is the lowest child: every control is drawn over it
            QWidget* lowest = nullptr;
            // children() lists the dialog's children in stacking order, so the first widget found
            // is the bottom one.
            for (QObject* child : host.children()) {
                if (auto* w = qobject_cast<QWidget*>(child)) {
                    lowest = w;
                    break;
                }
            }
            ASSERT_NE(lowest, nullptr);
            EXPECT_EQ(lowest->objectName(), QStringLiteral("pictures"));
            EXPECT_EQ(lowest->geometry(), host.rect());
            EXPECT_TRUE(lowest->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the exit button gets the click";
        });
    }
}

TEST(CardMeansScreen, ASecondRunReplacesThePicturesAndReleaseDropsThem)
{
    ScreenHost host;
    CardMeansScreen& s = host.screen;
    const char* const first[3] = {kAllOn, nullptr, nullptr};
    const char* const second[3] = {kPosRead, nullptr, nullptr};
    host.onInit = [&] { s.Setup(1, first, '0', 0, 30); };
    RunShown(host, [&] { EXPECT_EQ(s.ImageIds(), (std::vector<int>{kIc, kNfc, kQr})); });
    // The same host is reused with another class, mode and no time limit. Setup must replace
    // everything the first run set, not add to it.
    host.onInit = [&] { s.Setup(3, second, '0', 7, 0); };
    RunShown(host, [&] {
        EXPECT_EQ(s.ImageIds(), std::vector<int>{kQr});
        EXPECT_EQ(host.size(), QSize(800, 768));
        EXPECT_EQ(s.UpperText(), QString());
        EXPECT_EQ(s.SecondText(), kQrPrompt);
        EXPECT_FALSE(s.ProgressBar()->isVisible());
    });
    // Release empties the picture list even after the dialog has closed.
    s.Release();
    EXPECT_TRUE(s.ImageIds().empty());
}

// The picture as the screen should show it: the resource at the rectangle's size over the background.
QImage Expected(int id, int size)
{
    QImage out(size, size, QImage::Format_ARGB32);
    out.fill(kBackground);
    // The scaled resource is drawn over the background, so transparent parts come out as they do
    // on screen.
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, size, size),
                qx::ui::LoadPngResource(id).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    p.end();
    return out;
}

// Mean difference per channel of two images of one size.
double MeanDiff(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // This is the mean absolute difference per colour channel, on a 0..255 scale. Both images must
    // share a's size. The screenshot test accepts under 2.0.
    return sum / (3.0 * a.width() * a.height());
}

TEST(CardMeansScreen, ScreenshotsShowThePicturesAndReadableKorean)
{
    // QX_SCREENSHOT_DIR is a compile-time definition, and mkpath creates the directory if it is
    // missing.
    const QString dir = QStringLiteral(QX_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Shot
    {
        QString name;
        int screenInfo;
        const char* modes[3];
        char byte2;
        int mode;
        int timeLimit;
    };
    const Shot shots[] = {
        {QStringLiteral("screeninfo0"), 0, {kAllOn, nullptr, nullptr}, '0', 0, 30},
        {QStringLiteral("screeninfo1"), 1, {kAllOn, nullptr, nullptr}, '0', 0, 30},
        {QStringLiteral("screeninfo2"), 2, {kAllOn, "IN      ", nullptr}, 'M', 0, 30},
        {QStringLiteral("screeninfo3"), 3, {kAllOn, nullptr, nullptr}, '0', 0, 30},
        {QStringLiteral("mode7"), 1, {kPosRead, nullptr, nullptr}, '0', 7, 30},
        {QStringLiteral("fallback"), 1, {kAllOn, nullptr, nullptr}, 'F', 0, 0},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name.toStdString());
        ScreenHost host;
        CardMeansScreen& s = host.screen;
        host.onInit = [&] { s.Setup(shot.screenInfo, shot.modes, shot.byte2, shot.mode, shot.timeLimit); };
        RunShown(host, [&] {
            if (shot.timeLimit > 0)
                s.SetProgress(shot.timeLimit / 3);
            const QImage image = host.grab().toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_TRUE(image.save(dir + QStringLiteral("/cardmeans-%1.png").arg(shot.name), "PNG"));
            const ScreenRow& want = ScreenOf(shot.screenInfo);
            EXPECT_EQ(image.size(), want.window);

            // every text that has words is drawn with real Hangul glyphs
            for (const CQXStatic* text : {s.UpperTextControl(), s.SecondTextControl()}) {
                const QImage area = image.copy(text->geometry());
                if (text->text().isEmpty()) {
                    EXPECT_EQ(uitest::DarkPixels(area), 0) << "an empty text draws nothing";
                    continue;
                }
                EXPECT_TRUE(uitest::HangulRenders(text->font(), text->text())) << text->text().toStdString();
                // A text area counts as rendered when more than 1% of its pixels are dark.
                EXPECT_GT(uitest::DarkPixels(area), area.width() * area.height() / 100) << text->text().toStdString();
            }
            // each picture is where the screen says, and is the right one
            const std::vector<int> ids = s.ImageIds();
            const std::vector<QRect> rects = s.ImageRects();
            ASSERT_FALSE(ids.empty());
            for (size_t i = 0; i < ids.size(); ++i) {
                const QImage area = image.copy(rects[i]);
                EXPECT_LT(MeanDiff(area, Expected(ids[i], want.imageSize)), 2.0) << ids[i];
                int drawn = 0;
                for (int y = 0; y < area.height(); ++y) {
                    for (int x = 0; x < area.width(); ++x)
                        drawn += area.pixelColor(x, y) != kBackground;
                }
                // Besides matching the resource, more than half of each picture's pixels must
                // differ from the background, so a blank picture cannot pass.
                EXPECT_GT(drawn, area.width() * area.height() / 2) << ids[i];
            }
            // the button face and the bar in the brand colour (COLORREF 0xC07A09)
            const QRect exit = s.ExitButton()->geometry();
            // The probe sits 3 px inside the corner so it lands on the button face, not on its
            // edge.
            EXPECT_EQ(image.pixelColor(exit.left() + 3, exit.top() + 3), kBrand);
            const QRect bar = s.ProgressBar()->geometry();
            if (shot.timeLimit > 0) {
                EXPECT_EQ(image.pixelColor(bar.left() + bar.width() / 6, bar.center().y()), kBrand);
                EXPECT_EQ(image.pixelColor(bar.right() - 3, bar.center().y()), QColor(255, 255, 255));
            } else {
                EXPECT_EQ(image.pixelColor(bar.center()), kBackground) << "no bar without a time limit";
            }
        });
    }
}

} // namespace
