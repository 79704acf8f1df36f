/*
 * Draws the button entirely by hand. paintEvent fills the face with a colour chosen from the hover
 * flag and the pressed state, and the enter and leave handlers keep that flag current and request
 * a repaint.
 */
#include "shared/ui/MFCButtonEx.h"

#include <QEnterEvent>
#include <QPainter>

CMFCButtonEx::CMFCButtonEx(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

CMFCButtonEx::CMFCButtonEx(const QString& text, QWidget* parent) : CMFCButtonEx(parent)
{
    setText(text);
}

void CMFCButtonEx::SetFaceColors(const QColor& normal, const QColor& hover, const QColor& pressed)
{
    m_normal = normal;
    m_hover = hover;
    m_pressed = pressed;
    update();
}

void CMFCButtonEx::SetTextColors(const QColor& text, const QColor& hotText)
{
    m_text = text;
    m_hotText = hotText;
    update();
}

QColor CMFCButtonEx::CurrentFaceColor() const
{
    // Held down with the pointer moved off, the face shows the normal colour.
    if (isDown() && m_hovered)
        return m_pressed;
    if (m_hovered)
        return m_hover;
    return m_normal;
}

QColor CMFCButtonEx::CurrentTextColor() const
{
    return m_hovered ? m_hotText : m_text;
}

void CMFCButtonEx::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), CurrentFaceColor());
    painter.setPen(CurrentTextColor());
    painter.setFont(font());
    // The base class paint is not called, so no frame or focus rectangle is drawn.
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text());
}

void CMFCButtonEx::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void CMFCButtonEx::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}
