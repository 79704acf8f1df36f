// Static text with a transparent background and its own font, drawn over a dialog's picture.
// Stands in for a CStatic that answers WM_CTLCOLOR with a null brush and a transparent mode.
#pragma once

#include <QColor>
#include <QLabel>

#include <string>

class CQXStatic : public QLabel
{
    Q_OBJECT

public:
    explicit CQXStatic(QWidget* parent = nullptr);
    ~CQXStatic() override;

    // The static's font: pixel height, weight 600 when bold, underlined when asked; replaces the
    // previous font and redraws.
    void SetFontSize(int height, bool bold, bool underline);
    // Text colour (black unless set).
    void SetTextColor(const QColor& color);
    QColor TextColor() const { return m_textColor; }
    // CP949 text, shown as plain text (line breaks kept); the parent's area under the static,
    // one pixel larger on every side, is redrawn so no trace of the old text stays.
    void SetText(const std::string& cp949);
    void SetAlignment(Qt::Alignment alignment) { setAlignment(alignment); }

private:
    QColor m_textColor{0, 0, 0};
};
