#include "DashboardTableView.h"

#include "DashboardRequest.h"
#include "DashboardRequestModel.h"

#include "engine/AppNames.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QPainter>
#include <QTextLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The UI faces draw their digits tabular already.
QFont cellFont(int)
{
    return DS::font(DS::FontToken::label);
}

} // namespace

DashboardTableView::DashboardTableView(QWidget *parent)
    : MonitorTable({ .rowHeight = rowHeight,
                     .headerHeight = headerHeight,
                     .selection = QAbstractItemView::SingleSelection,
                     .sortable = true,
                     .hover = true,
                     .horizontalBar = true },
          new DashboardHeaderView, parent)
{
    setObjectName(u"dashboardRequestTable"_s);
    setItemDelegate(new DashboardCellDelegate(this));
    // Every tick repaints the rows in view: the viewport fills the surface itself, so the rounded
    // surface and the page behind it are not painted again each time.
    setOpaqueRows(true);
    // The delegate draws selected and hovered rows; the style's row panel stays clear. Only this
    // role is set: the others follow the window's scheme.
    QPalette clear;
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        clear.setColor(group, QPalette::Highlight, Qt::transparent);
    setPalette(clear);
}

QList<TableColumn> DashboardTableView::columns()
{
    const QFont font = cellFont(0);
    // Times, byte counts and numbers have a known widest form; a policy name is sized for a
    // two-word name such as "Local SOCKS"; an application for its own label of a request without
    // a usable process name, in the interface's language.
    return {
        { 170, 260, {}, {}, font },
        { 90, 120, {}, Localization::translate(AppNames::unknownName), font },
        { 75, 100, {}, u"Local SOCKS"_s, font },
        { 60, 80, {}, u"888.8 MB"_s, font },
        { 60, 80, {}, u"888.8 MB"_s, font },
        { 65, 75, {}, DashboardRequest::widestTime(font), font },
        { 40, 64, {}, u"88888"_s, font },
    };
}

void DashboardTableView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    setColumns(DashboardTableView::columns(), DashboardCellDelegate::cellInset, DashboardRequestModel::target);
    horizontalHeader()->setSortIndicator(DashboardRequestModel::number, Qt::DescendingOrder);
}

void DashboardTableView::paintBackdrop(QPainter &painter, const QRect &)
{
    if (auto *cells = qobject_cast<DashboardCellDelegate *>(itemDelegate()))
        cells->beginPaint(this);
    // Alternating backgrounds under the rows there are, none below them.
    if (model() && model()->rowCount() > 0) {
        QColor band = DS::color(DS::ColorToken::ink, this);
        band.setAlphaF(DS::scheme(this) == DS::Scheme::dark ? 0.04 : 0.025);
        const int first = rowAt(0);
        const int last = rowAt(viewport()->height() - 1);
        const int end = last < 0 ? model()->rowCount() - 1 : last;
        for (int row = std::max(0, first); row <= end; ++row)
            if (row % 2 == 1)
                painter.fillRect(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight), band);
    }
}

// The text is shaped for its width and drawn from that shaping, and shaped again only when it
// must be elided: drawing through QPainter::drawText after QFontMetrics::elidedText shaped every
// cell twice, and shaping was most of a repaint.
qreal DashboardCellDelegate::drawLine(QPainter *painter, const QRectF &box, QString text, Qt::Alignment alignment,
    Qt::TextElideMode elide, const QFont &font)
{
    // A value may be megabytes long: only what the box can show of it is shaped.
    if (elide != Qt::ElideNone) {
        const qsizetype reach = BoundedElide::reach(box.width());
        text = BoundedElide::clip(text, elide, elide == Qt::ElideMiddle ? 2 * reach : reach);
    }
    if (text.contains(u'\n') || text.contains(QChar::LineSeparator)) {
        text.replace(u'\n', u' ');
        text.replace(QChar::LineSeparator, u' ');
    }
    QTextLayout layout(text, font, painter->device());
    layout.setCacheEnabled(true); // else the shaping is dropped at endLayout and done again to draw
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(painter->layoutDirection());
    layout.setTextOption(option);
    const auto layOut = [&layout] {
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(std::numeric_limits<int>::max() / 256);
        layout.endLayout();
        return line;
    };
    QTextLine line = layOut();
    if (elide != Qt::ElideNone && line.naturalTextWidth() > box.width()) {
        layout.setText(QFontMetricsF(font, painter->device()).elidedText(text, elide, box.width()));
        line = layOut();
    }
    qreal x = box.x();
    if (alignment & Qt::AlignRight)
        x += box.width() - line.horizontalAdvance();
    else if (alignment & Qt::AlignHCenter)
        x += (box.width() - line.horizontalAdvance()) / 2;
    line.draw(painter, QPointF(x, box.y() + (box.height() - line.height()) / 2));
    return line.horizontalAdvance();
}

void DashboardCellDelegate::beginPaint(const QWidget *view) const
{
    m_font = cellFont(0);
    m_primary = DS::color(DS::ColorToken::ink, view);
    m_secondary = DS::color(DS::ColorToken::ink2, view);
    m_selected = MonitorTable::selectedRowColor(view);
    m_hovered = m_primary;
    m_hovered.setAlphaF(0.04);
}

void DashboardCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!m_primary.isValid())
        beginPaint(option.widget);
    painter->save();
    const QRect rect = option.rect;
    if (option.state.testFlag(QStyle::State_Selected))
        painter->fillRect(rect, m_selected);
    else if (option.state.testFlag(QStyle::State_MouseOver))
        painter->fillRect(rect, m_hovered);
    const bool primary = index.column() == DashboardRequestModel::target;
    painter->setPen(primary ? m_primary : m_secondary);
    const Qt::Alignment alignment(index.data(Qt::TextAlignmentRole).toInt());
    drawLine(painter, rect.adjusted(cellInset, 0, -cellInset, 0), index.data(Qt::DisplayRole).toString(), alignment,
        primary ? Qt::ElideMiddle : Qt::ElideRight, m_font);
    painter->restore();
}

QSize DashboardCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QFontMetrics metrics(cellFont(index.column()));
    return { metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * cellInset, DashboardTableView::rowHeight };
}

DashboardHeaderView::DashboardHeaderView(QWidget *parent) : MonitorHeader(parent)
{
    setObjectName(u"dashboardRequestHeader"_s);
    setTitleInsets(DashboardCellDelegate::cellInset, DashboardCellDelegate::cellInset);
}

void DashboardHeaderView::paintTitle(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const bool sorted = isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
    QRect cell = rect;
    const int alignment = model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole).toInt()
                                  : int(Qt::AlignLeft | Qt::AlignVCenter);
    const bool right = alignment & Qt::AlignRight;
    if (sorted) {
        // A chevron beside the title: up ascending, down descending.
        const int mark = 14;
        const QRect box = right ? QRect(cell.left(), cell.top(), mark, cell.height())
                                : QRect(cell.right() - mark + 1, cell.top(), mark, cell.height());
        painter->setFont(Symbols::font(13));
        painter->setPen(DS::color(DS::ColorToken::accent, this));
        painter->drawText(box, Qt::AlignCenter,
            Symbols::glyph(sortIndicatorOrder() == Qt::AscendingOrder ? u"chevron.up"_s : u"chevron.down"_s));
        cell = right ? cell.adjusted(mark + 2, 0, 0, 0) : cell.adjusted(0, 0, -mark - 2, 0);
    }
    painter->setFont(DS::font(sorted ? DS::FontToken::smallStrong : DS::FontToken::small));
    painter->setPen(DS::color(sorted ? DS::ColorToken::ink : DS::ColorToken::ink2, this));
    painter->drawText(cell, alignment | Qt::TextSingleLine,
        painter->fontMetrics().elidedText(title(logicalIndex), Qt::ElideRight, cell.width()));
}
