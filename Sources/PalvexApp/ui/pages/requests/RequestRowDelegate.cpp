/*
 * Lays out and paints the request list's rows and group headers, and answers tooltips over a row's
 * parts. layout() computes each part's rect from an item's surface and its connection. paint() and
 * helpEvent() both call layout() on itemSurface(option.rect), so tooltip hit tests use the same
 * rects that were drawn. Headers go through paintHeader(), which RequestListView also calls for
 * its pinned header. Row and header heights are fixed and computed once per process.
 */
#include "RequestRowDelegate.h"

#include "ui/pages/lists/OutboundTag.h"
#include "RequestDestinationIcon.h"
#include "RequestListModel.h"
#include "ui/pages/lists/RequestsRules.h"

#include "engine/ConnectionBytes.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/pages/lists/RequestApplicationHeader.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace {

// Characters of a target its tooltip shows at most.
constexpr qsizetype tipLimit = 4096;

const RequestListModel *listModel(const QModelIndex &index)
{
    return qobject_cast<const RequestListModel *>(index.model());
}

// The small font's line height rounded up to whole pixels, so the second line's rect is never
// shorter than its text.
int secondLineHeight()
{
    return int(std::ceil(QFontMetricsF(DS::font(DS::FontToken::small)).height()));
}

} // namespace

RequestRowDelegate::RequestRowDelegate(AppNames &names, QObject *parent) : QStyledItemDelegate(parent), m_names(names) { }

int RequestRowDelegate::rowHeight()
{
    // Asked for every row at each layout: the fonts are fixed for the life of the process.
    static const int height = padding + OutboundTag::tagHeight + lineSpacing + secondLineHeight() + padding + itemGap;
    return height;
}

int RequestRowDelegate::headerHeight()
{
    // Computed once, like rowHeight(): the shared header painter's height plus the same gap
    // between items.
    static const int height = RequestApplicationHeader::height() + itemGap;
    return height;
}

QRectF RequestRowDelegate::itemSurface(const QRect &itemRect)
{
    // Takes half the gap off the top and half off the bottom, so neighbouring surfaces end up
    // itemGap apart: with itemGap 2, a 60-pixel item rect gives a 58-pixel surface starting one
    // pixel lower.
    return QRectF(itemRect).adjusted(0, itemGap / 2.0, 0, -itemGap / 2.0);
}

RequestRowDelegate::RowLayout RequestRowDelegate::layout(const QRectF &rect, const Connection &connection)
{
    RowLayout l;
    l.surface = rect;
    const qreal left = rect.left() + padding;
    const qreal right = rect.right() - padding;
    l.tile = QPointF(left, rect.center().y() - RequestDestinationIcon::size / 2.0);
    const qreal column = left + RequestDestinationIcon::size + spacing;
    const qreal top = rect.top() + padding;

    // Line 1: the target, at least 4 apart from the tag, which never takes more than half.
    const qreal available = std::max<qreal>(0, right - column);
    // The tag gets its ideal width but at most half of what is left right of the icon: with 400
    // available and an ideal of 250 it gets 200. The target takes the rest to the tag's left,
    // never a negative width.
    const qreal tagWidth = std::min<qreal>(OutboundTag::idealWidth(connection.outbound), available / 2);
    l.tag = QRectF(right - tagWidth, top, tagWidth, OutboundTag::tagHeight);
    l.target = QRectF(column, top, std::max<qreal>(0, l.tag.left() - 8 - column), OutboundTag::tagHeight);

    // Line 2 from the trailing edge: the time, then the byte counts, then the network.
    const qreal lineTop = top + OutboundTag::tagHeight + lineSpacing;
    const qreal lineHeight = secondLineHeight();
    l.time = QRectF(right - timeWidth, lineTop, timeWidth, lineHeight);
    qreal x = l.time.left();
    const auto counts = byteCounts(connection);
    // Walks the counts from last to first, placing each rect 8 pixels left of the previous one,
    // and prepends so l.bytes keeps the order of counts: with two counts and the time starting at
    // 500, the rects start at 340 and 420.
    for (qsizetype i = counts.size() - 1; i >= 0; --i) {
        x -= 8 + byteWidth;
        l.bytes.prepend(QRectF(x, lineTop, byteWidth, lineHeight));
    }
    // The network takes what remains between the column and 8 pixels before the leftmost byte
    // rect, or before the time when there are no counts, clamped at zero.
    l.network = QRectF(column, lineTop, std::max<qreal>(0, x - 8 - column), lineHeight);
    return l;
}

void RequestRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const RequestListModel *model = listModel(index);
    // Indexes of another model, and rows for which the model has no request, are left unpainted.
    if (!model)
        return;
    const DS::Scheme scheme = DS::scheme(option.widget);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const QRectF rect = itemSurface(option.rect);
    if (model->isHeader(index.row())) {
        paintHeader(*painter, rect, index, hovered, option.widget);
        return;
    }
    const Connection *connection = model->connection(index.row());
    if (!connection)
        return;
    // Selection is read from the model's selectedRole; the selected flag in option.state is not
    // consulted.
    const bool selected = index.data(RequestListModel::selectedRole).toBool();
    const RowLayout l = layout(rect, *connection);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath surface;
    surface.addRoundedRect(l.surface, radius, radius);
    // Selected takes precedence over hovered; a row that is neither gets no fill.
    if (selected)
        painter->fillPath(surface, DS::color(DS::ColorToken::accentWash, scheme));
    else if (hovered)
        painter->fillPath(surface, DS::color(DS::ColorToken::well, scheme));
    if (selected) {
        QColor border = DS::color(DS::ColorToken::accent, scheme);
        // The border is the accent colour at 30% of its own alpha, stroked on a shape half a pixel
        // inside the surface so the 1-pixel line stays within the rounded fill.
        border.setAlphaF(border.alphaF() * 0.3f);
        QPainterPath inner;
        inner.addRoundedRect(l.surface.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        painter->setPen(QPen(border, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(inner);
    }

    RequestDestinationIcon::paint(*painter, l.tile, connection->outbound, scheme);

    // Targets, networks and times stand as written.
    const QFont strong = DS::font(DS::FontToken::labelStrong);
    painter->setFont(strong);
    painter->setPen(DS::color(DS::ColorToken::ink, scheme));
    painter->drawText(l.target, Qt::AlignLeft | Qt::AlignVCenter,
        BoundedElide::elide(QFontMetricsF(strong), connection->target, Qt::ElideMiddle, l.target.width()));
    OutboundTag::paint(*painter, l.tag, connection->outbound, scheme);

    const QFont small = DS::font(DS::FontToken::small);
    painter->setFont(small);
    painter->setPen(DS::color(DS::ColorToken::ink2, scheme));
    painter->drawText(l.network, Qt::AlignLeft | Qt::AlignVCenter,
        BoundedElide::elide(QFontMetricsF(small), connection->network.toUpper(), Qt::ElideMiddle, l.network.width()));

    painter->setFont(DS::font(DS::FontToken::caption));
    const auto counts = byteCounts(*connection);
    // Bounded by both lists, since layout() built its rects from a separate byteCounts() call.
    for (qsizetype i = 0; i < counts.size() && i < l.bytes.size(); ++i)
        painter->drawText(l.bytes.at(i), Qt::AlignRight | Qt::AlignVCenter, RequestsRules::byteText(counts.at(i)));
    painter->setPen(DS::color(DS::ColorToken::ink3, scheme));
    painter->drawText(l.time, Qt::AlignRight | Qt::AlignVCenter, connection->time);
    // Undoes the save() above, so the font, pen and render hints set here do not leak into the
    // next item.
    painter->restore();
}

void RequestRowDelegate::paintHeader(QPainter &painter, const QRectF &rect, const QModelIndex &index, bool hovered,
    const QWidget *widget) const
{
    const RequestListModel *model = listModel(index);
    if (!model)
        return;
    // Header content comes from the model's header(); its process also selects the icon through
    // the application names lookup.
    const RequestListModel::Header h = model->header(index.row());
    const RequestApplicationHeader::Content content { h.key, h.process, h.count, h.collapsed };
    RequestApplicationHeader::paint(painter, rect, content, RequestApplicationHeader::icon(h.process, m_names),
        DS::scheme(widget), hovered);
}

QSize RequestRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const RequestListModel *model = listModel(index);
    // Only the height matters here; it is one of the two cached heights, the row height for any
    // index the model does not report as a header.
    const bool header = model && model->isHeader(index.row());
    return { 0, header ? headerHeight() : rowHeight() };
}

bool RequestRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
    const QModelIndex &index)
{
    const RequestListModel *model = listModel(index);
    const Connection *connection = model ? model->connection(index.row()) : nullptr;
    // Anything other than a tooltip, and any index without a request (headers included), goes to
    // the base handling.
    if (!event || event->type() != QEvent::ToolTip || !connection)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const RowLayout l = layout(itemSurface(option.rect), *connection);
    // Both are the user's (a name or a host may be megabytes long): bounded, shown in lines.
    QString help;
    // The tag is tested before the target; a point over neither passes an empty text. The event is
    // reported as handled in every case.
    if (l.tag.contains(event->pos()))
        help = OutboundTag::helpText(connection->outbound);
    else if (l.target.contains(event->pos()))
        help = BoundedElide::clip(connection->target, Qt::ElideMiddle, tipLimit);
    BoundedElide::showTipInLines(event->globalPos(), help, view->viewport(), option.rect);
    return true;
}
