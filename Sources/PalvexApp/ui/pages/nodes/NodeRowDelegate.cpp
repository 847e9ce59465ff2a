/*
 * Paints the node list without a widget per row. A header row gets a symbol, a heading title and
 * the section's count. Each node row paints its own band of one rounded card that spans the whole
 * section, placing that card from PositionRole and SectionSizeRole. Row contents are laid out from
 * the trailing edge inward: chevron, latency badge, kind tag, then title and subtitle in whatever
 * width remains. sizeHint gives fixed heights and adds sectionGap under a section's last row,
 * which leaves room below the card before the next header.
 */
#include "NodeRowDelegate.h"

#include "NodeListModel.h"

#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/KitRules.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;

namespace {

QColor faded(QColor color, double opacity)
{
    // Scales the existing alpha instead of replacing it, so a token that is already translucent
    // keeps its ratio. Example: alpha 0.8 at opacity 0.5 becomes 0.4.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

void glyph(QPainter &p, const QRectF &box, const QString &symbol, int size, const QColor &color, Qt::Alignment align)
{
    // save and restore keep the symbol font and pen from leaking into the caller's later text.
    p.save();
    p.setFont(Symbols::font(size));
    p.setPen(color);
    p.drawText(box, align, Symbols::glyph(symbol));
    p.restore();
}

void paintHeader(QPainter &p, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const QWidget *widget = option.widget;
    const QRect r = option.rect;
    const QFont heading = DS::font(FontToken::heading);
    const QFontMetrics hm(heading);
    // The line sits on the bottom, 8 above the card.
    const QRect line(r.left() + NodeRowDelegate::margin + 4, r.bottom() + 1 - 8 - hm.height(),
                     r.width() - 2 * NodeRowDelegate::margin - 4, hm.height());
    int x = line.left();
    glyph(p, QRectF(x, line.top(), 14, line.height()), index.data(NodeListModel::SymbolRole).toString(), 12,
          DS::color(ColorToken::ink2, widget), Qt::AlignCenter);
    // The 14-pixel symbol box plus an 8-pixel gap before the title.
    x += 14 + 8;
    // A subscription's name may be very long: measured from a bounded part only.
    const QString title = BoundedElide::clip(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                             BoundedElide::reach(line.width()));
    p.setFont(heading);
    p.setPen(DS::color(ColorToken::ink, widget));
    // As the painter measures it (the middle dot comes from another face), with room to spare.
    const int titleWidth = std::min(p.fontMetrics().boundingRect(title).width() + 6, line.right() - x - 60);
    p.drawText(QRect(x, line.top(), titleWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
               BoundedElide::elide(p.fontMetrics(), title, Qt::ElideRight, titleWidth));
    x += titleWidth + 8;
    p.setFont(DS::font(FontToken::caption));
    p.setPen(DS::color(ColorToken::ink3, widget));
    p.drawText(QRect(x, line.top(), line.right() - x, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
               Localization::translate(QString::number(index.data(NodeListModel::CountRole).toInt())));
}

} // namespace

void NodeRowPaint::latencyBadge(QPainter &p, const QRectF &box, std::optional<qint64> latency, bool testing,
                                const QWidget *widget)
{
    // The kit's rule decides the text, tone, opacities and whether a dot is shown, from the
    // latency and the testing state.
    const KitRules::LatencyBadgeLook look = KitRules::latencyBadge(latency, testing);
    p.save();
    // Multiplies with the painter's current opacity, so the badge also fades inside an already
    // faded painter.
    p.setOpacity(p.opacity() * look.opacity);
    const QFont font = DS::font(FontToken::caption);
    p.setFont(font);
    const QString text = Localization::translate(look.text);
    const QColor tone = DS::color(look.tone, widget);
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    p.setPen(faded(tone, look.textOpacity));
    // Right-aligns the text by starting its rect one text width before the box's trailing edge.
    p.drawText(QRectF(box.right() - width, box.top(), width + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    if (look.dot) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tone);
        // A dot of radius 2.5, with its centre 7.5 pixels before the text: a 5-pixel gap plus the
        // radius.
        p.drawEllipse(QPointF(box.right() - width - 5 - 2.5, box.center().y()), 2.5, 2.5);
    }
    p.restore();
}

void NodeRowPaint::iconTile(QPainter &p, const QRectF &tile, const QString &symbol, const QWidget *widget)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The corner radius is 30% of the tile's width, so a 28-pixel tile gets 8.4.
    path.addRoundedRect(tile, 0.3 * tile.width(), 0.3 * tile.width());
    p.fillPath(path, DS::color(ColorToken::wellStrong, widget));
    p.setPen(DS::color(ColorToken::ink2, widget));
    // The glyph size is half the tile plus 2, so a 28-pixel tile gets 16.
    p.setFont(Symbols::font(int(std::lround(0.5 * tile.width())) + 2));
    p.drawText(tile, Qt::AlignCenter, Symbols::glyph(symbol));
    p.restore();
}

QRectF NodeRowDelegate::cardRect(const QRect &row, int position, int sectionSize, int width)
{
    const double left = row.left() + margin;
    // Moves up from this row by its position and spans the whole section. Example: position 2 of 4
    // with the row's top at 500 gives a card from 380 to 620. sectionGap is not included, so the
    // gap stays outside the card.
    return QRectF(left, row.top() - position * rowHeight, width - 2 * margin, sectionSize * rowHeight);
}

void NodeRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The outer save is matched both on the header's early return and at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (index.data(NodeListModel::HeaderRole).toBool()) {
        paintHeader(*p, option, index);
        p->restore();
        return;
    }
    const QWidget *widget = option.widget;
    const QRect r = option.rect;
    const int position = index.data(NodeListModel::PositionRole).toInt();
    const int size = index.data(NodeListModel::SectionSizeRole).toInt();
    // The last row is the one that carries the gap and has no divider below it.
    const bool last = position == size - 1;
    const QRectF card = cardRect(r, position, size, r.width());
    const QRectF row(card.left(), r.top(), card.width(), rowHeight);

    // The section's card, of which this row paints its own band (and the shadow under the last).
    p->save();
    // Every row paints the whole card but is clipped to its own band. The last row's clip takes
    // its full height, gap included, so the shadow under the card shows there.
    p->setClipRect(QRectF(r.left(), r.top(), r.width(), last ? r.height() : rowHeight));
    Surfaces::paintCard(*p, card, 16, false, DS::scheme(widget));
    // The hover wash is clipped to the card's rounded shape, so the first and last rows keep their
    // rounded corners.
    if (option.state & QStyle::State_MouseOver) {
        QPainterPath shape;
        shape.addRoundedRect(card, 16, 16);
        p->setClipPath(shape, Qt::IntersectClip);
        p->fillRect(row, DS::color(ColorToken::well, widget));
    }
    p->restore();
    if (!last) {
        p->setPen(QPen(DS::color(ColorToken::hairline, widget), 1));
        // The half-pixel offset keeps a 1-pixel line on one pixel row. The line starts 60 in: 20
        // of padding, the 28-pixel tile and a 12-pixel gap, so it lines up with the text.
        const double y = row.bottom() - 0.5;
        p->drawLine(QPointF(row.left() + 60, y), QPointF(row.right(), y));
    }

    // Leading to trailing, 12 apart, inside 20 on each side.
    const QRectF inner = row.adjusted(20, 14, -20, -14);
    double x = inner.left();
    // A 28-pixel tile centred vertically in the inner rect.
    NodeRowPaint::iconTile(*p, QRectF(x, inner.center().y() - 14, 28, 28), index.data(NodeListModel::SymbolRole).toString(),
                           widget);
    x += 28 + 12;

    const QFont caption = DS::font(FontToken::caption);
    const double chevronWidth = 10;
    const QRectF chevron(inner.right() - chevronWidth, inner.top(), chevronWidth, inner.height());
    glyph(*p, chevron, u"chevron.right"_s, caption.pixelSize(), DS::color(ColorToken::ink3, widget), Qt::AlignCenter);
    // A 64-pixel badge, 12 pixels before the chevron.
    const QRectF badge(chevron.left() - 12 - 64, inner.top(), 64, inner.height());
    const QVariant latency = index.data(NodeListModel::LatencyRole);
    // A null LatencyRole value becomes nullopt, meaning unknown.
    NodeRowPaint::latencyBadge(*p, badge,
                               latency.isNull() ? std::nullopt : std::optional<qint64>(latency.toLongLong()),
                               index.data(NodeListModel::TestingRole).toBool(), widget);

    // The kind tag at the trailing edge of its slot, on a well capsule.
    const QString kind = index.data(NodeListModel::KindRole).toString();
    const QFontMetricsF km(caption);
    // The clipped kind's width plus 16 of padding, capped at kindSlot (96), so a long tag can
    // never push into the text column.
    const double tagWidth = std::min<double>(
        kindSlot, km.horizontalAdvance(BoundedElide::clip(kind, Qt::ElideRight, BoundedElide::reach(kindSlot))) + 16);
    const QRectF slot(badge.left() - 12 - kindSlot, inner.top(), kindSlot, inner.height());
    // A 22-pixel capsule pinned to the slot's trailing edge, so tags of different widths line up
    // on their right.
    const QRectF tag(slot.right() - tagWidth, inner.center().y() - 11, tagWidth, 22);
    QPainterPath capsule;
    capsule.addRoundedRect(tag, 11, 11);
    p->fillPath(capsule, DS::color(ColorToken::well, widget));
    p->setFont(caption);
    p->setPen(DS::color(ColorToken::ink2, widget));
    // The text is inset 8 pixels on each side and elided to the capsule's width minus that
    // padding.
    p->drawText(tag.adjusted(8, 0, -8, 0), Qt::AlignCenter, BoundedElide::elide(km, kind, Qt::ElideRight, tag.width() - 16));

    // Title over subtitle, 3 apart.
    const double textWidth = slot.left() - 12 - x;
    const QFont titleFont = DS::font(FontToken::labelStrong);
    const QFont subtitleFont = DS::font(FontToken::small);
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF sm(subtitleFont);
    const double height = tm.height() + 3 + sm.height();
    // Centres the two-line block vertically in the inner rect.
    const double top = inner.center().y() - height / 2;
    p->setFont(titleFont);
    p->setPen(DS::color(ColorToken::ink, widget));
    p->drawText(QRectF(x, top, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                BoundedElide::elide(tm, index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    p->setFont(subtitleFont);
    p->setPen(DS::color(ColorToken::ink2, widget));
    p->drawText(QRectF(x, top + tm.height() + 3, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                BoundedElide::elide(sm, index.data(NodeListModel::SubtitleRole).toString(), Qt::ElideMiddle,
                                    textWidth));
    p->restore();
}

QSize NodeRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (index.data(NodeListModel::HeaderRole).toBool())
        return { 200, headerHeight };
    const int position = index.data(NodeListModel::PositionRole).toInt();
    const int size = index.data(NodeListModel::SectionSizeRole).toInt();
    // Only a section's last row adds sectionGap. The card's height counts rowHeight alone, so that
    // extra lies below the card.
    return { 200, position == size - 1 ? rowHeight + sectionGap : rowHeight };
}
