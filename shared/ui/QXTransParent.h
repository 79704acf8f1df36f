// Copies the part of a parent's picture that lies under a child window, so that a child drawn
// over a background shows the background around its own pixels (stands in for the BitBlt helper
// of transparent child controls).
#pragma once

class QImage;
class QPainter;
class QWidget;

class CQXTransParent
{
public:
    virtual ~CQXTransParent() = default;

    // Copies the child's rectangle, in its parent's client coordinates, of `source` (the parent's
    // picture) to (0, 0) of `destination`. 1, or 0 when there is nothing to copy.
    int PaintParentArea(const QImage& source, QPainter& destination, const QWidget* child) const;
};
