// A flat colour button of the operator dialogs: its face colour follows its state (normal, hover,
// pressed), its text colour is set by the owner; no border, no focus rectangle. Stands in for the
// class library's colour button with the program's state colours on top.
#pragma once

#include <QColor>
#include <QPushButton>

class CMFCButtonEx : public QPushButton
{
    Q_OBJECT

public:
    explicit CMFCButtonEx(QWidget* parent = nullptr);
    CMFCButtonEx(const QString& text, QWidget* parent);

    // The three face colours; the face follows the state from the next paint on.
    void SetFaceColors(const QColor& normal, const QColor& hover, const QColor& pressed);
    // Text colour, and the text colour while the pointer is over the button.
    void SetTextColors(const QColor& text, const QColor& hotText);

    // The colour the face has in the button's present state (pressed and hovered: pressed colour;
    // hovered only: hover colour; else normal).
    QColor CurrentFaceColor() const;
    QColor CurrentTextColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor m_normal{255, 255, 255};
    QColor m_hover{255, 255, 255};
    QColor m_pressed{255, 255, 255};
    QColor m_text{0, 0, 0};
    QColor m_hotText{0, 0, 0};
    bool m_hovered = false;
};
