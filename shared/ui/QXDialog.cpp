#include "shared/ui/QXDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

// Minimal stand-in until the drawn dialog base is complete.
CQXDialog::CQXDialog(QWidget* parent) : CDialog(parent) {}

CQXDialog::~CQXDialog() = default;

BOOL CQXDialog::LoadPngBackground(int)
{
    return 0;
}

QImage CQXDialog::ParentAreaOf(const QWidget*) const
{
    return {};
}

bool CQXDialog::PreTranslateKey(const QKeyEvent& key)
{
    if (m_swallowClose && key.key() == Qt::Key_F4 && (key.modifiers() & Qt::AltModifier))
        return true;
    return CDialog::PreTranslateKey(key);
}

void CQXDialog::closeEvent(QCloseEvent* event)
{
    if (m_swallowClose) {
        event->ignore();
        return;
    }
    CDialog::closeEvent(event);
}

void CQXDialog::paintEvent(QPaintEvent* event)
{
    CDialog::paintEvent(event);
}

void CQXDialog::resizeEvent(QResizeEvent* event)
{
    CDialog::resizeEvent(event);
}
