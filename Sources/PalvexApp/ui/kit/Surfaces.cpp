#include "Surfaces.h"

#include "KitRules.h"

#include <QCache>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace Surfaces {
namespace {

// Three box blurs approximate a gaussian; done once per size and kept.
void boxBlurAlpha(QImage &img, int radius)
{
    if (radius < 1)
        return;
    const int w = img.width();
    const int h = img.height();
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar *row = img.scanLine(y);
            for (int x = 0; x < w; ++x)
                line[x] = row[x];
            int sum = 0;
            for (int x = -radius; x <= radius; ++x)
                sum += line[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                row[x] = uchar(sum / (2 * radius + 1));
                sum += line[std::clamp(x + radius + 1, 0, w - 1)] - line[std::clamp(x - radius, 0, w - 1)];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                line[y] = img.scanLine(y)[x];
            int sum = 0;
            for (int y = -radius; y <= radius; ++y)
                sum += line[std::clamp(y, 0, h - 1)];
            for (int y = 0; y < h; ++y) {
                img.scanLine(y)[x] = uchar(sum / (2 * radius + 1));
                sum += line[std::clamp(y + radius + 1, 0, h - 1)] - line[std::clamp(y - radius, 0, h - 1)];
            }
        }
    }
}

QPainterPath rounded(const QRectF &r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

Shadow cardShadow(DS::Scheme scheme)
{
    return scheme == DS::Scheme::dark ? Shadow{0.28, 8} : Shadow{0.045, 6};
}

namespace {

// The shadow of a rounded rectangle `size` large (margins of `blur` included), black with the
// blurred shape as alpha, kept for the next paint.
const QImage &shadowImage(QSize size, qreal radius, int blur)
{
    static QCache<QString, QImage> cache(64);
    const QString key = QStringLiteral("%1x%2/%3/%4").arg(size.width()).arg(size.height()).arg(radius).arg(blur);
    if (const QImage *hit = cache.object(key))
        return *hit;
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.fillPath(rounded(QRectF(blur, blur, size.width() - 2 * blur, size.height() - 2 * blur), radius), Qt::black);
    }
    boxBlurAlpha(mask, std::max(1, blur / 2));
    auto *tinted = new QImage(size, QImage::Format_ARGB32_Premultiplied);
    tinted->fill(Qt::black);
    {
        QPainter tp(tinted);
        tp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tp.drawImage(0, 0, mask);
    }
    cache.insert(key, tinted);
    return *tinted;
}

} // namespace

namespace {

// A shadow larger than its corners, as four strips built once per size from the nine pieces: the
// pieces' middle row and column repeated pixel for pixel, which is what stretching them draws.
// The strips are drawn unstretched (stretching one pixel over a long card cost tens of
// instructions a pixel at every paint).
struct ShadowFrame {
    QImage top; // the whole width, corners included
    QImage bottom;
    QImage left; // between the corners
    QImage right;
};

// Null when the strips are more than the cache may hold: the caller stretches the pieces then.
const ShadowFrame *shadowFrame(QSize size, qreal radius, int blur, int corner)
{
    // Bounded by the strips' bytes (in KiB): a long card's frame is a few hundred.
    static QCache<QString, ShadowFrame> cache(4096);
    const QString key = QStringLiteral("%1x%2/%3/%4").arg(size.width()).arg(size.height()).arg(radius).arg(blur);
    if (const ShadowFrame *hit = cache.object(key))
        return hit;
    const int side = 2 * corner + 1;
    const QImage &piece = shadowImage(QSize(side, side), radius, blur);
    const int w = size.width();
    const int h = size.height();
    const auto across = [&](int firstRow) {
        QImage strip(w, corner, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < corner; ++y) {
            const auto *from = reinterpret_cast<const QRgb *>(piece.constScanLine(firstRow + y));
            auto *to = reinterpret_cast<QRgb *>(strip.scanLine(y));
            std::copy(from, from + corner, to);
            std::fill(to + corner, to + w - corner, from[corner]);
            std::copy(from + corner + 1, from + side, to + w - corner);
        }
        return strip;
    };
    const auto down = [&](int firstColumn) {
        QImage strip(corner, h - 2 * corner, QImage::Format_ARGB32_Premultiplied);
        const QRgb *from = reinterpret_cast<const QRgb *>(piece.constScanLine(corner)) + firstColumn;
        for (int y = 0; y < strip.height(); ++y)
            std::copy(from, from + corner, reinterpret_cast<QRgb *>(strip.scanLine(y)));
        return strip;
    };
    auto *frame = new ShadowFrame { across(0), across(corner + 1), down(0), down(corner + 1) };
    const qsizetype bytes = frame->top.sizeInBytes() + frame->bottom.sizeInBytes() + frame->left.sizeInBytes()
        + frame->right.sizeInBytes();
    // A frame costlier than the whole cache is not kept (the cache deletes it at once).
    return cache.insert(key, frame, int(bytes / 1024) + 1) ? cache.object(key) : nullptr;
}

// Whether the strips draw the very pixels the stretched pieces do at `target`: Qt's stretched and
// plain image paths round alike only where nothing clips them (a clip edge across a stretched
// piece loses a row on the stretched path) and at whole-pixel offsets.
bool stripsDrawAlike(QPainter &p, const QRectF &target)
{
    if (p.hasClipping())
        return false;
    const QTransform device = p.deviceTransform();
    if (device.type() > QTransform::TxTranslate || device.dx() != std::round(device.dx())
        || device.dy() != std::round(device.dy()))
        return false;
    const QPaintEngine *engine = p.paintEngine();
    if (!engine)
        return false;
    const QRegion system = engine->systemClip();
    return system.isEmpty()
        || (system.rectCount() == 1 && system.boundingRect().contains(device.mapRect(target).toAlignedRect()));
}

} // namespace

void paintShadow(QPainter &p, const QRectF &shape, qreal radius, const Shadow &shadow, bool hollow)
{
    const int blur = int(std::ceil(shadow.blur));
    const QSize size(int(std::ceil(shape.width())) + 2 * blur, int(std::ceil(shape.height())) + 2 * blur);
    if (size.isEmpty() || shape.width() <= 0 || shape.height() <= 0)
        return;
    const QRectF target(shape.left() - blur, shape.top() - blur + 1, size.width(), size.height());
    p.save();
    p.setOpacity(p.opacity() * shadow.opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Past the corners the blur is the same all along an edge: a shape larger than its corners
    // draws a small shadow in nine pieces, its middle row and column stretched. (A whole
    // picture of a long card, 15,000 points tall, was made and blurred at every paint.)
    const int corner = int(std::ceil(radius)) + 2 * blur + 1;
    const int side = 2 * corner + 1;
    if (size.width() <= side || size.height() <= side) {
        p.drawImage(target.topLeft(), shadowImage(size, radius, blur));
        p.restore();
        return;
    }
    const QImage &piece = shadowImage(QSize(side, side), radius, blur);
    const double xs[] = {0, double(corner), double(corner + 1), double(side)};
    const double ys[] = {0, double(corner), double(corner + 1), double(side)};
    const double xd[] = {target.left(), target.left() + corner, target.right() - corner, target.right()};
    const double yd[] = {target.top(), target.top() + corner, target.bottom() - corner, target.bottom()};
    const QRectF clip = p.hasClipping() ? p.clipBoundingRect() : QRectF();
    const bool strips = stripsDrawAlike(p, target);
    const ShadowFrame *frame = strips ? shadowFrame(size, radius, blur, corner) : nullptr;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const QRectF to(QPointF(xd[column], yd[row]), QPointF(xd[column + 1], yd[row + 1]));
            if (!clip.isEmpty() && !clip.intersects(to))
                continue;
            // The middle lies inside the shape by more than its radius.
            if (hollow && row == 1 && column == 1)
                continue;
            if (frame && row != 1 && column == 0) {
                // The top or bottom strip, for the row's three pieces.
                p.drawImage(QPointF(xd[0], yd[row]), row == 0 ? frame->top : frame->bottom);
                column = 2;
                continue;
            }
            if (frame && row == 1 && column != 1) {
                p.drawImage(QPointF(xd[column], yd[1]), column == 0 ? frame->left : frame->right);
                continue;
            }
            p.drawImage(to, piece, QRectF(QPointF(xs[column], ys[row]), QPointF(xs[column + 1], ys[row + 1])));
        }
    p.restore();
}

void paintCard(QPainter &p, const QRectF &card, qreal radius, bool highlighted, DS::Scheme scheme)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor surface = DS::color(DS::ColorToken::surface, scheme);
    paintShadow(p, card, radius, cardShadow(scheme), surface.alpha() == 255 && p.opacity() >= 1);
    p.fillPath(rounded(card, radius), surface);
    // Borders lie inside the edge.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DS::color(DS::ColorToken::hairline, scheme), 0.5));
    p.drawPath(rounded(card.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25));
    if (highlighted) {
        QColor accent = DS::color(DS::ColorToken::accent, scheme);
        accent.setAlphaF(0.7f);
        p.setPen(QPen(accent, 1.5));
        p.drawPath(rounded(card.adjusted(0.75, 0.75, -0.75, -0.75), radius - 0.75));
    }
    p.restore();
}

void paintAlert(QPainter &p, const QRectF &r, const QColor &tone, DS::Scheme scheme)
{
    constexpr qreal radius = 16;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = rounded(r, radius);
    p.setClipPath(shape);
    p.fillPath(shape, DS::color(DS::ColorToken::surface, scheme));
    QColor wash = tone;
    wash.setAlphaF(0.07f);
    p.fillPath(shape, wash);
    p.fillRect(QRectF(r.left(), r.top(), 3, r.height()), tone); // the clip rounds its left corners
    p.setClipping(false);
    QColor border = tone;
    border.setAlphaF(0.24f);
    p.setPen(QPen(border, 0.75));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(r.adjusted(0.375, 0.375, -0.375, -0.375), radius - 0.375));
    p.restore();
}

} // namespace Surfaces

CardSurface::CardSurface(QWidget *parent) : QWidget(parent)
{
    const int m = Surfaces::shadowMargin;
    setContentsMargins(m, m, m, m);
}

void CardSurface::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    update();
}

void CardSurface::setHighlighted(bool on)
{
    if (on == m_highlighted)
        return;
    m_highlighted = on;
    update();
}

QRectF CardSurface::cardRect() const
{
    const int m = Surfaces::shadowMargin;
    return QRectF(rect()).adjusted(m, m, -m, -m);
}

void CardSurface::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    // A child repainted inside the card (a list's scroll bar, a live label) needs only the
    // surface behind it, not the shadow and the anti-aliased outline of the whole card.
    if (!m_highlighted && KitRules::insideCardFill(cardRect(), m_radius, e->rect())) {
        p.fillRect(e->rect(), DS::color(DS::ColorToken::surface, this));
        return;
    }
    Surfaces::paintCard(p, cardRect(), m_radius, m_highlighted, DS::scheme(this));
}

AlertSurface::AlertSurface(DS::ColorToken tone, QWidget *parent) : QWidget(parent), m_tone(tone) {}

void AlertSurface::setTone(DS::ColorToken tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    update();
}

void AlertSurface::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    Surfaces::paintAlert(p, rect(), DS::color(m_tone, this), DS::scheme(this));
}

FillSurface::FillSurface(DS::ColorToken fill, Shape shape, qreal radius, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_shape(shape), m_radius(radius)
{
}

void FillSurface::setFill(DS::ColorToken fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}

void FillSurface::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = DS::color(m_fill, this);
    const QRectF r = rect();
    switch (m_shape) {
    case Shape::rectangle: p.fillRect(r, c); break;
    case Shape::rounded: p.fillPath(Surfaces::rounded(r, m_radius), c); break;
    case Shape::circle: {
        QPainterPath path;
        const qreal d = std::min(r.width(), r.height());
        path.addEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
        p.fillPath(path, c);
        break;
    }
    case Shape::capsule: p.fillPath(Surfaces::rounded(r, r.height() / 2), c); break;
    }
}
