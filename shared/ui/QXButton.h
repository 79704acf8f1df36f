// Owner-drawn button made of PNG images (normal, pressed, hover, disabled) blended over the
// parent's picture, with an optional caption drawn on top. Stands in for an owner-drawn CButton
// that alpha-blends its state bitmaps and tracks the pointer for its hover look.
#pragma once

#include "platform/WinTypes.h"

#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QRect>

class CQXButton : public QPushButton
{
    Q_OBJECT

public:
    // The state images; a state whose image is empty is drawn with the normal image.
    enum ImageSlot { Normal = 0, Pressed = 1, Hover = 2, Disabled = 3 };

    explicit CQXButton(QWidget* parent = nullptr);
    ~CQXButton() override;

    // Loads the PNG resource into one state image and records its size as the button's image size.
    // 1, or 0 when the resource is missing or empty (the slot is then left as it was).
    BOOL LoadPngImage(int resourceId, ImageSlot target);
    int ImageWidth() const { return m_imageWidth; }
    int ImageHeight() const { return m_imageHeight; }

    // Caption drawn over the image (plain text, centred, word-wrapped); an empty rectangle means the
    // whole button.
    void SetCaption(const QString& caption);
    QString Caption() const { return m_caption; }
    void SetCaptionRect(const QRect& rect);
    void SetTextColor(const QColor& color);
    void SetPressedTextColor(const QColor& color);
    QColor TextColor() const { return m_textColor; }
    QColor PressedTextColor() const { return m_pressedTextColor; }
    // The caption's font (the button's own).
    void SetFontSize(int pixelHeight, bool bold);

    // 1 (the default): the pointer is the hand while over the button.
    void SetHandCursor(int hand);
    int HandCursor() const { return m_handCursor; }
    bool IsHover() const { return m_hover; }

    // Which image the present state draws (after the fall-back to the normal image), and its colour
    // of text; for tests and for owners that mirror the look.
    ImageSlot CurrentImage() const;
    QColor CurrentTextColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The parent's pixels under the button: from a drawn dialog's background, else a snapshot of
    // the parent taken once at the first paint.
    QImage BackgroundUnder();

    QImage m_images[4];
    QImage m_snapshot;
    bool m_takingSnapshot = false;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    bool m_hover = false;
    QString m_caption;
    QRect m_captionRect;
    QColor m_textColor{255, 255, 255};
    QColor m_pressedTextColor{255, 255, 255};
    int m_handCursor = 1;
};
