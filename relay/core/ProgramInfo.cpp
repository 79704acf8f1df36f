/*
 * Builds an information panel inside a window the caller owns and fills it from the device slots.
 * BuildProgramInfo adds a named panel once, with labels whose object names carry numeric control
 * ids. ShowProgramInfo builds the panel if needed, asks ProgramInfoTextOf for each slot's CP949
 * texts, sets each label's text and status colour, and then centres the window. ProgramInfoText
 * reads a label back through the same id naming.
 */
#include "relay/core/ProgramInfo.h"

#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "relay/core/DeviceSlot.h"

#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include <string_view>

namespace {

constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 300;
const char* const kPanelName = "programInfoPanel";

// Each control id becomes a label's object name, and Control and ProgramInfoText look labels up by
// it.
constexpr int kCtlProgramId = 1079;
constexpr int kCtlProgramVersion = 1035;

// Control ids of one slot row: certification number, software version, connection status.
struct SlotControls
{
    int cert;
    int version;
    int status;
};
// Indexed by slot minus one, because ShowProgramInfo walks slots from 1.
constexpr SlotControls kSlotControls[kDeviceSlotCount] = {{1036, 1080, 1037}, {1039, 1081, 1040}, {1042, 1082, 1043}};

const QColor kConnectedColor(0, 0, 255);
const QColor kFailedColor(255, 0, 0);

QString ControlName(int id)
{
    // Id 1036, for example, gives the name ctl1036.
    return QStringLiteral("ctl%1").arg(id);
}

std::string Trim(std::string_view text)
{
    // An empty or all-whitespace text yields an empty string.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A part of the version text; a short text gives an empty part, never an out-of-range read.
std::string Part(const std::string& text, std::size_t pos, std::size_t count)
{
    return pos < text.size() ? text.substr(pos, count) : std::string();
}

// "1.10.011" from "110011": characters 1, 2-3 and 4-6.
std::string FormatSwVersion(const std::string& sw)
{
    // A text shorter than six characters yields empty parts, so "11" gives "1.1.".
    return Part(sw, 0, 1) + "." + Part(sw, 1, 2) + "." + Part(sw, 3, 3);
}

std::string PortText(std::string_view prefix, int port)
{
    // A non-empty prefix gets a closing parenthesis after the number, so prefix P and port 3 give
    // PCOM3). An empty prefix gives just COM3.
    return std::string(prefix) + "COM" + std::to_string(port) + (prefix.empty() ? "" : ")");
}

bool StartsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

QLabel* Control(QWidget* window, int id)
{
    // findChild searches all descendants, so it finds the labels that sit inside the panel's group
    // boxes.
    return window ? window->findChild<QLabel*>(ControlName(id)) : nullptr;
}

QLabel* AddText(QGridLayout* grid, int row, int column, const QString& text, int id = 0)
{
    auto* label = new QLabel(text);
    // Plain text keeps the slot texts from being read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    if (id != 0)
        label->setObjectName(ControlName(id));
    grid->addWidget(label, row, column);
    return label;
}

QFont ProgramInfoFont()
{
    QFont font;
    // the Windows face first; Debian has only the Nanum faces with Hangul glyphs
    font.setFamilies(
        {QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic"), QStringLiteral("NanumBarunGothic")});
    font.setPixelSize(13);
    return font;
}

// The group boxes' frame and title are drawn in one style of the program's own, and the grids
// have their own margins and spacing, so the desktop's style does not move the texts.
QGroupBox* MakeGroup(const QString& title)
{
    // One style object is created on the first call and shared by every group box. A null result
    // leaves the desktop style in place.
    static QStyle* const style = QStyleFactory::create(QStringLiteral("Fusion"));
    auto* group = new QGroupBox(title);
    if (style)
        group->setStyle(style);
    return group;
}

QGridLayout* MakeGrid(QGroupBox* group, int horizontal, int vertical)
{
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(9, 9, 9, 9);
    grid->setHorizontalSpacing(horizontal);
    grid->setVerticalSpacing(vertical);
    return grid;
}

void SetStatusColor(QLabel* label, const QColor& color, const QPalette& usual)
{
    // Starting from the window's palette on each show resets a colour set on an earlier show, and
    // an invalid colour leaves the usual text colour.
    QPalette palette = usual;
    if (color.isValid())
        palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

ProgramInfoSlotText ProgramInfoTextOf(int slot)
{
    ProgramInfoSlotText out;
    DeviceInfo info;
    // A slot that fails to load leaves all three texts empty and the colour invalid.
    if (!info.Load(slot))
        return out; // not configured

    const std::string cert = info.GetCertNoHW();
    const std::string sw = info.GetSwVersion();
    // Certified with reader info gives the number, the formatted version and a success status.
    // Certified without reader info gives the number and a failure status but no version.
    // Uncertified gives the trimmed number or a fixed fallback label, a version only when one
    // exists, and the bare port.
    if (info.IsCertified && info.ReaderInfoReceived) {
        out.cert = cert;
        out.version = FormatSwVersion(sw);
        out.status = PortText("연결성공("_cp, info.Port);
    } else if (info.IsCertified) {
        out.cert = cert;
        out.status = PortText("연결실패("_cp, info.Port);
    } else {
        out.cert = Trim(cert);
        if (out.cert.empty())
            out.cert = "서명패드"_cp;
        if (!Trim(sw).empty())
            out.version = FormatSwVersion(sw);
        out.status = PortText({}, info.Port);
    }

    // The colour follows the status prefix, so the bare port text of an uncertified slot keeps the
    // usual colour.
    if (StartsWith(out.status, "연결성공"_cp))
        out.statusColor = kConnectedColor;
    else if (StartsWith(out.status, "연결실패"_cp))
        out.statusColor = kFailedColor;
    return out;
}

void BuildProgramInfo(QWidget* window)
{
    // The named panel marks a window that is already built, so repeated calls add nothing.
    if (!window || window->findChild<QWidget*>(QString::fromLatin1(kPanelName)))
        return;

    window->setWindowTitle(QStringLiteral("VelaBroker 프로그램 정보"));
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(235, 235, 235));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setFixedSize(kWindowWidth, kWindowHeight);

    auto* panel = new QWidget(window);
    panel->setObjectName(QString::fromLatin1(kPanelName));
    panel->setFont(ProgramInfoFont());
    // The panel is placed by geometry to cover the fixed-size window.
    panel->setGeometry(0, 0, kWindowWidth, kWindowHeight);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(14);

    auto* program = MakeGroup(QStringLiteral("프로그램"));
    auto* programGrid = MakeGrid(program, 16, 6);
    AddText(programGrid, 0, 0, QStringLiteral("프로그램 ID"));
    AddText(programGrid, 0, 1, QStringLiteral("QXVELABROKER2107"), kCtlProgramId);
    AddText(programGrid, 1, 0, QStringLiteral("버전"));
    AddText(programGrid, 1, 1, QStringLiteral("D.03.024"), kCtlProgramVersion);
    programGrid->setColumnMinimumWidth(0, 70);
    programGrid->setColumnStretch(1, 1);
    column->addWidget(program);

    auto* devices = MakeGroup(QStringLiteral("리더기"));
    auto* deviceGrid = MakeGrid(devices, 12, 10);
    AddText(deviceGrid, 0, 1, QStringLiteral("인증번호"));
    AddText(deviceGrid, 0, 2, QStringLiteral("버전"));
    AddText(deviceGrid, 0, 3, QStringLiteral("연결상태"));
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    // The rule spans all four columns between the header row and the slot rows, which start at row
    // 2.
    deviceGrid->addWidget(rule, 1, 0, 1, 4);
    for (int i = 0; i < kDeviceSlotCount; ++i) {
        const int row = 2 + i;
        AddText(deviceGrid, row, 0, QStringLiteral("리더기 %1").arg(i + 1));
        AddText(deviceGrid, row, 1, {}, kSlotControls[i].cert);
        AddText(deviceGrid, row, 2, {}, kSlotControls[i].version);
        AddText(deviceGrid, row, 3, {}, kSlotControls[i].status);
    }
    deviceGrid->setColumnMinimumWidth(0, 56);
    deviceGrid->setColumnMinimumWidth(1, 116); // a 16-character certification number
    deviceGrid->setColumnMinimumWidth(2, 60);
    deviceGrid->setColumnStretch(3, 1);
    column->addWidget(devices);
    column->addStretch(1);
}

void ShowProgramInfo(QWidget* window)
{
    if (!window)
        return;
    BuildProgramInfo(window);

    // This is taken before any label changes, and each status colour is set over it.
    const QPalette usual = window->palette();
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        const ProgramInfoSlotText text = ProgramInfoTextOf(slot);
        const SlotControls& ids = kSlotControls[slot - 1];
        if (QLabel* label = Control(window, ids.cert))
            label->setText(qx::Cp949ToQString(text.cert));
        if (QLabel* label = Control(window, ids.version))
            label->setText(qx::Cp949ToQString(text.version));
        if (QLabel* label = Control(window, ids.status)) {
            label->setText(qx::Cp949ToQString(text.status));
            SetStatusColor(label, text.statusColor, usual);
        }
    }

    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // the window's frame is known once the window exists
    if (!window->testAttribute(Qt::WA_WState_Created))
        window->winId();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // The whole frame is centred within the screen's available area, which excludes task bars.
        window->move(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->frameGeometry().size(), area).topLeft());
    }
}

std::string ProgramInfoText(QWidget* window, int controlId)
{
    const QLabel* label = Control(window, controlId);
    // The text is converted back to CP949 so it can be compared with the bytes ProgramInfoTextOf
    // produced.
    return label ? qx::QStringToCp949(label->text()) : std::string();
}
