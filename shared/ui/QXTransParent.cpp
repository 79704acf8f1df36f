/*
 * Copies a child's rectangle of the parent's picture to the painter's origin, replacing
 * destination pixels, and restores the painter's state afterwards.
 */
#include "shared/ui/QXTransParent.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

int CQXTransParent::PaintParentArea(const QImage& source, QPainter& destination, const QWidget* child) const
{
    if (source.isNull() || !child)
        return 0;
    const QRect area = child->geometry();
    destination.save();
    destination.setCompositionMode(QPainter::CompositionMode_Source);
    destination.drawImage(QPoint(0, 0), source, area);
    destination.restore();
    return 1;
}
