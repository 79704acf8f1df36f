#include "platform/Dialog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>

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
