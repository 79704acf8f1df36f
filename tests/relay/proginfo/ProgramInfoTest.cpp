/*
 * Checks the program-information window in two ways. A table of cases drives ProgramInfoTextOf for
 * one slot at a time. A fixture fills slots 1 and 2, builds and shows the window, then reads its
 * labels by control id. SetSlot overwrites one entry of the global DeviceSlots, so every test
 * clears the slots first and sets them before the window is shown, because ShowProgramInfo reads
 * the slots as they stand when it runs. The screenshot test also saves an image and checks the
 * window's size, layout and status colours, and that Hangul is drawn as real glyphs.
 */
#include "relay/core/ProgramInfo.h"

#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/Dialog.h"
#include "relay/core/DeviceSlot.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRawFont>
#include <QScreen>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// One slot as the settings and the start-up checks leave it.
struct SlotState
{
    int port;
    const char* certNo;    // 16 characters
    const char* swVersion; // 10 characters
    bool certified;
    bool infoReceived;
};

// Slot numbers start at 1, so slot 2 is DeviceSlots[1]. The entry is zeroed and ReaderInfo
// blanked, so only the certificate number, software version, IC letter and certified letter differ
// from spaces. Integrity and key exchange are marked done, so between cases only the port,
// infoReceived and certified vary.
void SetSlot(int slot, const SlotState& s)
{
    DeviceSlot& d = DeviceSlots[slot - 1];
    std::memset(&d, 0, sizeof d);
    std::memset(d.ReaderInfo, ' ', sizeof d.ReaderInfo);
    d.Port = s.port;
    d.BaudRate = 38400;
    d.IntegrityResult = kIntegrityPassed;
    d.KeyExchangeDone = 1;
    d.ReaderInfoReceived = s.infoReceived ? 1 : 0;
    // Exactly 16 and 10 bytes are copied, so each SlotState string must be at least that long; the
    // literals below are padded with blanks to fit.
    std::memcpy(d.ReaderInfo + kReaderCertNoOffset, s.certNo, 16);
    std::memcpy(d.ReaderInfo + kReaderSwVersionOffset, s.swVersion, 10);
    d.ReaderInfo[kReaderIcOffset] = 'I';
    // The digit '0', not a blank, marks a reader that is not certified.
    d.ReaderInfo[kReaderCertifiedOffset] = s.certified ? 'C' : '0';
}

const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);

// kConnected is a certified reader on COM3 whose information has arrived; kNoInfo is a certified
// reader on COM12 whose information has not.
constexpr SlotState kConnected = {3, "####JSF-2400    ", "110011    ", true, true};
constexpr SlotState kNoInfo = {12, "TDR-R210 A      ", "210005    ", true, false};

struct TextCase
{
    const char* name;
    SlotState state;
    int askSlot; // the slot asked for; the state is stored in slot 2
    const char* cert;
    const char* version;
    const char* status;
    // An invalid QColor means the status is expected to carry no colour at all.
    QColor color;
};

// Gives each case its own name in failure output instead of a byte dump of the struct.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlotTextTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(SlotTextTest, TextsAndColourFollowTheSlotState)
{
    const TextCase& c = GetParam();
    ClearDeviceSlots();
    SetSlot(2, c.state);
    const ProgramInfoSlotText t = ProgramInfoTextOf(c.askSlot);
    EXPECT_EQ(t.cert, c.cert);
    EXPECT_EQ(t.version, c.version);
    EXPECT_EQ(t.status, c.status);
    // A status with no colour must come back invalid; only a coloured one is then compared by
    // value.
    EXPECT_EQ(t.statusColor.isValid(), c.color.isValid());
    if (c.color.isValid()) {
        EXPECT_EQ(t.statusColor, c.color);
    }
}

// Slots 0 and 4 lie outside the slots read, and port 0 means not configured, so all three give
// empty texts. The version "110011" is shown as "1.10.011": one digit, a dot, two digits, a dot,
// the last three; "210005" likewise gives "2.10.005". A certified slot shows its version only once
// its information has arrived, and colours its status blue or red. A pad that is not certified
// shows its trimmed name, or the default name when blank, and only the port.
INSTANTIATE_TEST_SUITE_P(
    ProgramInfo, SlotTextTest,
    ::testing::Values(
        TextCase{"notConfigured", {0, "####JSF-2400    ", "110011    ", true, true}, 2, "", "", "", QColor()},
        TextCase{"slotZero", kConnected, 0, "", "", "", QColor()},
        TextCase{"slotFour", kConnected, 4, "", "", "", QColor()},
        TextCase{"certifiedConnected", kConnected, 2, "####JSF-2400    ", "1.10.011", "연결성공(COM3)"_cp, kBlue},
        TextCase{"certifiedNoInfo", kNoInfo, 2, "TDR-R210 A      ", "", "연결실패(COM12)"_cp, kRed},
        TextCase{"padNamed", {5, "  PAD-77        ", "          ", false, true}, 2, "PAD-77", "", "COM5", QColor()},
        TextCase{"padUnnamed",
                 {2, "                ", "210005    ", false, false},
                 2,
                 "서명패드"_cp,
                 "2.10.005",
                 "COM2",
                 QColor()}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Pixels clearly darker than the window's grey background.
int InkPixels(const QImage& image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Grey levels below 160 count as ink; the window's 235 grey background never does.
            if (qGray(image.pixel(x, y)) < 160)
                ++ink;
        }
    }
    return ink;
}

bool HasPixelNear(const QImage& image, const QColor& color)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Each channel must be within 39 of the target, so coloured text still matches at its
            // anti-aliased edges.
            if (std::abs(p.red() - color.red()) < 40 && std::abs(p.green() - color.green()) < 40 &&
                std::abs(p.blue() - color.blue()) < 40)
                return true;
        }
    }
    return false;
}

QImage Render(const QFont& font, const QString& text)
{
    QLabel label;
    label.setFont(font);
    label.setText(text);
    // adjustSize sizes the label to its text before the grab, so the image holds exactly the
    // rendered string.
    label.adjustSize();
    return label.grab().toImage();
}

QLabel* Control(QWidget& window, int id)
{
    // Labels are found by the object name "ctl" followed by the numeric id; the result is nullptr
    // when no label has that name.
    return window.findChild<QLabel*>(QStringLiteral("ctl%1").arg(id));
}

class ProgramInfoWindowTest : public ::testing::Test
{
protected:
    // Slot 1 gets the connected reader, slot 2 the reader without information, and slot 3 stays
    // cleared. The slots are filled before ShowProgramInfo, which copies their state into the
    // labels.
    void SetUp() override
    {
        ClearDeviceSlots();
        SetSlot(1, kConnected);
        SetSlot(2, kNoInfo);
        BuildProgramInfo(&m_window);
        ShowProgramInfo(&m_window);
    }

    CDialog m_window;
};

TEST_F(ProgramInfoWindowTest, ShowsTheLiveSlotsAndRefreshesOnReopen)
{
    EXPECT_EQ(m_window.windowTitle(), QStringLiteral("VelaBroker 프로그램 정보"));
    EXPECT_TRUE(m_window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Ids 1079 and 1035 carry fixed texts, and an id with no control reads as empty.
    EXPECT_EQ(ProgramInfoText(&m_window, 1079), "QXVELABROKER2107");
    EXPECT_EQ(ProgramInfoText(&m_window, 1035), "D.03.024");
    EXPECT_EQ(ProgramInfoText(&m_window, 9999), "");

    struct Row
    {
        int cert, version, status;
        const char *certText, *versionText, *statusText;
        QColor color;
    };
    const QColor usual = m_window.palette().color(QPalette::WindowText);
    // One row per slot: its certificate, version and status control ids with the expected texts.
    // The third slot is empty and keeps the palette's usual text colour.
    const Row rows[] = {{1036, 1080, 1037, "####JSF-2400    ", "1.10.011", "연결성공(COM3)"_cp, kBlue},
                        {1039, 1081, 1040, "TDR-R210 A      ", "", "연결실패(COM12)"_cp, kRed},
                        {1042, 1082, 1043, "", "", "", usual}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cert);
        EXPECT_EQ(ProgramInfoText(&m_window, r.cert), r.certText);
        EXPECT_EQ(ProgramInfoText(&m_window, r.version), r.versionText);
        EXPECT_EQ(ProgramInfoText(&m_window, r.status), r.statusText);
        ASSERT_NE(Control(m_window, r.status), nullptr);
        EXPECT_EQ(Control(m_window, r.status)->textFormat(), Qt::PlainText);
        EXPECT_EQ(Control(m_window, r.status)->palette().color(QPalette::WindowText), r.color);
    }

    // the window shows the slots as they are when it opens, colour included
    SetSlot(2, {4, "                ", "          ", false, false});
    DeviceSlots[0].Port = 0;
    // Showing the window again must clear slot 1's texts, and must also reset slot 2's red status
    // back to the usual colour, not only replace its text.
    ShowProgramInfo(&m_window);
    EXPECT_EQ(ProgramInfoText(&m_window, 1036), "");
    EXPECT_EQ(ProgramInfoText(&m_window, 1037), "");
    EXPECT_EQ(ProgramInfoText(&m_window, 1039), "서명패드"_cp);
    EXPECT_EQ(ProgramInfoText(&m_window, 1040), "COM4");
    EXPECT_EQ(Control(m_window, 1040)->palette().color(QPalette::WindowText), usual);

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame's centre must lie within 2 pixels, as Manhattan distance, of the centre of the
    // primary screen's available area.
    EXPECT_LE((m_window.frameGeometry().center() - area.center()).manhattanLength(), 2);
}

TEST_F(ProgramInfoWindowTest, ScreenshotFitsTheTextsAndRendersKorean)
{
    const QPixmap shot = m_window.grab();
    // The image is saved under the screenshot directory given at build time, which is created if
    // it is absent.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
    ASSERT_TRUE(shot.save(QStringLiteral(QX_SCREENSHOT_DIR "/program-info.png")));

    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(m_window.minimumSize(), m_window.maximumSize()); // fixed
    EXPECT_EQ(shot.size(), m_window.size());
    EXPECT_GE(shot.width(), 380);
    EXPECT_LE(shot.width(), 480);
    EXPECT_GE(shot.height(), 260);
    EXPECT_LE(shot.height(), 340);
    const QImage image = shot.toImage();
    // The pixel two in from the left and three up from the bottom must show the window's
    // background, 235 on every channel.
    EXPECT_EQ(image.pixelColor(2, image.height() - 3), QColor(235, 235, 235));

    // every control lies inside the window and is wide enough for its text
    for (QLabel* label : m_window.findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString());
        const QRect inWindow(label->mapTo(&m_window, QPoint(0, 0)), label->size());
        EXPECT_TRUE(m_window.rect().contains(inWindow));
        // A label narrower than its size hint would clip its text.
        EXPECT_GE(label->width(), label->sizeHint().width());
    }

    QLabel* status = Control(m_window, 1037);
    ASSERT_NE(status, nullptr);
    // Resolves the status font for the Korean writing system and checks that it has glyphs for two
    // Hangul syllables used in the status texts.
    const QRawFont raw = QRawFont::fromFont(status->font(), QFontDatabase::Korean);
    EXPECT_TRUE(raw.supportsCharacter(QChar(u'연')));
    EXPECT_TRUE(raw.supportsCharacter(QChar(u'패')));

    // Hangul drawn, not missing-glyph boxes
    const QImage korean = Render(status->font(), QStringLiteral("리더기 연결성공"));
    // Seven private-use characters with a space inserted at index 3 match the Hangul sample in
    // length and gap. If Hangul fell back to missing-glyph boxes, both images would be equal.
    const QImage boxes = Render(status->font(), QString(7, QChar(0xE000)).insert(3, u' '));
    // More than 30 dark pixels shows the sample was drawn at all.
    EXPECT_GT(InkPixels(korean), 30);
    EXPECT_NE(korean, boxes);

    const QRect at1037(status->mapTo(&m_window, QPoint(0, 0)), status->size());
    const QRect at1040(Control(m_window, 1040)->mapTo(&m_window, QPoint(0, 0)), status->size());
    // Blue must appear inside slot 1's status area and red inside slot 2's, so the colours reach
    // the drawn text.
    EXPECT_TRUE(HasPixelNear(image.copy(at1037), kBlue));
    EXPECT_TRUE(HasPixelNear(image.copy(at1040), kRed));
}

} // namespace
