#include "DashboardTableView.h"

#include "DashboardRequestModel.h"

#include "ui/kit/DesignSystem.h"
#include "ui/kit/Symbols.h"

#include <QPaintEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

struct Width {
    int minimum;
    int ideal;
};
constexpr Width widths[] = { { 170, 260 }, { 90, 120 }, { 75, 100 }, { 60, 80 }, { 60, 80 }, { 65, 75 }, { 40, 64 } };

// The UI faces draw their digits tabular already.
QFont cellFont(int)
{
    return DS::font(DS::FontToken::label);
}

} // namespace

DashboardTableView::DashboardTableView(QWidget *parent) : QTableView(parent)
{
    setObjectName(u"dashboardRequestTable"_s);
    setHorizontalHeader(new DashboardHeaderView(this));
    setItemDelegate(new DashboardCellDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // Every tick repaints the rows in view: the viewport fills the surface itself, so the rounded
    // surface and the page behind it are not painted again each time.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setSortingEnabled(true);
    // The delegate draws selected and hovered rows; the style's row panel stays clear. Only this
    // role is set: the others follow the window's scheme.
    QPalette clear;
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        clear.setColor(group, QPalette::Highlight, Qt::transparent);
    setPalette(clear);

    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(rowHeight);
    rows->setDefaultSectionSize(rowHeight);
}

void DashboardTableView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    QHeaderView *columns = horizontalHeader();
    columns->setMinimumSectionSize(40);
    for (int c = 0; c < int(std::size(widths)); ++c) {
        columns->setSectionResizeMode(c, c == DashboardRequestModel::target ? QHeaderView::Stretch : QHeaderView::Interactive);
        setColumnWidth(c, widths[c].ideal);
    }
    columns->setSortIndicator(DashboardRequestModel::number, Qt::DescendingOrder);
}

void DashboardTableView::paintEvent(QPaintEvent *e)
{
    QPainter painter(viewport());
    painter.fillRect(e->rect(), DS::color(DS::ColorToken::surface, this));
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
    painter.end();
    QTableView::paintEvent(e);
}

void DashboardCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    painter->save();
    const QRect rect = option.rect;
    if (option.state.testFlag(QStyle::State_Selected)) {
        QColor selected = DS::color(DS::ColorToken::accent, widget);
        selected.setAlphaF(0.16);
        painter->fillRect(rect, selected);
    } else if (option.state.testFlag(QStyle::State_MouseOver)) {
        QColor hover = DS::color(DS::ColorToken::ink, widget);
        hover.setAlphaF(0.04);
        painter->fillRect(rect, hover);
    }
    const QFont font = cellFont(index.column());
    painter->setFont(font);
    const bool primary = index.column() == DashboardRequestModel::target;
    painter->setPen(DS::color(primary ? DS::ColorToken::ink : DS::ColorToken::ink2, widget));
    const QRect text = rect.adjusted(cellInset, 0, -cellInset, 0);
    const int alignment = index.data(Qt::TextAlignmentRole).toInt() | Qt::TextSingleLine;
    const Qt::TextElideMode elide = primary ? Qt::ElideMiddle : Qt::ElideRight;
    painter->drawText(text, alignment,
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), elide, text.width()));
    painter->restore();
}

QSize DashboardCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QFontMetrics metrics(cellFont(index.column()));
    return { metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * cellInset, DashboardTableView::rowHeight };
}

DashboardHeaderView::DashboardHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(u"dashboardRequestHeader"_s);
    setSectionsClickable(true);
    setSortIndicatorShown(true);
    setHighlightSections(false);
    setFixedHeight(DashboardTableView::headerHeight);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

void DashboardHeaderView::paintEvent(QPaintEvent *e)
{
    QHeaderView::paintEvent(e);
    QPainter p(viewport());
    p.setPen(QPen(DS::color(DS::ColorToken::hairline, this), 1));
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

void DashboardHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    const bool sorted = isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
    QRect cell = rect.adjusted(DashboardCellDelegate::cellInset, 0, -DashboardCellDelegate::cellInset, 0);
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
    const QString title = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    painter->drawText(cell, alignment | Qt::TextSingleLine,
        painter->fontMetrics().elidedText(title, Qt::ElideRight, cell.width()));
    if (visualIndex(logicalIndex) < count() - 1) {
        painter->setPen(QPen(DS::color(DS::ColorToken::hairline, this), 1));
        const qreal x = rect.right() + 0.5;
        painter->drawLine(QPointF(x, rect.top() + 8), QPointF(x, rect.bottom() - 7));
    }
    painter->restore();
}
