/*
 * Shows plain text with a translucent background over a parent's drawn picture, and keeps its
 * colour in the palette. SetText converts CP949 to a QString and normalises line breaks. It then
 * redraws the parent's area just outside the label so the background under the old text is
 * restored.
 */
#include "shared/ui/QXStatic.h"

#include "platform/Cp949.h"
#include "shared/ui/Resources.h"

#include <QPalette>

CQXStatic::CQXStatic(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // Pushes the default black into the palette.
    SetTextColor(m_textColor);
}

CQXStatic::~CQXStatic() = default;

void CQXStatic::SetFontSize(int height, bool bold, bool underline)
{
    setFont(qx::ui::DialogFont(height, bold, underline));
    update();
}

void CQXStatic::SetTextColor(const QColor& color)
{
    m_textColor = color;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    setPalette(pal);
}

void CQXStatic::SetText(const std::string& cp949)
{
    QString text = qx::Cp949ToQString(cp949);
    // CR LF and lone CR are line breaks on screen
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Runs after the CR LF pass, so "\r\n" gives one break, not two.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setText(text);
    if (QWidget* parent = parentWidget()) {
        const QRect area = geometry().adjusted(-1, -1, 1, 1);
        // Repaints at once when visible, else schedules the update.
        if (parent->isVisible())
            parent->repaint(area);
        else
            parent->update(area);
    }
}
