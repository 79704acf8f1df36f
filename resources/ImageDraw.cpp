#include "resources/ImageDraw.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qx::res {

namespace {

const QColor kBrandBlue(9, 122, 192);

QPainterPath RoundedPath(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The program's mark: a payment card with a stripe and a chip, in the given rectangle.
void DrawCardMark(QPainter& p, const QRectF& r, const QColor& card, const QColor& stripe, const QColor& chip)
{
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

void DrawPanel(QPainter& p, int w, int h)
{
    const QRectF outer(0.5, 0.5, w - 1.0, h - 1.0);
    const QPainterPath shape = RoundedPath(outer, 6);
    const int band = PanelBandHeight(h);
    const int footer = PanelFooterTop(h);

    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(shape);

    p.save();
    p.setClipPath(shape);
    QLinearGradient bandFill(0, 0, 0, band);
    bandFill.setColorAt(0, QColor(31, 146, 214));
    bandFill.setColorAt(1, kBrandBlue);
    p.fillRect(QRectF(0, 0, w, band), bandFill);
    p.fillRect(QRectF(0, band - 1, w, 1), QColor(6, 98, 156));
    p.fillRect(QRectF(0, footer, w, h - footer), QColor(243, 245, 248));
    p.fillRect(QRectF(0, footer, w, 1), QColor(222, 228, 235));
    p.restore();

    // the mark on the left of the band
    const qreal markH = band * 0.36;
    const qreal markW = markH * 1.5;
    const qreal left = band * 0.42;
    DrawCardMark(p, QRectF(left, (band - markH) / 2.0, markW, markH), QColor(255, 255, 255, 235), kBrandBlue,
                 QColor(250, 196, 60));

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(170, 182, 194), 1));
    p.drawPath(shape);
}

void DrawButton(QPainter& p, int w, int h, const QColor& base, bool pressed)
{
    const QRectF outer(0.5, 0.5, w - 1.0, h - 1.0);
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
    const qreal s = std::min(w, h);
    if (pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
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
    p.setPen(QPen(colour.darker(120), std::max<qreal>(1.0, s / 40.0)));
    p.setBrush(fill);
    const qreal inset = std::max<qreal>(1.0, s / 40.0);
    p.drawEllipse(QRectF(inset, inset, s - 2 * inset, s - 2 * inset));
}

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
        p.drawEllipse(QPointF(c, s * 0.29), s * 0.075, s * 0.075);
        p.drawRoundedRect(QRectF(c - s * 0.065, s * 0.42, s * 0.13, s * 0.34), s * 0.03, s * 0.03);
        break;
    case Look::QuestionIcon: {
        DrawIconDisc(p, s, QColor(238, 156, 22));
        const qreal r = s * 0.15;
        QPainterPath mark;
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
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0), w * 0.2, h * 0.2);
    DrawCardMark(p, QRectF(w * 0.16, h * 0.27, w * 0.68, h * 0.46), Qt::white, QColor(20, 60, 100),
                 QColor(250, 196, 60));
}

} // namespace

QImage DrawImage(const ImageSpec& spec)
{
    QImage image(spec.width, spec.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (spec.look) {
    case Look::Panel:
        DrawPanel(p, spec.width, spec.height);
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
    }
    p.end();
    return image;
}

QByteArray EncodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(9);
    // the default resolution comes from the screen when there is one: pin it to 96 dpi
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    out.setDotsPerMeterX(3780);
    out.setDotsPerMeterY(3780);
    writer.write(out);
    return bytes;
}

} // namespace qx::res
