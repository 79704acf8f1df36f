// Every window of the system at two desktops: the offscreen default font and style, and a
// 12-point desktop font with another widget style. Each window keeps its own font, so every text
// fits its control at both, and the layout (the geometry of every control it places) is the same.
// Also where each window opens: centred on the screen or on its owner, as its resource says.
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/Dialog.h"
#include "platform/SerialPort.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/ProgramInfo.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/KeyChangeDlg.h"
#include "relay/devices/KioskMSReaderDlg.h"
#include "relay/devices/KioskReaderDlg.h"
#include "relay/devices/MessageConfirmDlg.h"
#include "relay/devices/MessageSelectDlg.h"
#include "relay/devices/PadAblity1TrDlg.h"
#include "relay/devices/PadCustInfoDlg.h"
#include "relay/devices/PinScreenDlg.h"
#include "relay/devices/PortSearchDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/devices/SignPadDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/operator/AuthResultDlg.h"
#include "relay/operator/ConfigDlg.h"
#include "relay/operator/FirmwareUpdateDlg.h"
#include "relay/operator/IntegrityDlg.h"
#include "relay/operator/PasswordInputDlg.h"
#include "relay/operator/ShopInfoDlg.h"
#include "relay/operator/SoloPaymentDlg.h"
#include "relay/operator/StartDlg.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/StdMessageBox.h"
#include "support/jobenroll/JobEnrollDlg.h"
#include "support/journalpost/JournalPostDlg.h"
#include "support/readerflash/ReaderFlashDlg.h"
#include "support/updater/BrokerUpdateDlg.h"
#include "support/updater/NoticeDlg.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kCom = 47;

// One desktop: the application font and the widget style every window is opened under.
struct Desktop
{
    const char* suffix; // of the screenshot file
    int pointSize;      // 0: the platform's default font
    const char* style;
};

const Desktop kDefaultDesktop{"", 0, "Fusion"};
const Desktop kLargeDesktop{"-12pt", 12, "Windows"};

// Puts the desktop in place for the life of the object, and the default one back afterwards.
class DesktopScope
{
public:
    explicit DesktopScope(const Desktop& desktop)
    {
        static const QFont platformDefault = QApplication::font();
        QFont font = platformDefault;
        if (desktop.pointSize > 0) {
            font.setFamily(QStringLiteral("DejaVu Sans"));
            font.setPointSize(desktop.pointSize);
        }
        QApplication::setFont(font);
        QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(desktop.style)));
        m_default = platformDefault;
    }
    ~DesktopScope()
    {
        QApplication::setFont(m_default);
        QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(kDefaultDesktop.style)));
    }

private:
    QFont m_default;
};

// What is looked at in an open window.
using Look = std::function<void(QWidget& window)>;
// Builds one window (the owner given, may be null), opens it, calls look while it is open, and ends it.
using Opener = std::function<void(QWidget* owner, const Look& look)>;

// Runs a dialog by its own DoModal and looks at it once it is shown.
void OpenModal(CDialog& dlg, const Look& look)
{
    bool looked = false;
    uitest::RunWith(dlg, [&] {
        // what the first paint shows: the layouts and scroll ranges that showing the window started
        QCoreApplication::processEvents();
        looked = dlg.isVisible();
        if (looked)
            look(dlg);
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_TRUE(looked) << "the window was not shown";
}

template <class T> Opener Plain()
{
    return [](QWidget* owner, const Look& look) {
        T dlg(owner);
        OpenModal(dlg, look);
    };
}

// A device dialog on an in-memory line whose device never answers, so its screen stays up.
template <class T> Opener OnSilentLine(std::function<void(T&)> setUp = {})
{
    return [setUp](QWidget* owner, const Look& look) {
        qx::test::UseMemorySerialPorts();
        CSerialProc port(1);
        ASSERT_EQ(port.Open(kCom, 38400), 1);
        static std::string input;
        input.assign(4096, ' ');
        static char out[8192];
        {
            T dlg(owner);
            if constexpr (requires { dlg.m_pSerial[0]; }) {
                dlg.m_pSerial[0] = &port;
                dlg.InitVar();
                dlg.m_nTimeLimit = 30;
            }
            dlg.m_pInData = input.data();
            dlg.m_nInLen = static_cast<int>(input.size());
            dlg.m_pOutData = out;
            if constexpr (requires { dlg.m_nJobKind; })
                dlg.m_nJobKind = 1;
            dlg.SetShowFlag(1);
            if (setUp)
                setUp(dlg);
            OpenModal(dlg, look);
        }
        port.Close();
        qx::SetSerialPortFactory({});
    };
}

struct WindowRow
{
    const char* name; // screenshot file stem
    Opener open;
    CDialog::Placement placement;
};

void PrintTo(const WindowRow& row, std::ostream* os)
{
    *os << row.name;
}

const std::string& ConfirmLines()
{
    static const std::string lines = [] {
        std::string in(256, ' ');
        const std::string l1 = "영수증을 출력하시겠습니까?"_cp.str();
        in.replace(0, l1.size(), l1);
        return in;
    }();
    return lines;
}

const std::vector<WindowRow>& Windows()
{
    using P = CDialog::Placement;
    static const std::vector<WindowRow> rows = {
        // operator dialogs
        {"window-config", Plain<CConfigDlg>(), P::CentreOnScreen},
        {"window-password", Plain<CPasswordInputDlg>(), P::CentreOnOwner},
        {"window-auth-result", Plain<CAuthResultDlg>(), P::CentreOnOwner},
        {"window-integrity", Plain<CIntegrityDlg>(), P::CentreOnOwner},
        {"window-solo-payment", Plain<CSoloPaymentDlg>(), P::CentreOnOwner},
        {"window-pos-opening", Plain<CStartDlg>(), P::CentreOnScreen},
        {"window-shop-info", Plain<CShopInfoDlg>(), P::CentreOnScreen},
        {"window-firmware", Plain<CFirmwareUpdateDlg>(), P::CentreOnScreen},
        // device dialogs
        {"window-port-search", Plain<CPortSearchDlg>(), P::CentreOnOwner},
        {"window-key-change", Plain<CKeyChangeDlg>(), P::CentreOnOwner},
        {"window-message-confirm", OnSilentLine<CMessageConfirmDlg>([](CMessageConfirmDlg& d) {
             d.m_pInData = ConfirmLines().data();
             d.m_nInLen = static_cast<int>(ConfirmLines().size());
             d.m_strBtnCaption = "미출력|출력|"_cp.str();
             d.SetAnswerLetters("NP");
         }),
         P::CentreOnScreen},
        {"window-message-select", OnSilentLine<CMessageSelectDlg>(), P::CentreOnScreen},
        {"window-pad-processing", OnSilentLine<CPadAblity1TrDlg>(), P::CentreOnScreen},
        {"window-pad-custinfo", OnSilentLine<CPadCustInfoDlg>(), P::CentreOnScreen},
        {"window-pin-screen", OnSilentLine<CPinScreenDlg>(), P::CentreOnScreen},
        {"window-sign-pad", OnSilentLine<CSignPadDlg>(), P::CentreOnScreen},
        {"window-sign-screen", OnSilentLine<CSignScreenDlg>(), P::CentreOnScreen},
        {"window-reader-card", OnSilentLine<CReaderCardDlg>(), P::CentreOnScreen},
        {"window-kiosk-reader", OnSilentLine<CKioskReaderDlg>(), P::CentreOnScreen},
        {"window-kiosk-ms", OnSilentLine<CKioskMSReaderDlg>([](CKioskMSReaderDlg& d) { d.m_nJobKind = 2; }),
         P::CentreOnScreen},
        // message boxes
        {"window-qx-message-box",
         [](QWidget* owner, const Look& look) {
             CQXMessageBox box("리더기 정보 수신 후 거래 가능합니다."_cp.str(), 0, 0, 1, owner);
             OpenModal(box, look);
         },
         P::CentreOnScreen},
        {"window-std-message-box",
         [](QWidget* owner, const Look& look) {
             CStdMessageBox box("선택된 장치가 없습니다"_cp.str(), MB_OKCANCEL, {}, owner);
             OpenModal(box, look);
         },
         P::CentreOnScreen},
        // the main window's program information
        {"window-program-info",
         [](QWidget*, const Look& look) {
             QWidget window;
             ShowProgramInfo(&window);
             window.show();
             look(window);
         },
         P::CentreOnScreen},
        // support programs
        {"window-updater",
         [](QWidget* owner, const Look& look) {
             CBrokerUpdateDlg dlg(0, false, "D.03", owner);
             OpenModal(dlg, look);
         },
         P::CentreOnScreen},
        {"window-notice", Plain<CNoticeDlg>(), P::CentreOnOwner},
        {"window-reader-flash",
         [](QWidget* owner, const Look& look) {
             CQX_ReaderFlashDlg dlg(true, true, owner);
             OpenModal(dlg, look);
         },
         P::CentreOnScreen},
        {"window-log-upload", Plain<CQX_JournalPostDlg>(), P::CentreOnScreen},
        {"window-autostart", Plain<CPexonJobEnrollDlg>(), P::CentreOnScreen},
    };
    return rows;
}

// ---- what a text needs ----

// The text of a control does not fit: "what: text".
using Cuts = std::vector<std::string>;

std::string Named(const QWidget* w, const QString& text)
{
    return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\"";
}

// Room of a text of one line or several (by its line breaks, or wrapped to the width).
bool TextFits(const QFontMetrics& fm, const QString& text, const QRect& room, bool wrap)
{
    if (wrap) {
        const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text);
        return need.height() <= room.height() && need.width() <= room.width();
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    const int height = fm.height() + fm.lineSpacing() * (static_cast<int>(lines.size()) - 1);
    return width <= room.width() && height <= room.height();
}

void CheckLabel(const QLabel* label, Cuts& cuts)
{
    if (label->text().isEmpty() || !label->pixmap().isNull())
        return;
    const int m = label->margin();
    QRect room = label->contentsRect().adjusted(m, m, -m, -m);
    const int indent = std::max(label->indent(), 0);
    room.setWidth(room.width() - indent);
    if (!TextFits(label->fontMetrics(), label->text(), room, label->wordWrap()))
        cuts.push_back(Named(label, label->text()));
}

void CheckButton(const QAbstractButton* button, Cuts& cuts)
{
    if (button->text().isEmpty())
        return;
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    QRect room;
    if (qobject_cast<const QCheckBox*>(button))
        room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, button);
    else if (qobject_cast<const QRadioButton*>(button))
        room = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, button);
    else if (std::string(button->metaObject()->className()) == "QPushButton")
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    else
        room = button->rect().adjusted(2, 0, -2, 0); // the program's own buttons centre their caption
    if (!TextFits(button->fontMetrics(), button->text(), room, false))
        cuts.push_back(Named(button, button->text()));
}

void CheckGroupBox(const QGroupBox* box, Cuts& cuts)
{
    if (box->title().isEmpty())
        return;
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.lineWidth = 1;
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.textAlignment = box->alignment();
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
    if (label.left() < 0 || label.right() >= box->width() ||
        label.width() < box->fontMetrics().horizontalAdvance(opt.text))
        cuts.push_back(Named(box, box->title()));
}

void CheckLineEdit(const QLineEdit* edit, Cuts& cuts)
{
    const QString text = edit->displayText();
    if (text.isEmpty())
        return;
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    const QMargins margins = edit->textMargins();
    // the edit keeps two pixels free across inside its contents
    room = room.adjusted(margins.left() + 2, margins.top(), -margins.right() - 2, -margins.bottom());
    if (!TextFits(edit->fontMetrics(), text, room, false))
        cuts.push_back(Named(edit, text));
}

void CheckComboBox(const QComboBox* combo, Cuts& cuts)
{
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
    for (int i = 0; i < combo->count(); ++i) {
        // every entry is shown there once chosen
        if (!TextFits(combo->fontMetrics(), combo->itemText(i), room, false))
            cuts.push_back(Named(combo, combo->itemText(i)));
    }
}

void CheckTable(const QTableWidget* table, Cuts& cuts)
{
    const QHeaderView* header = table->horizontalHeader();
    if (header->isVisible()) {
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->horizontalHeaderItem(c);
            if (!item || item->text().isEmpty() || header->isSectionHidden(c) || header->sectionSize(c) == 0)
                continue;
            const int need = header->fontMetrics().horizontalAdvance(item->text()) + 2 * margin;
            if (need > header->sectionSize(c))
                cuts.push_back(Named(header, item->text()));
        }
    }
}

// A text field or list whose content is wider than its window scrolls across: its lines are cut.
void CheckScrollArea(const QAbstractScrollArea* area, Cuts& cuts)
{
    if (area->horizontalScrollBar()->isVisible())
        cuts.push_back(Named(area, QStringLiteral("horizontal scroll bar")));
}

Cuts CutTexts(QWidget& window)
{
    Cuts cuts;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->window() != &window)
            continue;
        // a text control drawn in the desktop's font would follow the desktop
        const bool text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QGroupBox*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                          qobject_cast<QHeaderView*>(w);
        if (text && w->font() == QApplication::font())
            cuts.push_back(Named(w, QStringLiteral("in the desktop's font")));
        if (auto* label = qobject_cast<QLabel*>(w))
            CheckLabel(label, cuts);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            CheckButton(button, cuts);
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            CheckGroupBox(box, cuts);
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            CheckLineEdit(edit, cuts);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            CheckComboBox(combo, cuts);
        else if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            if (auto* table = qobject_cast<QTableWidget*>(w))
                CheckTable(table, cuts);
            CheckScrollArea(area, cuts);
        }
    }
    return cuts;
}

// ---- the layout ----

// The controls the window places itself, with their geometry: the window's children and those of
// its plain containers (group boxes, frames), not the inner parts of compound controls.
struct Placed
{
    std::string what;
    QRect geometry;
};

bool IsContainer(const QWidget* w)
{
    const std::string cls = w->metaObject()->className();
    return qobject_cast<const QGroupBox*>(w) || cls == "QWidget" || cls == "QFrame";
}

void Collect(const QWidget& parent, std::vector<Placed>& out)
{
    for (QObject* o : parent.children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow())
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            text = box->title();
        out.push_back({Named(w, text) + " #" + w->objectName().toStdString(), w->geometry()});
        if (IsContainer(w))
            Collect(*w, out);
    }
}

struct Seen
{
    QSize size;
    std::vector<Placed> placed;
    Cuts cuts;
};

Seen OpenAt(const WindowRow& row, const Desktop& desktop)
{
    DesktopScope scope(desktop);
    Seen seen;
    row.open(nullptr, [&](QWidget& window) {
        seen.size = window.size();
        Collect(window, seen.placed);
        seen.cuts = CutTexts(window);
        const QString dir = QStringLiteral(QX_SCREENSHOT_DIR);
        EXPECT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(window.grab().save(dir + QLatin1Char('/') + QString::fromLatin1(row.name) +
                                       QString::fromLatin1(desktop.suffix) + QStringLiteral(".png")));
    });
    return seen;
}

class WindowFitTest : public ::testing::TestWithParam<WindowRow>
{
protected:
    void SetUp() override
    {
        // a dialog that asks for the foreground or the tray finds neither here
        EnvRegConfig.SCREENINFO = 0;
        EnvRegConfig.KEY_EVNET = 0;
        ::setenv("QX_TIME_SCALE", "1", 1);
    }
};

TEST_P(WindowFitTest, TextsFitAndLayoutStaysAtALargeDesktopFont)
{
    const WindowRow& row = GetParam();
    const Seen usual = OpenAt(row, kDefaultDesktop);
    const Seen large = OpenAt(row, kLargeDesktop);
    for (const std::string& cut : usual.cuts)
        ADD_FAILURE() << "cut at the default font: " << cut;
    for (const std::string& cut : large.cuts)
        ADD_FAILURE() << "cut at 12 points: " << cut;
    EXPECT_EQ(usual.size, large.size);
    ASSERT_EQ(usual.placed.size(), large.placed.size());
    for (std::size_t i = 0; i < usual.placed.size(); ++i) {
        EXPECT_EQ(usual.placed[i].what, large.placed[i].what);
        EXPECT_EQ(usual.placed[i].geometry, large.placed[i].geometry) << usual.placed[i].what;
    }
}

// Where a shown window opens: a visible owner away from the screen's centre tells the two rules
// apart; a hidden owner (the main window in the tray) leaves both with the screen.
TEST_P(WindowFitTest, OpensWhereItsResourcePlacesIt)
{
    const WindowRow& row = GetParam();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const auto centredIn = [](const QRect& frame, const QRect& around, const QRect& area) {
        // centred across and down, or at the area's edge where the window is larger
        const auto axis = [](int pos, int size, int centre, int lo, int hi) {
            if (size > hi - lo)
                return pos == lo;
            const int want = std::max(lo, std::min(centre - size / 2, hi - size));
            return std::abs(pos - want) <= 1;
        };
        // centres counted in half pixels, so an odd size is no rounding question
        return axis(frame.left(), frame.width(), around.left() + around.width() / 2, area.left(),
                    area.left() + area.width()) &&
               axis(frame.top(), frame.height(), around.top() + around.height() / 2, area.top(),
                    area.top() + area.height());
    };
    for (const bool ownerShown : {true, false}) {
        SCOPED_TRACE(ownerShown ? "visible owner" : "hidden owner");
        QWidget owner;
        owner.setGeometry(area.left() + 10, area.top() + 10, 200, 150);
        if (ownerShown)
            owner.show();
        QRect frame;
        row.open(&owner, [&](QWidget& window) { frame = window.frameGeometry(); });
        const bool onOwner = ownerShown && row.placement == CDialog::Placement::CentreOnOwner;
        EXPECT_TRUE(centredIn(frame, onOwner ? owner.frameGeometry() : area, area))
            << "at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, WindowFitTest, ::testing::ValuesIn(Windows()),
                         [](const ::testing::TestParamInfo<WindowRow>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
