#include "DataTable.h"

#include "RowTable.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

void fillSurface(QWidget *viewport, const QRect &area, const QWidget *themed)
{
    QPainter painter(viewport);
    painter.fillRect(area, DS::color(DS::ColorToken::surface, themed));
}

} // namespace

DataTable::DataTable(QWidget *parent) : QTableView(parent)
{
    setHorizontalHeader(new DataHeaderView(this));
    setItemDelegate(new DataCellDelegate(this));
    RowTable::setUp(this, rowHeight, QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QHeaderView *columns = horizontalHeader();
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    columns->setFixedHeight(headerHeight);
}

void DataTable::setColumnWidths(const QList<int> &widths, int minimum)
{
    horizontalHeader()->setMinimumSectionSize(minimum);
    for (int i = 0; i < widths.size(); ++i)
        setColumnWidth(i, widths[i]);
}

void DataTable::setOpaqueSurface(bool on)
{
    if (on == m_opaqueSurface)
        return;
    m_opaqueSurface = on;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, on);
    if (auto *titles = qobject_cast<DataHeaderView *>(horizontalHeader()))
        titles->setOpaqueSurface(on);
    viewport()->update();
}

void DataTable::paintEvent(QPaintEvent *e)
{
    if (m_opaqueSurface)
        fillSurface(viewport(), e->rect(), this);
    QTableView::paintEvent(e);
}

void DataCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    painter->save();
    if (option.state & QStyle::State_Selected) {
        QColor selected = DS::color(DS::ColorToken::accent, widget);
        selected.setAlphaF(0.16);
        painter->fillRect(option.rect, selected);
    } else if (index.row() % 2 == 1) {
        QColor wash = DS::color(DS::ColorToken::ink, widget);
        wash.setAlphaF(washAlpha);
        painter->fillRect(option.rect, wash);
    }
    const QVariant fontToken = index.data(DataTable::fontRole);
    const QVariant toneToken = index.data(DataTable::toneRole);
    const QFont font = DS::font(fontToken.isValid() ? DS::FontToken(fontToken.toInt()) : DS::FontToken::label);
    painter->setFont(font);
    painter->setPen(DS::color(toneToken.isValid() ? DS::ColorToken(toneToken.toInt()) : DS::ColorToken::ink, widget));
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    const Qt::Alignment horizontal = alignment.isValid()
        ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask
        : Qt::AlignLeft;
    const QRect cell = option.rect.adjusted(cellInset, 0, -cellInset, 0);
    const QString text = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
        cell.width());
    painter->drawText(cell, horizontal | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

QSize DataCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QVariant fontToken = index.data(DataTable::fontRole);
    const QFontMetrics metrics(DS::font(fontToken.isValid() ? DS::FontToken(fontToken.toInt()) : DS::FontToken::label));
    return { metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * cellInset, DataTable::rowHeight };
}

DataHeaderView::DataHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

void DataHeaderView::setOpaqueSurface(bool on)
{
    m_opaqueSurface = on;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, on);
    viewport()->update();
}

void DataHeaderView::paintEvent(QPaintEvent *e)
{
    if (m_opaqueSurface)
        fillSurface(viewport(), e->rect(), this);
    QHeaderView::paintEvent(e);
    // The hairline under the titles as a filled row of pixels: the raster engine strokes a line
    // of pen width 1 slowly, and the titles repaint whenever the rows are rearranged.
    QPainter p(viewport());
    p.fillRect(QRect(0, height() - 1, width(), 1), DS::color(DS::ColorToken::hairline, this));
}

void DataHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    const QRect cell = rect.adjusted(DataCellDelegate::cellInset, 0, -DataCellDelegate::cellInset, 0);
    painter->setFont(DS::font(DS::FontToken::caption));
    painter->setPen(DS::color(DS::ColorToken::ink3, this));
    const QString title = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    const QVariant alignment = model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole)
                                       : QVariant();
    const Qt::Alignment horizontal = alignment.isValid()
        ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask
        : Qt::AlignLeft;
    painter->drawText(cell, horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
        painter->fontMetrics().elidedText(title, Qt::ElideRight, cell.width()));
    if (visualIndex(logicalIndex) < count() - 1) {
        painter->setPen(QPen(DS::color(DS::ColorToken::hairline, this), 1));
        const qreal x = rect.right() + 0.5;
        painter->drawLine(QPointF(x, rect.top() + 8), QPointF(x, rect.bottom() - 7));
    }
    painter->restore();
}
