/*
 * Paints each row of the active connections list from the model's data. Section rows go to
 * RequestApplicationHeader; connection rows take their geometry from layout, which paint and
 * helpEvent share so a tooltip's hit areas match what was drawn. Row heights and both layouts
 * follow m_wide, set by the host through setWide. ActiveConnectionListHeader repeats the wide
 * traffic column geometry so its titles sit above the cells.
 */
#include "ActiveConnectionDelegate.h"

#include "ActiveConnectionModel.h"
#include "ActiveConnectionsRules.h"
#include "ActiveConnectionsTexts.h"

#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/pages/lists/RequestApplicationHeader.h"
#include "ui/pages/lists/OutboundTag.h"

#include "Platform/Localization.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Characters of a target its tooltip shows at most.
constexpr qsizetype tipLimit = 4096;

// Rounds up so a fractional font height never clips text: 15.2 becomes 16.
int lineHeight(DS::FontToken token)
{
    return int(std::ceil(QFontMetricsF(DS::font(token)).height()));
}

// Null for any other model; paint then draws nothing and sizeHint uses the row height.
const ActiveConnectionModel *listModel(const QModelIndex &index)
{
    return qobject_cast<const ActiveConnectionModel *>(index.model());
}

} // namespace

ActiveConnectionDelegate::ActiveConnectionDelegate(AppNames &names, QObject *parent)
    : QStyledItemDelegate(parent), m_names(names)
{
}

int ActiveConnectionDelegate::rowHeight(bool wide)
{
    // Both block heights are computed once, at the first call, from the fonts in effect then.
    static const int destination = OutboundTag::tagHeight + 6 + lineHeight(DS::FontToken::small);
    static const int traffic = lineHeight(DS::FontToken::smallStrong) + 4 + lineHeight(DS::FontToken::caption);
    // Twice the vertical padding plus the gap, then the blocks side by side or stacked 12 apart:
    // if destination were 40 and traffic 36, wide gives 24 + 2 + 40 = 66 and narrow 24 + 2 + 40 +
    // 12 + 36 = 114.
    return 2 * vertical + itemGap + (wide ? std::max(destination, traffic) : destination + 12 + traffic);
}

int ActiveConnectionDelegate::sectionHeight()
{
    static const int height = RequestApplicationHeader::height() + itemGap;
    return height;
}

ActiveConnectionDelegate::RowLayout ActiveConnectionDelegate::layout(const QRectF &rect, const ActiveConnection &c, bool wide)
{
    RowLayout l;
    const qreal left = rect.left() + inset;
    const qreal right = rect.right() - inset;
    const qreal top = rect.top() + vertical;
    // The same formulas as rowHeight, so the blocks fit the height that method reserves.
    const int destination = OutboundTag::tagHeight + 6 + lineHeight(DS::FontToken::small);
    const int traffic = lineHeight(DS::FontToken::smallStrong) + 4 + lineHeight(DS::FontToken::caption);
    qreal destinationRight = right;
    qreal destinationTop = top;
    if (wide) {
        // Download ends at the inset edge and upload sits one column and gap to its left, both
        // centred vertically; for a rect from 0 to 700, download spans 582–686, upload 458–562 and
        // the destination ends at 438.
        l.download = QRectF(right - trafficWidth, rect.center().y() - traffic / 2.0, trafficWidth, traffic);
        l.upload = l.download.translated(-(trafficWidth + columnGap), 0);
        destinationRight = l.upload.left() - columnGap;
        destinationTop = rect.center().y() - destination / 2.0;
    } else {
        // Narrow: two equal cells 12 below the destination block, split by columnGap.
        const qreal half = (right - left - columnGap) / 2;
        const qreal trafficTop = top + destination + 12;
        l.upload = QRectF(left, trafficTop, half, traffic);
        l.download = QRectF(left + half + columnGap, trafficTop, half, traffic);
    }
    const qreal width = std::max<qreal>(0, destinationRight - left);
    // The tag takes the smallest of its ideal width, tagMaxWidth and half the destination width: a
    // 200-wide destination with a 160 ideal gives 100.
    const qreal tagWidth = std::min<qreal>({ qreal(OutboundTag::idealWidth(c.outbound)), qreal(tagMaxWidth), width / 2 });
    l.tag = QRectF(destinationRight - tagWidth, destinationTop, tagWidth, OutboundTag::tagHeight);
    // The target fills what remains left of the tag, less an 8 gap, and never goes negative.
    l.target = QRectF(left, destinationTop, std::max<qreal>(0, l.tag.left() - 8 - left), OutboundTag::tagHeight);
    // The network line spans the whole destination width, 6 below the tag row.
    l.network = QRectF(left, destinationTop + OutboundTag::tagHeight + 6, width, lineHeight(DS::FontToken::small));
    return l;
}

QString ActiveConnectionDelegate::rateLine(const DisplayedRates &rates, bool upload, bool wide)
{
    const QString rate = ActiveConnectionsRules::rateText(upload ? rates.up.formatted : rates.down.formatted);
    // In the wide layout the column titles carry the arrows, so only the narrow one prefixes them.
    return wide ? rate : (upload ? u"↑ "_s : u"↓ "_s) + rate;
}

QString ActiveConnectionDelegate::totalLine(const ActiveConnection &c, bool upload)
{
    return ActiveConnectionsRules::totalText(upload ? c.up : c.down);
}

void ActiveConnectionDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ActiveConnectionModel *model = listModel(index);
    if (!model)
        return;
    const DS::Scheme scheme = DS::scheme(option.widget);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    // Each row is trimmed by half the gap at top and bottom, leaving itemGap between rows;
    // helpEvent applies the same trim.
    const QRectF rect = QRectF(option.rect).adjusted(0, itemGap / 2.0, 0, -itemGap / 2.0);
    if (model->isSection(index)) {
        const ActiveConnectionModel::Header h = model->header(index);
        RequestApplicationHeader::paint(*painter, rect, { h.key, h.process, h.count, h.collapsed },
            RequestApplicationHeader::icon(h.process, m_names), scheme, hovered);
        return;
    }
    const ActiveConnection *c = model->connection(index);
    if (!c)
        return;
    const bool selected = index.data(ActiveConnectionModel::selectedRole).toBool();
    const RowLayout l = layout(rect, *c, m_wide);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath surface;
    surface.addRoundedRect(rect, 11, 11);
    // The selection border is the accent at 30% of its alpha, inset half a pixel so the 1-pixel
    // stroke falls inside the fill; hover shows only without a selection.
    if (selected) {
        painter->fillPath(surface, DS::color(DS::ColorToken::accentWash, scheme));
        QColor border = DS::color(DS::ColorToken::accent, scheme);
        border.setAlphaF(border.alphaF() * 0.3f);
        QPainterPath inner;
        inner.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 10.5, 10.5);
        painter->setPen(QPen(border, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(inner);
    } else if (hovered) {
        painter->fillPath(surface, DS::color(DS::ColorToken::well, scheme));
    }

    // Targets and networks are data: shown as reported.
    const QFont strong = DS::font(DS::FontToken::labelStrong);
    painter->setFont(strong);
    painter->setPen(DS::color(DS::ColorToken::ink, scheme));
    // Middle elision keeps both ends of a long target visible.
    painter->drawText(l.target, Qt::AlignLeft | Qt::AlignVCenter,
        BoundedElide::elide(QFontMetricsF(strong), c->target, Qt::ElideMiddle, l.target.width()));
    OutboundTag::paint(*painter, l.tag, c->outbound, scheme);
    const QFont small = DS::font(DS::FontToken::small);
    painter->setFont(small);
    painter->setPen(DS::color(DS::ColorToken::ink2, scheme));
    painter->drawText(l.network, Qt::AlignLeft | Qt::AlignVCenter,
        BoundedElide::elide(QFontMetricsF(small), c->network.toUpper(), Qt::ElideMiddle, l.network.width()));

    // Rates come from the model by connection id, while totals come from the connection itself.
    const DisplayedRates rates = model->rates(c->id);
    // Wide cells align right under the column titles; narrow ones left.
    const Qt::Alignment align = (m_wide ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    // Upload first, then download; in each cell the total sits 4 below the rate line.
    for (const bool upload : { true, false }) {
        const QRectF cell = upload ? l.upload : l.download;
        const int rateHeight = lineHeight(DS::FontToken::smallStrong);
        painter->setFont(DS::font(DS::FontToken::smallStrong));
        painter->setPen(DS::color(DS::ColorToken::ink2, scheme));
        painter->drawText(QRectF(cell.left(), cell.top(), cell.width(), rateHeight), align,
            Localization::translate(rateLine(rates, upload, m_wide)));
        painter->setFont(DS::font(DS::FontToken::caption));
        painter->setPen(DS::color(DS::ColorToken::ink3, scheme));
        painter->drawText(QRectF(cell.left(), cell.top() + rateHeight + 4, cell.width(), cell.height() - rateHeight - 4),
            align, Localization::translate(totalLine(*c, upload)));
    }
    painter->restore();
}

QSize ActiveConnectionDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const ActiveConnectionModel *model = listModel(index);
    // A zero width leaves the width to the view; only the height comes from here.
    return { 0, model && model->isSection(index) ? sectionHeight() : rowHeight(m_wide) };
}

bool ActiveConnectionDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
    const QModelIndex &index)
{
    const ActiveConnectionModel *model = listModel(index);
    const ActiveConnection *c = model ? model->connection(index) : nullptr;
    // Other events, section rows and indexes from other models go to the base class.
    if (!event || event->type() != QEvent::ToolTip || !c)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const RowLayout l = layout(QRectF(option.rect).adjusted(0, itemGap / 2.0, 0, -itemGap / 2.0), *c, m_wide);
    // The raw outbound and target, bounded (either may be megabytes long) and shown in lines.
    const QString help = l.tag.contains(event->pos()) ? BoundedElide::name(c->outbound)
        : l.target.contains(event->pos())             ? BoundedElide::clip(c->target, Qt::ElideMiddle, tipLimit)
                                                      : QString();
    BoundedElide::showTipInLines(event->globalPos(), help, view->viewport(), option.rect);
    return true;
}

ActiveConnectionListHeader::ActiveConnectionListHeader(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ActiveConnectionListHeader::setWide(bool wide)
{
    // Repaints only when the layout actually changes.
    if (wide == m_wide)
        return;
    m_wide = wide;
    update();
}

QStringList ActiveConnectionListHeader::titles() const
{
    using namespace ActiveConnectionsTexts;
    // Three titles when wide, two when narrow; paintEvent indexes them accordingly.
    return m_wide ? QStringList { destinationColumn, uploadColumn, downloadColumn } : QStringList { destinationColumn, trafficColumn };
}

QSize ActiveConnectionListHeader::sizeHint() const
{
    // A fixed height of the caption line plus 24; the width is only a preference under the
    // Expanding policy.
    return { 400, 24 + lineHeight(DS::FontToken::caption) };
}

void ActiveConnectionListHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(DS::font(DS::FontToken::caption));
    painter.setPen(DS::color(DS::ColorToken::ink2, this));
    const QRectF line(20, 0, width() - 40, height());
    const QStringList shown = titles();
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, Localization::translate(shown.at(0)));
    // Narrow: the second title at the trailing end, over the traffic cells.
    if (!m_wide) {
        painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, Localization::translate(shown.at(1)));
        return;
    }
    // The traffic columns line up with the rows' (a row sits 6 inside the list and 14 inside itself).
    const qreal right = line.right();
    // The same trafficWidth and columnGap as layout, measured from the trailing edge, with
    // download last.
    const QRectF download(right - ActiveConnectionDelegate::trafficWidth, 0, ActiveConnectionDelegate::trafficWidth, height());
    const QRectF upload = download.translated(-(ActiveConnectionDelegate::trafficWidth + ActiveConnectionDelegate::columnGap), 0);
    painter.drawText(upload, Qt::AlignRight | Qt::AlignVCenter, Localization::translate(shown.at(1)));
    painter.drawText(download, Qt::AlignRight | Qt::AlignVCenter, Localization::translate(shown.at(2)));
}
