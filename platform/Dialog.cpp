#include "platform/Dialog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <vector>

namespace {

std::vector<CDialog*> g_modalStack; // open runs, outermost first (UI thread)
bool g_programEnding = false;

} // namespace

namespace qx::detail {

// Gives the running dialog the first look at each key press, before the focused control.
class DialogKeyFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* obj, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !obj->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(obj);
        auto* dlg = dynamic_cast<CDialog*>(w->window());
        if (!dlg || !dlg->m_running || dlg->m_ended)
            return false;
        // Act once per key press: at the focused control, or at the dialog when the focus is elsewhere
        // (a press that propagates up from a control is not seen again).
        QWidget* focus = QApplication::focusWidget();
        const bool focusInside = focus && (focus == dlg || dlg->isAncestorOf(focus));
        if (w != focus && !(w == dlg && !focusInside))
            return false;
        return dlg->HandleKey(static_cast<QKeyEvent*>(event));
    }
};

} // namespace qx::detail

CDialog::CDialog(QWidget* parent) : QDialog(parent)
{
    static bool filterInstalled = false;
    if (!filterInstalled && qApp) {
        qApp->installEventFilter(new qx::detail::DialogKeyFilter(qApp));
        filterInstalled = true;
    }
    SetDialogFont(ShellDlgFont(8));
}

QFont CDialog::ShellDlgFont(int pointSize)
{
    QFont font;
    // the Korean shell face first; Debian has only the Nanum faces with Hangul glyphs
    font.setFamilies({QStringLiteral("굴림"), QStringLiteral("NanumGothic"), QStringLiteral("NanumBarunGothic")});
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStretch(QFont::Unstretched);
    font.setCapitalization(QFont::MixedCase);
    font.setLetterSpacing(QFont::PercentageSpacing, 100);
    font.setWordSpacing(0);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void CDialog::SetDialogFont(const QFont& font)
{
    setFont(font);
    const QFontMetrics metrics(font, this);
    // the average width of the 52 letters, rounded as the dialog manager rounds it
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
}

namespace {

// MulDiv for the non-negative values of a dialog layout: a * b / c rounded to the nearest.
int MulDivRound(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

} // namespace

int CDialog::DluX(int x) const
{
    return MulDivRound(x, m_baseX, 4);
}

int CDialog::DluY(int y) const
{
    return MulDivRound(y, m_baseY, 8);
}

QRect CDialog::DluRect(int x, int y, int w, int h) const
{
    const int left = DluX(x);
    const int top = DluY(y);
    return QRect(left, top, DluX(x + w) - left, DluY(y + h) - top);
}

QSize CDialog::DluSize(int w, int h) const
{
    return QSize(DluX(w), DluY(h));
}

void CDialog::ApplyPlacement()
{
    if (!m_showFlag)
        return; // a hidden run is never seen anywhere
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = owner && owner->screen() ? owner->screen() : this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // the window's size is known once its layout has run, its frame once the window exists
    ensurePolished();
    if (QLayout* l = layout())
        l->activate();
    if (!testAttribute(Qt::WA_WState_Created))
        create();
    const QRect area = screen->availableGeometry();
    const bool onOwner =
        m_placement == Placement::CentreOnOwner && owner && owner->isVisible() && !owner->isMinimized();
    const QRect around = onOwner ? owner->frameGeometry() : area;
    const QRect frame = frameGeometry();
    int left = around.left() + (around.width() - frame.width()) / 2;
    int top = around.top() + (around.height() - frame.height()) / 2;
    // inside the work area, the top-left corner first when the window is larger
    left = std::max(area.left(), std::min(left, area.left() + area.width() - frame.width()));
    top = std::max(area.top(), std::min(top, area.top() + area.height() - frame.height()));
    move(left, top);
}

CDialog::~CDialog()
{
    g_modalStack.erase(std::remove(g_modalStack.begin(), g_modalStack.end(), this), g_modalStack.end());
    DestroyWindow();
}

int CDialog::DoModal()
{
    if (m_running || GetSafeHwnd() == 0)
        return -1;
    DropQueuedAndTimers(); // nothing addressed to an earlier run or between runs
    m_running = true;
    m_ended = false;
    m_result = 0;
    if (g_programEnding) {
        OnProgramEnd();
        if (!m_ended)
            EndDialog(IDCANCEL);
        return FinishRun();
    }
    g_modalStack.push_back(this);
    OnInitDialog();
    if (!m_ended) {
        if (m_showFlag) {
            setWindowModality(Qt::ApplicationModal);
            ApplyPlacement();
            show();
        }
        QEventLoop loop;
        m_loop = &loop;
        loop.exec(QEventLoop::DialogExec);
        m_loop = nullptr;
        // A stray QCoreApplication::exit() makes every later exec() return at once: keep serving.
        while (!m_ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    g_modalStack.erase(std::remove(g_modalStack.begin(), g_modalStack.end(), this), g_modalStack.end());
    if (isVisible())
        QDialog::setVisible(false);
    return FinishRun();
}

int CDialog::FinishRun()
{
    DropQueuedAndTimers();
    OnRunEnd();
    m_running = false;
    return m_result;
}

void CDialog::EndDialog(int result)
{
    if (!m_running)
        return;
    m_result = result;
    m_ended = true;
    if (m_loop)
        m_loop->exit(0);
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

void CDialog::SetShowFlag(int show)
{
    m_showFlag = show ? 1 : 0;
    if (!m_showFlag && isVisible())
        QDialog::setVisible(false);
}

void CDialog::BeginProgramEnd()
{
    if (g_programEnding)
        return;
    g_programEnding = true;
    // A hook may open (and at once end) further runs or delete dialogs: walk a copy, check each.
    std::vector<CDialog*> open = g_modalStack;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        CDialog* dlg = *it;
        if (std::find(g_modalStack.begin(), g_modalStack.end(), dlg) == g_modalStack.end() || dlg->m_ended)
            continue;
        dlg->OnProgramEnd();
        if (!dlg->m_ended)
            dlg->EndDialog(IDCANCEL);
    }
}

bool CDialog::IsProgramEnding()
{
    return g_programEnding;
}

void CDialog::ResetProgramEndForTest()
{
    g_programEnding = false;
}

void CDialog::setVisible(bool visible)
{
    if (visible && !m_showFlag)
        return; // a hidden dialog stays hidden whoever asks
    QDialog::setVisible(visible);
}

void CDialog::done(int result)
{
    EndDialog(result);
}

void CDialog::accept()
{
    OnOK();
}

void CDialog::reject()
{
    OnCancel();
}

BOOL CDialog::OnInitDialog()
{
    return 1;
}

void CDialog::OnOK()
{
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::OnClose()
{
    OnCancel();
}

bool CDialog::PreTranslateKey(const QKeyEvent& /*key*/)
{
    return false;
}

void CDialog::OnProgramEnd()
{
    EndDialog(IDCANCEL);
}

void CDialog::OnRunEnd() {}

LRESULT CDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CLOSE) {
        OnClose();
        return 0;
    }
    if (msg == WM_COMMAND) {
        const UINT id = static_cast<UINT>(wParam & 0xFFFF);
        if (id == IDOK) {
            OnOK();
            return 0;
        }
        if (id == IDCANCEL) {
            OnCancel();
            return 0;
        }
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

bool CDialog::HandleKey(QKeyEvent* event)
{
    if (PreTranslateKey(*event))
        return true;
    const int key = event->key();
    if (key == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        OnClose();
        return true;
    }
    if (key == Qt::Key_Escape) {
        OnCancel();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        QWidget* focus = QApplication::focusWidget();
        if (qobject_cast<QPushButton*>(focus) && isAncestorOf(focus))
            return false; // the focused button takes its Enter
        OnOK();
        return true;
    }
    return false;
}

void CDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog's own Esc -> reject and Enter -> default button stay off.
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDialog::closeEvent(QCloseEvent* event)
{
    event->ignore(); // only EndDialog ends a run
    if (m_running && !m_ended)
        OnClose();
}
