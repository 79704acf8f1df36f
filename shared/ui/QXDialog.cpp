/*
 * Gives drawn dialogs a cached picture of the whole window, made of the window colour and the PNG
 * background, and paints it. Each child can ask for the slice of that picture under it. At every
 * resize the window is masked to rounded corners. Close requests are blocked while m_swallowClose
 * is set. The cache is rebuilt on demand after a resize or a new background, and ParentAreaOf is
 * what CQXButton uses for its background.
 */
#include "shared/ui/QXDialog.h"

#include "shared/ui/Resources.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>

#include <cmath>

namespace {

// A rectangle with quarter-circle corners of radius r, built row by row so that the shape is exact
// at every size (a polygon from a path leaves stray pixels at small radii).
QRegion RoundedRegion(int w, int h, int r)
{
    if (w <= 0 || h <= 0)
        return {};
    // Clamps the radius to half of each side, for example w=8 and r=5 gives r=4.
    r = std::min({r, w / 2, h / 2});
    // The middle band spans the full width; only the r top rows and r bottom rows are narrowed.
    QRegion region(0, r, w, h - 2 * r);
    for (int row = 0; row < r; ++row) {
        const double dy = r - row - 0.5;
        // Inset of a row from the circle through pixel centres. With r=5, row 0 has dy=4.5 and
        // sqrt(4.75)≈2.18, giving inset 3. Row 4 has dy=0.5 and gives inset 0.
        const int inset = static_cast<int>(std::lround(r - std::sqrt(double(r) * r - dy * dy)));
        region += QRegion(inset, row, w - 2 * inset, 1);
        // Mirror row at the bottom edge.
        region += QRegion(inset, h - 1 - row, w - 2 * inset, 1);
    }
    return region;
}

} // namespace

CQXDialog::CQXDialog(QWidget* parent) : CDialog(parent) {}

CQXDialog::~CQXDialog() = default;

BOOL CQXDialog::LoadPngBackground(int resourceId)
{
    QImage image = qx::ui::LoadPngResource(resourceId);
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return 0;
    m_background = std::move(image);
    // Drops the cached picture so the next Picture() call draws the new background.
    m_picture = QImage();
    update();
    return 1;
}

const QImage& CQXDialog::Picture() const
{
    // Rebuilds on a size mismatch as well, so a picture of the old size is never handed out.
    if (m_picture.isNull() || m_picture.size() != size()) {
        m_picture = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        // Areas the background does not cover show the palette's window colour.
        m_picture.fill(palette().color(backgroundRole()));
        QPainter p(&m_picture);
        p.drawImage(QPoint(-1, -1), m_background);
    }
    return m_picture;
}

QImage CQXDialog::ParentAreaOf(const QWidget* child) const
{
    // An empty image tells CQXButton to fall back to grabbing the parent.
    if (m_background.isNull() || !child || width() <= 0 || height() <= 0)
        return {};
    QImage area(child->size(), QImage::Format_ARGB32_Premultiplied);
    area.fill(Qt::transparent);
    QPainter p(&area);
    // A direct child's geometry is already in this dialog's coordinates. A deeper child is mapped
    // first.
    if (child->parentWidget() == this) {
        m_transparent.PaintParentArea(Picture(), p, child);
    } else {
        // a grandchild: its rectangle in this dialog's coordinates
        const QPoint origin = child->mapTo(this, QPoint(0, 0));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(0, 0), Picture(), QRect(origin, child->size()));
    }
    return area;
}

bool CQXDialog::PreTranslateKey(const QKeyEvent& key)
{
    // Alt+F4 is consumed before the base key handling sees it.
    if (m_swallowClose && key.key() == Qt::Key_F4 && (key.modifiers() & Qt::AltModifier))
        return true;
    return CDialog::PreTranslateKey(key);
}

void CQXDialog::closeEvent(QCloseEvent* event)
{
    if (m_swallowClose) {
        // Ignoring the event keeps the window open.
        event->ignore();
        return;
    }
    CDialog::closeEvent(event);
}

void CQXDialog::paintEvent(QPaintEvent* event)
{
    // Without a background the base class paints as usual.
    if (m_background.isNull()) {
        CDialog::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), Picture());
}

void CQXDialog::resizeEvent(QResizeEvent* event)
{
    CDialog::resizeEvent(event);
    m_picture = QImage();
    // The mask uses the new size from the event, so the corners follow every resize.
    setMask(RoundedRegion(event->size().width(), event->size().height(), kCornerRadius));
}
