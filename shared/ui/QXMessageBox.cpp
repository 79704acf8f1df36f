/*
 * Builds a frameless, always-on-top message box. Its size, background, button images, font height
 * and icon come from one of four layout rows, chosen by a process-wide size class. The constructor
 * creates the controls and wires the buttons. OnInitDialog applies the layout, loads images,
 * places the controls and starts a one-second countdown when timeLimit is positive. OnTimer
 * advances the bar and ends a notice. DoModal records every box in a process-wide list and may
 * return a queued answer without showing anything. These globals are shared by all boxes and have
 * no lock.
 */
#include "shared/ui/QXMessageBox.h"

#include "resources/ImageTable.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <deque>

namespace {

// Read in OnInitDialog, so a change affects boxes initialised after it, including ones already
// constructed.
int g_screenInfo = 0;
bool g_forceForeground = true;
// Queued answers are consumed oldest first, one per DoModal call.
std::deque<int> g_nextAnswers;
std::vector<CQXMessageBox::Shown> g_shown;

// Window size, background, button pairs, message font height, icons per size class.
constexpr CQXMessageBox::Layout kLayouts[] = {
    {300, 208, 196, 194, 195, 192, 193, 139, 140, 14, 265, 264, 263, 30},
    {500, 316, 292, 299, 300, 297, 298, 308, 309, 24, 296, 294, 293, 50},
    {600, 416, 221, 224, 225, 222, 223, 217, 218, 28, 268, 267, 266, 60},
    {800, 554, 445, 448, 449, 446, 447, 435, 436, 32, 544, 451, 450, 80},
};

int ValidScreenInfo(int screenInfo)
{
    // Values outside 0 to 3, such as -1 or 4, select layout 0.
    return screenInfo >= 0 && screenInfo <= 3 ? screenInfo : 0;
}

const QColor kBarColor(188, 27, 50);

} // namespace

CQXMessageBox::CQXMessageBox(std::string_view message, int timeLimit, int kind, int iconKind, QWidget* parent)
    : CQXDialog(parent), m_message(message), m_timeLimit(timeLimit), m_kind(kind), m_iconKind(iconKind)
{
    // Without a frame, the rounded mask set by CQXDialog is the whole visible window.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowIcon(qx::ui::ProgramIcon());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(170, 182, 194)); // the panel's edge, under its last pixel row
    setPalette(pal);

    m_text = new CQXStatic(this);
    m_text->setObjectName(QStringLiteral("message"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(
        QStringLiteral("QProgressBar { background: white; border: 1px solid rgb(205, 211, 218); "
                       "border-radius: 0px; } QProgressBar::chunk { background: rgb(%1, %2, %3); }")
            .arg(kBarColor.red())
            .arg(kBarColor.green())
            .arg(kBarColor.blue()));
    m_ok = new CQXButton(this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->SetCaption(QStringLiteral("확인"));
    m_cancel = new CQXButton(this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->SetCaption(QStringLiteral("취소"));
    m_close = new CQXButton(this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setToolTip(QString());

    // Hidden here so that ProgressVisible and CancelVisible answer correctly before OnInitDialog
    // runs.
    m_progress->setHidden(m_timeLimit <= 0);
    m_cancel->setHidden(m_kind == 0);

    connect(m_ok, &QPushButton::clicked, this, [this] { OnOkButton(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancelButton(); });
    // The "X" gives IDCANCEL, the same result as the cancel button.
    connect(m_close, &QPushButton::clicked, this, [this] { OnCancelButton(); });
}

CQXMessageBox::~CQXMessageBox() = default;

int CQXMessageBox::DoModal()
{
    // Recorded before a queued answer is returned, so boxes answered without showing are listed
    // too.
    g_shown.push_back({m_message, m_timeLimit, m_kind, m_iconKind});
    if (!g_nextAnswers.empty()) {
        const int answer = g_nextAnswers.front();
        g_nextAnswers.pop_front();
        return answer;
    }
    return CDialog::DoModal();
}

void CQXMessageBox::SetScreenInfo(int screenInfo)
{
    g_screenInfo = ValidScreenInfo(screenInfo);
}

int CQXMessageBox::ScreenInfo()
{
    return g_screenInfo;
}

void CQXMessageBox::SetForceForeground(bool force)
{
    g_forceForeground = force;
}

void CQXMessageBox::SetNextAnswerForTest(int result)
{
    g_nextAnswers.push_back(result);
}

std::vector<CQXMessageBox::Shown> CQXMessageBox::ShownForTest()
{
    return g_shown;
}

void CQXMessageBox::ClearForTest()
{
    g_nextAnswers.clear();
    g_shown.clear();
}

const CQXMessageBox::Layout& CQXMessageBox::LayoutOf(int screenInfo)
{
    return kLayouts[ValidScreenInfo(screenInfo)];
}

int CQXMessageBox::ProgressValue() const
{
    return m_position;
}

bool CQXMessageBox::ProgressVisible() const
{
    return m_progress && !m_progress->isHidden();
}

bool CQXMessageBox::CancelVisible() const
{
    return m_cancel && !m_cancel->isHidden();
}

void CQXMessageBox::PlaceControls(const Layout& layout)
{
    const int w = layout.width;
    const int h = layout.height;
    const int band = qx::res::PanelBandHeight(h);
    const int footer = qx::res::PanelFooterTop(h);
    // Padding scales with width: 300 gives 10, 800 gives 26.
    const int pad = w / 30;

    // "X" in the title band, as far from the top as from the right
    const int closeW = m_close->ImageWidth();
    const int closeH = m_close->ImageHeight();
    // Never negative, so a close image taller than the band sits at the top edge.
    const int closeGap = std::max(0, (band - closeH) / 2);
    m_close->setGeometry(w - closeGap - closeW, closeGap, closeW, closeH);

    // the buttons centred in the footer, side by side for a question
    const int bw = m_ok->ImageWidth();
    const int bh = m_ok->ImageHeight();
    // Centres the buttons between the footer's top and the window's bottom.
    const int by = footer + (h - footer - bh) / 2;
    if (m_kind == 0) {
        m_ok->setGeometry((w - bw) / 2, by, bw, bh);
    } else {
        const int gap = pad;
        // Centres the pair with one gap between. For example, w=300, bw=100 and gap=10 put ok at
        // 45 and cancel at 155.
        const int left = (w - 2 * bw - gap) / 2;
        m_ok->setGeometry(left, by, bw, bh);
        m_cancel->setGeometry(left + bw + gap, by, bw, bh);
    }

    // the countdown bar just above the footer
    const int barH = std::max(5, h / 38);
    const int barY = footer - pad - barH;
    m_progress->setGeometry(2 * pad, barY, w - 4 * pad, barH);

    // the icon on the left of the message area, the message in the rest of it
    const int areaTop = band + pad;
    // Without a countdown the bar's space goes to the message area.
    const int areaBottom = m_timeLimit > 0 ? barY - pad / 2 : footer - pad;
    const int iconSize = layout.iconSize;
    const int iconX = 2 * pad;
    // The icon is vertically centred in the message area.
    m_icon->setGeometry(iconX, areaTop + (areaBottom - areaTop - iconSize) / 2, iconSize, iconSize);
    const int textX = iconX + iconSize + pad;
    m_text->setGeometry(textX, areaTop, w - textX - 2 * pad, areaBottom - areaTop);
}

BOOL CQXMessageBox::OnInitDialog()
{
    CQXDialog::OnInitDialog();
    // Uses the size class current at this moment, not at construction.
    const Layout& layout = LayoutOf(g_screenInfo);
    setFixedSize(layout.width, layout.height);
    // centred on the screen it opens on
    SetPlacement(CDialog::Placement::CentreOnScreen);
    ApplyPlacement();
    LoadPngBackground(layout.background);
    m_ok->LoadPngImage(layout.okNormal, CQXButton::Normal);
    m_ok->LoadPngImage(layout.okPressed, CQXButton::Pressed);
    m_cancel->LoadPngImage(layout.cancelNormal, CQXButton::Normal);
    m_cancel->LoadPngImage(layout.cancelPressed, CQXButton::Pressed);
    m_close->LoadPngImage(layout.closeNormal, CQXButton::Normal);
    m_close->LoadPngImage(layout.closePressed, CQXButton::Pressed);
    m_ok->SetFontSize(layout.fontHeight, true);
    m_cancel->SetFontSize(layout.fontHeight, true);
    m_text->SetFontSize(layout.fontHeight, true, false);
    m_text->SetTextColor(QColor(40, 44, 52));

    // iconKind 1 and 2 have their own images; any other value uses the third.
    const int iconId = m_iconKind == 1 ? layout.iconKind1 : m_iconKind == 2 ? layout.iconKind2 : layout.iconOther;
    m_icon->setPixmap(QPixmap::fromImage(qx::ui::LoadPngResource(iconId)));
    // PlaceControls reads the buttons' image sizes, so it must follow the LoadPngImage calls; a
    // failed load leaves size 0.
    PlaceControls(layout);
    m_cancel->setVisible(m_kind != 0);
    m_text->SetText(m_message);

    m_position = 0;
    // One step per second, so the bar's range in seconds equals timeLimit.
    m_progress->setRange(0, std::max(0, m_timeLimit));
    m_progress->setValue(0);
    m_progress->setVisible(m_timeLimit > 0);
    m_countdownRunning = 0;
    if (m_timeLimit > 0) {
        m_countdownRunning = 1;
        // The countdown ticks every 1000 ms.
        SetTimer(kCountdownTimer, 1000);
    }
    return 1;
}

void CQXMessageBox::showEvent(QShowEvent* event)
{
    CQXDialog::showEvent(event);
    if (g_forceForeground) {
        raise();
        activateWindow();
    }
}

bool CQXMessageBox::PreTranslateKey(const QKeyEvent& key)
{
    // Enter, Return and Esc are swallowed; Alt+F4 is left to CQXDialog.
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Escape)
        return true;
    return CQXDialog::PreTranslateKey(key);
}

void CQXMessageBox::OnTimer(UINT id)
{
    if (id != kCountdownTimer) {
        CQXDialog::OnTimer(id);
        return;
    }
    // With timeLimit=3, ticks one to three set the bar to 1, 2 and 3, and the fourth tick ends a
    // notice with IDOK. A question stays open with its timer stopped.
    if (m_position >= m_timeLimit) {
        StopCountdown();
        if (m_kind == 0)
            EndDialog(IDOK);
        return;
    }
    ++m_position;
    m_progress->setValue(m_position);
}

void CQXMessageBox::StopCountdown()
{
    // The flag makes a second call, or a call without a countdown, kill nothing.
    if (m_countdownRunning) {
        KillTimer(kCountdownTimer);
        m_countdownRunning = 0;
    }
}

void CQXMessageBox::OnOkButton()
{
    // Stops the timer first so no tick reaches OnTimer after the answer is chosen.
    StopCountdown();
    EndDialog(IDOK);
}

void CQXMessageBox::OnCancelButton()
{
    StopCountdown();
    EndDialog(IDCANCEL);
}
