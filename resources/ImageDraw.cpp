/*
 * Turns one image-table row into pixels and then into PNG bytes. DrawImage makes a transparent
 * image, starts an antialiased painter on it and hands it, by the row's look, to a drawing helper.
 * The panel helpers take their band and footer heights from the table's shared proportion
 * functions, so dialogs can place controls on the same lines. The payment-means pictures are drawn
 * in a 250-unit design space that the painter scales to the row's size. EncodePng is the second
 * step, and the generator calls it after DrawImage for each row.
 */
#include "resources/ImageDraw.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qx::res {

namespace {

// The brand colour is used by the title band's lower end, the primary buttons, the info icon, the
// mark's stripe, and the end of every card face gradient.
const QColor kBrandBlue(9, 122, 192);

// Used to fill the panel and also as a clip path, so the title band and the card shine keep the
// same rounded corners as the shape under them.
QPainterPath RoundedPath(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The program's mark: a payment card with a stripe and a chip, in the given rectangle.
void DrawCardMark(QPainter& p, const QRectF& r, const QColor& card, const QColor& stripe, const QColor& chip)
{
    // All parts scale with the rectangle. The corner radius is 14% of the height, the stripe runs
    // from 22% to 42% of the height, and the chip covers 12% to 36% of the width and 56% to 82% of
    // the height.
    const qreal radius = r.height() * 0.14;
    p.setPen(Qt::NoPen);
    p.setBrush(card);
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(stripe);
    p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.22, r.width(), r.height() * 0.2));
    p.setBrush(chip);
    p.drawRoundedRect(
        QRectF(r.left() + r.width() * 0.12, r.top() + r.height() * 0.56, r.width() * 0.24, r.height() * 0.26),
        radius * 0.5, radius * 0.5);
}

// The panel under a title band of `band` pixels; withFooter adds the strip under the buttons of
// the message box.
void DrawPanel(QPainter& p, int w, int h, bool withFooter, int band)
{
    // The half-pixel inset puts the 1-pixel outline drawn last on pixel centres, so it stays one
    // sharp pixel wide instead of blurring over two.
    const QRectF outer(0.5, 0.5, w - 1.0, h - 1.0);
    const QPainterPath shape = RoundedPath(outer, 6);
    // Example: for h = 208 the footer starts at 208 - 208*28/100 = 150, so its strip fills rows
    // 150 to 207.
    const int footer = PanelFooterTop(h);

    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(shape);

    // Clipping to the rounded shape keeps the band and footer rectangles from squaring off the
    // corners. The restore drops the clip again before the mark and the outline are drawn.
    p.save();
    p.setClipPath(shape);
    QLinearGradient bandFill(0, 0, 0, band);
    bandFill.setColorAt(0, QColor(31, 146, 214));
    bandFill.setColorAt(1, kBrandBlue);
    p.fillRect(QRectF(0, 0, w, band), bandFill);
    // A darker one-pixel line on the band's last row separates it from the white panel.
    p.fillRect(QRectF(0, band - 1, w, 1), QColor(6, 98, 156));
    if (withFooter) {
        p.fillRect(QRectF(0, footer, w, h - footer), QColor(243, 245, 248));
        p.fillRect(QRectF(0, footer, w, 1), QColor(222, 228, 235));
    }
    p.restore();

    // the mark on the left of the band
    const qreal markH = band * 0.36;
    const qreal markW = markH * 1.5;
    const qreal left = band * 0.42;
    DrawCardMark(p, QRectF(left, (band - markH) / 2.0, markW, markH), QColor(255, 255, 255, 235), kBrandBlue,
                 QColor(250, 196, 60));

    // The outline is stroked last, so the band and the footer never cover the border.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(170, 182, 194), 1));
    p.drawPath(shape);
}

// A pressed face is darkened and its gradient is turned around (light at the bottom), so it reads
// as sunk rather than raised. The border always uses a darker shade of the current face.
void DrawButton(QPainter& p, int w, int h, const QColor& base, bool pressed)
{
    const QRectF outer(0.5, 0.5, w - 1.0, h - 1.0);
    // Example: a 32-pixel-high button gets corners of radius 5.12. The highlight line stops one
    // radius from each side, so it stays inside the rounded ends.
    const qreal radius = h * 0.16;
    const QColor face = pressed ? base.darker(128) : base;
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, pressed ? face : face.lighter(114));
    fill.setColorAt(1, pressed ? face.lighter(106) : face);
    p.setPen(QPen(face.darker(125), 1));
    p.setBrush(fill);
    p.drawRoundedRect(outer, radius, radius);
    if (pressed) {
        // an inner shade along the top edge: the face looks pushed in
        p.setPen(QPen(QColor(0, 0, 0, 60), 1));
        p.drawLine(QPointF(radius, 2.0), QPointF(w - radius, 2.0));
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.drawLine(QPointF(radius, 1.5), QPointF(w - radius, 1.5));
    }
}

void DrawClose(QPainter& p, int w, int h, bool pressed)
{
    // Using the shorter side keeps the cross square in an uneven rectangle. For 16 x 16, the pen
    // is 1.44 wide and the strokes run from 4.8 to 11.2 on both axes.
    const qreal s = std::min(w, h);
    if (pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
        // Only the pressed state gets the faint white disc behind the cross.
        p.drawEllipse(QRectF(1, 1, w - 2.0, h - 2.0));
    }
    p.setPen(QPen(pressed ? QColor(214, 232, 246) : QColor(255, 255, 255), s * 0.09, Qt::SolidLine, Qt::RoundCap));
    const qreal m = s * 0.3;
    p.drawLine(QPointF(m, m), QPointF(w - m, h - m));
    p.drawLine(QPointF(w - m, m), QPointF(m, h - m));
}

void DrawIconDisc(QPainter& p, qreal s, const QColor& colour)
{
    QLinearGradient fill(0, 0, 0, s);
    fill.setColorAt(0, colour.lighter(118));
    fill.setColorAt(1, colour);
    // Both the pen width and the inset are s/40, but at least 1 pixel. A 30-pixel icon gets 1 and
    // an 80-pixel icon gets 2. The inset keeps the stroked edge inside the image.
    p.setPen(QPen(colour.darker(120), std::max<qreal>(1.0, s / 40.0)));
    p.setBrush(fill);
    const qreal inset = std::max<qreal>(1.0, s / 40.0);
    p.drawEllipse(QRectF(inset, inset, s - 2 * inset, s - 2 * inset));
}

// size is the shorter side of the row, and the icon is drawn from the top-left corner. DrawImage
// sends only the three icon looks here, so the default branch draws the error cross.
void DrawIcon(QPainter& p, Look look, int size)
{
    const qreal s = size;
    const qreal c = s / 2.0;
    p.setBrush(Qt::white);
    switch (look) {
    case Look::InfoIcon:
        DrawIconDisc(p, s, kBrandBlue);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The dot of the "i" is centred at 29% of the height. The bar runs from 42% to 76%.
        p.drawEllipse(QPointF(c, s * 0.29), s * 0.075, s * 0.075);
        p.drawRoundedRect(QRectF(c - s * 0.065, s * 0.42, s * 0.13, s * 0.34), s * 0.03, s * 0.03);
        break;
    case Look::QuestionIcon: {
        DrawIconDisc(p, s, QColor(238, 156, 22));
        const qreal r = s * 0.15;
        QPainterPath mark;
        // The hook is an arc on a circle of radius 15% centred at 37% of the height. It starts at
        // 160 degrees and sweeps 250 degrees clockwise (a negative sweep in Qt), then drops to 60%
        // of the height above the dot at 76%.
        const QRectF arc(c - r, s * 0.37 - r, 2 * r, 2 * r);
        mark.arcMoveTo(arc, 160);
        mark.arcTo(arc, 160, -250);
        mark.lineTo(c, s * 0.6);
        p.setPen(QPen(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(mark);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(c, s * 0.76), s * 0.065, s * 0.065);
        break;
    }
    default:
        DrawIconDisc(p, s, QColor(204, 38, 52));
        p.setPen(QPen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
        p.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
        break;
    }
}

void DrawProgramIcon(QPainter& p, int w, int h)
{
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, QColor(36, 152, 222));
    fill.setColorAt(1, QColor(6, 98, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The corner radius is 20% of each side, and the card mark fills 16%–84% of the width and
    // 27%–73% of the height.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0), w * 0.2, h * 0.2);
    DrawCardMark(p, QRectF(w * 0.16, h * 0.27, w * 0.68, h * 0.46), Qt::white, QColor(20, 60, 100),
                 QColor(250, 196, 60));
}

// Payment-means pictures: drawn in a 250 x 250 design space (scaled to the row's size), on a
// white disc with a soft shade so the four read as one set on the screens' grey background.
constexpr qreal kMeansSpace = 250.0;
const QColor kSkyBlue(31, 146, 214);
const QColor kSlate(52, 64, 80);
const QColor kChipGold(250, 196, 60);

// The caller has already scaled the painter, so every coordinate here is in design units. Five
// faint discs with radii 112 to 120, each shifted a little lower, pile up into a halo. The halo is
// deepest just past the white disc's radius-110 edge and shows more at the bottom.
void DrawMeansBackdrop(QPainter& p)
{
    p.setPen(Qt::NoPen);
    // the shade: a few wide, faint discs below the disc
    for (int i = 0; i < 5; ++i) {
        p.setBrush(QColor(20, 40, 60, 9));
        const qreal r = 112 + i * 2.0;
        p.drawEllipse(QPointF(125, 129 + i * 0.6), r, r);
    }
    QLinearGradient fill(0, 10, 0, 240);
    fill.setColorAt(0, QColor(255, 255, 255));
    fill.setColorAt(1, QColor(244, 248, 252));
    p.setBrush(fill);
    p.setPen(QPen(QColor(214, 222, 230), 1.5));
    p.drawEllipse(QPointF(125, 125), 110, 110);
}

// A card seen from the front (chip) or the back (stripe), in its rectangle.
void DrawCardFace(QPainter& p, const QRectF& r, bool chipSide, bool portrait)
{
    // The corner radius is 10% of the card's shorter side, so portrait and landscape cards look
    // alike.
    const qreal radius = std::min(r.width(), r.height()) * 0.1;
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, kSkyBlue);
    fill.setColorAt(1, kBrandBlue);
    p.setPen(QPen(QColor(6, 90, 146), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    p.setPen(Qt::NoPen);
    if (chipSide) {
        // a chip with its contact lines and a shine across the card
        const qreal cw = (portrait ? r.width() : r.height()) * 0.36;
        const qreal ch = cw * 0.8;
        const QRectF chip = portrait ? QRectF(r.left() + r.width() * 0.16, r.bottom() - r.height() * 0.42, ch, cw)
                                     : QRectF(r.left() + r.width() * 0.12, r.top() + r.height() * 0.34, cw, ch);
        QLinearGradient gold(chip.topLeft(), chip.bottomRight());
        gold.setColorAt(0, kChipGold.lighter(112));
        gold.setColorAt(1, QColor(222, 160, 40));
        p.setBrush(gold);
        p.setPen(QPen(QColor(190, 134, 30), 1.2));
        p.drawRoundedRect(chip, 3, 3);
        p.setPen(QPen(QColor(190, 134, 30), 1.2));
        const QPointF c = chip.center();
        p.drawLine(QPointF(chip.left(), c.y()), QPointF(chip.right(), c.y()));
        p.drawLine(QPointF(c.x(), chip.top()), QPointF(c.x(), chip.bottom()));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 36));
        QPainterPath shine;
        shine.moveTo(r.left() + r.width() * 0.55, r.top());
        shine.lineTo(r.right(), r.top());
        shine.lineTo(r.right(), r.top() + r.height() * 0.45);
        shine.closeSubpath();
        // The shine triangle reaches the card's square top-right corner, so it is clipped to the
        // rounded card shape.
        p.save();
        p.setClipPath(RoundedPath(r, radius));
        p.drawPath(shine);
        p.restore();
    } else {
        // the stripe near the top edge and a signature panel under it
        p.setBrush(QColor(28, 32, 38));
        // Insetting by 0.75, half the 1.5 outline, keeps the black stripe inside the card's border
        // on both sides.
        p.drawRect(QRectF(r.left() + 0.75, r.top() + r.height() * 0.12, r.width() - 1.5, r.height() * 0.2));
        p.setBrush(QColor(255, 255, 255, 220));
        p.drawRoundedRect(
            QRectF(r.left() + r.width() * 0.1, r.top() + r.height() * 0.44, r.width() * 0.55, r.height() * 0.16), 2, 2);
    }
}

// A slate device body with a soft top light.
void DrawDeviceBody(QPainter& p, const QRectF& r, qreal radius)
{
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(84, 98, 116));
    fill.setColorAt(1, kSlate);
    p.setPen(QPen(QColor(34, 42, 54), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void DrawChevronDown(QPainter& p, const QPointF& tip, qreal half, const QColor& colour)
{
    // The same `half` is used for both dx and dy, so the two arms meet at a right angle pointing
    // down at `tip`.
    p.setPen(QPen(colour, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF pts[] = {QPointF(tip.x() - half, tip.y() - half), tip, QPointF(tip.x() + half, tip.y() - half)};
    p.drawPolyline(pts, 3);
}

// The drawing order sets the layers: backdrop, reader, fingers, card, back of the hand, sleeve,
// thumb, then arrows. Each later part covers the ones before it.
void DrawIcCardInsert(QPainter& p)
{
    DrawMeansBackdrop(p);
    // the reader, with its slot on top
    DrawDeviceBody(p, QRectF(50, 150, 150, 70), 14);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(18, 22, 30));
    p.drawRoundedRect(QRectF(72, 157, 106, 9), 4.5, 4.5);
    p.setBrush(QColor(106, 122, 142));
    p.drawRoundedRect(QRectF(70, 190, 62, 9), 4.5, 4.5);
    p.setBrush(QColor(46, 200, 120));
    p.drawEllipse(QPointF(176, 195), 6, 6);

    // the fingers behind the card, their tips showing past its right edge
    const QColor skin(247, 206, 172);
    const QColor skinLine(214, 160, 122);
    p.setPen(QPen(skinLine, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(skin);
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(140, 78 + i * 15.0, 30 - i * 3.0, 14), 7, 7);

    // the card going down into the slot, chip first
    p.save();
    // The card spans y 58 to 170, but the clip stops at 161.5, the middle of the slot at 157–166.
    // The card's lower part therefore looks as if it is already inside the reader.
    p.setClipRect(QRectF(0, 0, kMeansSpace, 161.5));
    DrawCardFace(p, QRectF(90, 58, 70, 112), true, true);
    p.restore();

    // the back of the hand over the card's upper edge, the thumb in front
    p.setPen(QPen(skinLine, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(skin);
    QPainterPath palm;
    palm.moveTo(120, 20);
    palm.cubicTo(150, 14, 178, 30, 180, 56);
    palm.cubicTo(182, 76, 172, 92, 162, 96);
    palm.lineTo(150, 72);
    palm.cubicTo(134, 66, 118, 56, 112, 40);
    palm.closeSubpath();
    p.drawPath(palm);
    // the sleeve the hand comes out of
    p.setBrush(kSlate);
    p.setPen(QPen(QColor(34, 42, 54), 1.5));
    QPainterPath sleeve;
    sleeve.moveTo(142, 6);
    sleeve.lineTo(196, 24);
    sleeve.lineTo(188, 48);
    sleeve.cubicTo(170, 34, 150, 28, 132, 30);
    sleeve.closeSubpath();
    p.save();
    // The clip is the backdrop's own disc (centre 125,125, radius 110), so the sleeve is cut off
    // at the disc edge instead of crossing into the grey background.
    p.setClipPath([] {
        QPainterPath disc;
        disc.addEllipse(QPointF(125, 125), 110, 110);
        return disc;
    }());
    p.drawPath(sleeve);
    p.restore();
    // the thumb pressed on the card's face
    p.setPen(QPen(skinLine, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(skin);
    QPainterPath thumb;
    thumb.moveTo(118, 42);
    thumb.cubicTo(112, 58, 108, 74, 112, 86);
    thumb.cubicTo(116, 96, 130, 96, 132, 84);
    thumb.cubicTo(134, 72, 138, 60, 146, 52);
    thumb.closeSubpath();
    p.drawPath(thumb);
    p.setPen(QPen(skinLine, 1.5));
    p.setBrush(QColor(255, 232, 214));
    p.drawEllipse(QRectF(114, 72, 12, 14));

    // which way it goes
    DrawChevronDown(p, QPointF(64, 112), 12, kSkyBlue);
    DrawChevronDown(p, QPointF(64, 132), 12, QColor(31, 146, 214, 130));
    DrawChevronDown(p, QPointF(186, 112), 12, kSkyBlue);
    DrawChevronDown(p, QPointF(186, 132), 12, QColor(31, 146, 214, 130));
}

void DrawMsCardSwipe(QPainter& p)
{
    DrawMeansBackdrop(p);
    // the reader's back wall, the card in its channel, then the front wall over the card
    DrawDeviceBody(p, QRectF(34, 140, 182, 30), 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(18, 22, 30));
    p.drawRect(QRectF(40, 150, 170, 8));
    p.save();
    p.setClipRect(QRectF(0, 0, kMeansSpace, 158));
    DrawCardFace(p, QRectF(92, 78, 116, 74), false, false);
    p.restore();
    DrawDeviceBody(p, QRectF(34, 154, 182, 48), 12);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(106, 122, 142));
    p.drawRoundedRect(QRectF(52, 180, 70, 9), 4.5, 4.5);
    p.setBrush(QColor(46, 200, 120));
    p.drawEllipse(QPointF(194, 185), 6, 6);

    // speed lines behind the card and the swipe's direction
    p.setPen(QPen(QColor(31, 146, 214, 150), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(50, 96), QPointF(80, 96));
    p.drawLine(QPointF(40, 114), QPointF(80, 114));
    p.drawLine(QPointF(56, 132), QPointF(80, 132));
    p.setPen(QPen(kSkyBlue, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(84, 52), QPointF(164, 52));
    const QPointF head[] = {QPointF(152, 40), QPointF(166, 52), QPointF(152, 64)};
    p.drawPolyline(head, 3);
}

void DrawPhone(QPainter& p, const QRectF& body, const QRectF& screen, const QColor& top, const QColor& bottom)
{
    p.setPen(QPen(QColor(22, 28, 36), 1.5));
    p.setBrush(QColor(40, 48, 60));
    p.drawRoundedRect(body, 16, 16);
    QLinearGradient glass(screen.topLeft(), screen.bottomLeft());
    glass.setColorAt(0, top);
    glass.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawRoundedRect(screen, 6, 6);
    p.setBrush(QColor(22, 28, 36));
    p.drawRoundedRect(QRectF(body.center().x() - 12, body.top() + 6, 24, 5), 2.5, 2.5);
}

void DrawNfcTap(QPainter& p)
{
    DrawMeansBackdrop(p);
    // the phone, tilted toward the reader
    p.save();
    // The phone's rectangles are centred on the origin, so translating first and then rotating by
    // -14 turns the phone about its own centre. The card on the screen is drawn in the same turned
    // frame, before the restore.
    p.translate(100, 128);
    p.rotate(-14);
    DrawPhone(p, QRectF(-38, -72, 76, 144), QRectF(-31, -58, 62, 118), QColor(92, 178, 236), kBrandBlue);
    // a card on the screen: the phone pays as a card
    DrawCardFace(p, QRectF(-22, -20, 44, 28), true, false);
    p.restore();

    // the contactless waves
    p.setBrush(Qt::NoBrush);
    const QPointF centre(146, 124);
    for (int i = 0; i < 3; ++i) {
        const qreal r = 22 + i * 20.0;
        QColor c = kSkyBlue;
        c.setAlpha(255 - i * 55);
        p.setPen(QPen(c, 9, Qt::SolidLine, Qt::RoundCap));
        // Arc angles are in sixteenths of a degree. Each wave spans -50° to +50° and faces right.
        // The radii are 22, 42 and 62, and the alpha values are 255, 200 and 145.
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
    }
}

// A QR-style symbol: three finder squares, timing lines and fixed pseudo-random modules.
void DrawQrSymbol(QPainter& p, const QRectF& r)
{
    // The grid is 21 x 21 modules. Example: in the 64-unit square each module is about 3.05 units.
    constexpr int n = 21;
    const qreal m = r.width() / n;
    // Returns -1 outside the 7 x 7 square at (fx, fy). ring is the distance to the square's
    // nearest edge, so 1 is the light ring (0) and every other ring is dark (1).
    auto finder = [](int x, int y, int fx, int fy) {
        const int dx = x - fx, dy = y - fy;
        if (dx < 0 || dy < 0 || dx > 6 || dy > 6)
            return -1;
        const int ring = std::min(std::min(dx, dy), std::min(6 - dx, 6 - dy));
        return ring == 1 ? 0 : 1;
    };
    // The 8 x 8 corner zones include the one-module border next to each finder. Cells there that
    // are outside the finder stay light.
    auto inFinderZone = [](int x, int y) {
        return (x <= 7 && y <= 7) || (x >= n - 8 && y <= 7) || (x <= 7 && y >= n - 8);
    };
    // A fixed start value means every run draws the same modules.
    unsigned seed = 0x2545F491u;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(22, 28, 36));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // The seed advances once for every cell, including cells the finders decide, so each
            // free cell's value depends only on its position. Unsigned wrap-around is well
            // defined.
            seed = seed * 1103515245u + 12345u;
            bool dark;
            int f = finder(x, y, 0, 0);
            if (f < 0)
                f = finder(x, y, n - 7, 0);
            if (f < 0)
                f = finder(x, y, 0, n - 7);
            if (f >= 0)
                dark = f == 1;
            else if (inFinderZone(x, y))
                dark = false;
            else if (x == 6 || y == 6)
                dark = (x + y) % 2 == 0;
            else
                dark = ((seed >> 16) & 3) < 2;
            if (dark)
                p.drawRect(QRectF(r.left() + x * m, r.top() + y * m, m + 0.05, m + 0.05));
        }
    }
}

void DrawQrShow(QPainter& p)
{
    DrawMeansBackdrop(p);
    DrawPhone(p, QRectF(76, 34, 98, 182), QRectF(84, 48, 82, 158), Qt::white, QColor(236, 242, 248));
    DrawQrSymbol(p, QRectF(93, 64, 64, 64));
    // a barcode under the symbol
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(22, 28, 36));
    // The bar widths are in steps of 1.5 units, alternating dark and light and starting dark. The
    // widths add up to 32 steps, so the code runs from x 95 to 143, and the last dark bar ends at
    // 140.
    const int bars[] = {2, 1, 1, 3, 1, 2, 1, 1, 2, 3, 1, 1, 2, 1, 3, 1, 1, 2, 1, 2};
    qreal x = 95;
    bool dark = true;
    for (int w : bars) {
        if (dark)
            p.drawRect(QRectF(x, 146, w * 1.5, 34));
        x += w * 1.5;
        dark = !dark;
    }
    // the scanner's corner marks around the phone and its beam across the symbol
    p.setPen(QPen(kSkyBlue, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The marks frame a box from 58 to 192 across and 50 to 200 down, with 22-unit arms.
    // Horizontally they sit outside the phone body, which runs from 76 to 174.
    const qreal l = 58, t = 50, rr = 192, b = 200, arm = 22;
    const QPointF corners[][3] = {
        {{l, t + arm}, {l, t}, {l + arm, t}},
        {{rr - arm, t}, {rr, t}, {rr, t + arm}},
        {{l, b - arm}, {l, b}, {l + arm, b}},
        {{rr - arm, b}, {rr, b}, {rr, b - arm}},
    };
    for (const auto& c : corners)
        p.drawPolyline(c, 3);
    p.setPen(QPen(QColor(230, 60, 70, 200), 4, Qt::SolidLine, Qt::RoundCap));
    // The beam crosses the symbol, which spans y 64 to 128, at its middle (112).
    p.drawLine(QPointF(66, 112), QPointF(184, 112));
}

void DrawPaymentMeans(QPainter& p, Look look, int w, int h)
{
    p.save();
    // Example: a 250 x 250 row gives a factor of 1, and a 125 x 125 row gives 0.5. A non-square
    // row would be stretched. The restore drops the scale.
    p.scale(w / kMeansSpace, h / kMeansSpace);
    switch (look) {
    case Look::IcCardInsert:
        DrawIcCardInsert(p);
        break;
    case Look::MsCardSwipe:
        DrawMsCardSwipe(p);
        break;
    case Look::NfcTap:
        DrawNfcTap(p);
        break;
    default:
        DrawQrShow(p);
        break;
    }
    p.restore();
}

} // namespace

QImage DrawImage(const ImageSpec& spec)
{
    QImage image(spec.width, spec.height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are not set, so it is cleared first. Looks that do not cover their
    // whole rectangle stay transparent there.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (spec.look) {
    case Look::Panel:
        // The two band rules differ. Example: the 300 x 208 panel gets a 35-pixel band, while the
        // 300 x 316 signature panel gets 31.
        DrawPanel(p, spec.width, spec.height, true, PanelBandHeight(spec.height));
        break;
    case Look::BandPanel:
        DrawPanel(p, spec.width, spec.height, false, PanelBandHeight(spec.height));
        break;
    case Look::SignPanel:
        DrawPanel(p, spec.width, spec.height, false, SignPanelBandHeight(spec.height));
        break;
    case Look::PrimaryButton:
        DrawButton(p, spec.width, spec.height, kBrandBlue, spec.pressed);
        break;
    case Look::SecondaryButton:
        DrawButton(p, spec.width, spec.height, QColor(132, 140, 149), spec.pressed);
        break;
    case Look::CloseButton:
        DrawClose(p, spec.width, spec.height, spec.pressed);
        break;
    case Look::InfoIcon:
    case Look::QuestionIcon:
    case Look::ErrorIcon:
        DrawIcon(p, spec.look, std::min(spec.width, spec.height));
        break;
    case Look::ProgramIcon:
        DrawProgramIcon(p, spec.width, spec.height);
        break;
    case Look::IcCardInsert:
    case Look::MsCardSwipe:
    case Look::NfcTap:
    case Look::QrShow:
        DrawPaymentMeans(p, spec.look, spec.width, spec.height);
        break;
    }
    // The painter is ended before the image is returned, so all of its drawing has been applied.
    p.end();
    return image;
}

QByteArray EncodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The PNG is written to memory through a buffer over the returned byte array.
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // The compression level is fixed, so the PNG bytes depend only on the pixels.
    writer.setCompression(9);
    // the default resolution comes from the screen when there is one: pin it to 96 dpi
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    out.setDotsPerMeterX(3780);
    out.setDotsPerMeterY(3780);
    writer.write(out);
    return bytes;
}

} // namespace qx::res
