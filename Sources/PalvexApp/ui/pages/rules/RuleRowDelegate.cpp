/*
 * Paints every cell of the rules table from the RuleRow in RuleTableModel, not from the index's
 * display data. Each column draws inside contentRect, which trims the cell by the outer padding or
 * half the column gap. That undoes the extra width RuleTable adds to each column, so cell contents
 * line up with the titles. Hit rows get an accent wash and, in the policy column, a leading mark.
 * sizeHint fixes the row height, and tooltips go to BoundedElide's multi-line tip.
 */
#include "RuleRowDelegate.h"

#include "RuleTableModel.h"
#include "RulesTexts.h"

#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/pages/lists/OutboundTag.h"

#include "Platform/Localization.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

RuleRowDelegate::RuleRowDelegate(QObject *parent) : QStyledItemDelegate(parent) { }

QRectF RuleRowDelegate::contentRect(const QRect &cell, int column)
{
    // Example with the 12-point gap: half is 6. A 100-wide index cell keeps 78 starting 16 in, a
    // policy cell loses 6 on the left and 16 on the right, and middle cells lose 6 on each side. A
    // cell narrower than its trims, say 15 wide in the index column, clamps to width 0.
    const qreal half = columnGap / 2.0;
    const qreal left = column == RuleTableModel::indexColumn ? sidePadding : half;
    const qreal right = column == RuleTableModel::policyColumn ? sidePadding : half;
    QRectF rect(cell);
    rect.adjust(left, 0, -right, 0);
    if (rect.width() < 0)
        rect.setWidth(0);
    return rect;
}

void RuleRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const RuleTableModel *>(index.model());
    // Under any other model the cell is left unpainted.
    if (!model)
        return;
    const DS::Scheme scheme = DS::scheme(option.widget);
    const RuleRow &rule = model->row(index.row());
    const bool hit = model->isHit(index.row());
    const QRect cell = option.rect;
    const QRectF content = contentRect(cell, index.column());

    painter->save();
    if (hit)
        painter->fillRect(cell, DS::color(DS::ColorToken::accentWash, scheme));
    // The last row gets no divider. In the outer columns the divider starts or ends 16 points in,
    // matching the row padding, and inner columns span the whole cell so the segments join.
    if (index.row() < model->rowCount() - 1) {
        const int left = index.column() == RuleTableModel::indexColumn ? cell.left() + sidePadding : cell.left();
        // QRect::right() is inclusive, so adding 1 reaches the cell's true right edge.
        const int right = index.column() == RuleTableModel::policyColumn ? cell.right() - sidePadding + 1 : cell.right() + 1;
        painter->setOpacity(0.5);
        painter->fillRect(QRect(left, cell.bottom(), std::max(0, right - left), 1),
            DS::color(DS::ColorToken::hairline, scheme));
        painter->setOpacity(1);
    }
    painter->setRenderHint(QPainter::Antialiasing);
    // Clipping to the content rect keeps tags and text out of the neighbouring column's gap.
    painter->setClipRect(content);

    switch (index.column()) {
    case RuleTableModel::indexColumn: {
        painter->setFont(DS::font(DS::FontToken::caption));
        painter->setPen(DS::color(DS::ColorToken::ink3, scheme));
        painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter, QString::number(rule.id));
        break;
    }
    case RuleTableModel::typeColumn: {
        // Rule texts stand as written; the tag is clipped by its cell, and measured from a bounded
        // part (a user's line may be megabytes).
        const QFont font = DS::font(DS::FontToken::codeStrong);
        // The type is cut with a bound drawn from the content width before upper-casing and
        // measuring. The tag is its text's advance plus 8 points on each side, and the clip rect
        // cuts anything wider than the cell.
        const QString text = BoundedElide::clip(rule.type, Qt::ElideRight, BoundedElide::reach(content.width())).toUpper();
        const qreal width = QFontMetricsF(font).horizontalAdvance(text) + 16;
        const QRectF tag(content.left(), content.center().y() - typeTagHeight / 2.0, width, typeTagHeight);
        QPainterPath path;
        path.addRoundedRect(tag, 6, 6);
        painter->fillPath(path, DS::color(DS::ColorToken::well, scheme));
        painter->setFont(font);
        painter->setPen(DS::color(DS::ColorToken::ink2, scheme));
        painter->drawText(tag.adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        break;
    }
    case RuleTableModel::targetColumn: {
        const bool empty = rule.value.isEmpty();
        const QString value = empty ? Localization::translate(RulesTexts::everythingElse) : rule.value;
        const QFont font = DS::font(hit ? DS::FontToken::labelStrong : DS::FontToken::label);
        const QFontMetricsF metrics(font);
        const qreal valueHeight = metrics.height();
        const QFont caption = DS::font(DS::FontToken::caption);
        const QFontMetricsF captionMetrics(caption);
        const bool options = !rule.options.isEmpty();
        // The value and, when present, its options are centred as one block with a 2-point gap.
        // With heights of 17 and 14 the block is 33 tall and starts 16.5 above the centre.
        const qreal total = valueHeight + (options ? 2 + captionMetrics.height() : 0);
        const qreal top = content.center().y() - total / 2;
        painter->setFont(font);
        // A rule with no value shows the translated everythingElse text in the softer ink.
        painter->setPen(DS::color(empty ? DS::ColorToken::ink2 : DS::ColorToken::ink, scheme));
        painter->drawText(QRectF(content.left(), top, content.width(), valueHeight), Qt::AlignLeft | Qt::AlignVCenter,
            BoundedElide::elide(metrics, value, Qt::ElideMiddle, content.width()));
        if (options) {
            painter->setFont(caption);
            painter->setPen(DS::color(DS::ColorToken::ink3, scheme));
            painter->drawText(QRectF(content.left(), top + valueHeight + 2, content.width(), captionMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, BoundedElide::elide(captionMetrics, rule.options, Qt::ElideRight, content.width()));
        }
        break;
    }
    case RuleTableModel::policyColumn: {
        qreal x = content.left();
        if (hit) {
            const QFont caption = DS::font(DS::FontToken::caption);
            const QString mark = Localization::translate(RulesTexts::hit);
            const qreal width = QFontMetricsF(caption).horizontalAdvance(mark);
            painter->setFont(caption);
            painter->setPen(DS::color(DS::ColorToken::accent, scheme));
            painter->drawText(QRectF(x, content.top(), width + 1, content.height()), Qt::AlignLeft | Qt::AlignVCenter, mark);
            // The hit mark pushes the tag 4 points past its own width.
            x += width + 4;
        }
        // The tag gets its ideal width but no more than what remains of the content. The max keeps
        // it at zero once the mark alone overruns the cell.
        const qreal width = std::min<qreal>(OutboundTag::idealWidth(rule.policy), std::max<qreal>(0, content.right() - x));
        OutboundTag::paint(*painter, QRectF(x, content.center().y() - OutboundTag::tagHeight / 2.0, width,
                                          OutboundTag::tagHeight), rule.policy, scheme);
        break;
    }
    default: break;
    }
    painter->restore();
}

QSize RuleRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Width 0 because RuleTable sets the column widths; only the fixed row height matters.
    return { 0, rowHeight };
}

bool RuleRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Only tooltip requests with a view are handled here; every other help event goes to the base
    // class.
    if (!event || event->type() != QEvent::ToolTip || !view)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The cell's ToolTipRole text is shown anchored to the cell rect. Returning true keeps Qt from
    // showing its own tip on top.
    BoundedElide::showTipInLines(event->globalPos(), index.data(Qt::ToolTipRole).toString(), view, option.rect);
    return true;
}
