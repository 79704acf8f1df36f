/*
 * Paints a flat push button by building an off-screen frame from three layers: the parent's pixels
 * under the button, the image for the present state, and an optional caption. The finished frame
 * is then copied to the widget. The setters store a value and request a repaint. Enter and leave
 * keep the hover flag, and an enable change forces a repaint. The background comes from
 * CQXDialog::ParentAreaOf when the parent is such a dialog with a background. Otherwise it is a
 * one-time grab of the parent, during which paintEvent draws nothing.
 */
#include "shared/ui/QXButton.h"

#include "shared/ui/QXDialog.h"
#include "shared/ui/Resources.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>

CQXButton::CQXButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    // Not auto-default, so focusing this button inside a dialog does not make Enter press it.
    setAutoDefault(false);
    // Hover attribute and mouse tracking make the widget receive the enter and leave events that
    // drive m_hover.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

CQXButton::~CQXButton() = default;

BOOL CQXButton::LoadPngImage(int resourceId, ImageSlot target)
{
    // An out-of-range slot, such as a cast 4, returns 0 before indexing, so m_images[target] stays
    // within its four entries.
    if (target < Normal || target > Disabled)
        return 0;
    QImage image = qx::ui::LoadPngResource(resourceId);
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return 0;
    // The recorded size is that of the last image loaded into any slot, and paintEvent stretches
    // every state image to it.
    m_imageWidth = image.width();
    m_imageHeight = image.height();
    m_images[target] = std::move(image);
    update();
    return 1;
}

void CQXButton::SetCaption(const QString& caption)
{
    m_caption = caption;
    setAccessibleName(caption);
    update();
}

void CQXButton::SetCaptionRect(const QRect& rect)
{
    m_captionRect = rect;
    update();
}

void CQXButton::SetTextColor(const QColor& color)
{
    m_textColor = color;
    update();
}

void CQXButton::SetPressedTextColor(const QColor& color)
{
    m_pressedTextColor = color;
    update();
}

void CQXButton::SetFontSize(int pixelHeight, bool bold)
{
    setFont(qx::ui::DialogFont(pixelHeight, bold));
    update();
}

void CQXButton::SetHandCursor(int hand)
{
    m_handCursor = hand ? 1 : 0;
    if (m_handCursor)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

CQXButton::ImageSlot CQXButton::CurrentImage() const
{
    ImageSlot slot = Normal;
    if (!isEnabled())
        slot = Disabled;
    else if (isDown())
        slot = Pressed;
    else if (m_hover)
        slot = Hover;
    // Falls back per state: hovering with no Hover image gives Normal, and so does a disabled
    // button without a Disabled image.
    return m_images[slot].isNull() ? Normal : slot;
}

QColor CQXButton::CurrentTextColor() const
{
    // A disabled button keeps the normal colour even while isDown() is true.
    return isEnabled() && isDown() ? m_pressedTextColor : m_textColor;
}

QImage CQXButton::BackgroundUnder()
{
    if (auto* dialog = qobject_cast<CQXDialog*>(parentWidget())) {
        QImage area = dialog->ParentAreaOf(this);
        if (!area.isNull())
            return area;
    }
    // The snapshot is taken once and nothing here clears it, so later changes in the parent under
    // the button are not picked up.
    if (m_snapshot.isNull() && parentWidget() && !m_takingSnapshot) {
        // The parent renders itself and its other children here; this button draws nothing
        // meanwhile, so the snapshot holds what lies under it.
        m_takingSnapshot = true;
        m_snapshot = parentWidget()->grab(geometry()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        m_takingSnapshot = false;
    }
    return m_snapshot;
}

void CQXButton::paintEvent(QPaintEvent*)
{
    // grab() below re-enters this handler, and returning leaves the button's area empty in the
    // grabbed picture.
    if (m_takingSnapshot)
        return;
    QImage frame(size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    {
        QPainter p(&frame);
        const QImage under = BackgroundUnder();
        if (!under.isNull()) {
            // Source copies the background with its alpha into the transparent frame. SourceOver
            // then lets the state image and text blend over it.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QPoint(0, 0), under);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        const QImage& image = m_images[CurrentImage()];
        if (!image.isNull())
            p.drawImage(QRect(0, 0, m_imageWidth, m_imageHeight), image);
        if (!m_caption.isEmpty()) {
            QRect box = m_captionRect.isEmpty() ? rect() : m_captionRect;
            const int line = QFontMetrics(font()).height();
            // Centres one line vertically. For example, a box 40 high with a 16-pixel line moves
            // its top down 12. Wrapped extra lines run below that line.
            box.setTop(box.top() + (box.height() - line) / 2);
            p.setFont(font());
            p.setPen(CurrentTextColor());
            p.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_caption);
        }
    }
    QPainter out(this);
    out.drawImage(QPoint(0, 0), frame);
}

void CQXButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    // The flag and repaint are set before the base handler runs.
    QPushButton::enterEvent(event);
}

void CQXButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QPushButton::leaveEvent(event);
}

void CQXButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QPushButton::changeEvent(event);
}
