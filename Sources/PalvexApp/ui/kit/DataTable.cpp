/*
 * Sets up a monitor table as a single-selection data table with this kit's row and header heights,
 * and paints its cells through a delegate driven by token roles. Each cell is filled with the
 * selection colour or, on odd rows, a faint ink wash, then shows its display text in the model's
 * font and colour tokens, elided to fit.
 */
#include "DataTable.h"

#include <QPainter>

DataTable::DataTable(QWidget *parent)
    : MonitorTable({ rowHeight, headerHeight, QAbstractItemView::SingleSelection }, new MonitorHeader, parent)
{
    // Header titles use the cells' inset so each column title lines up with the text below it.
    titles()->setTitleInsets(DataCellDelegate::cellInset, DataCellDelegate::cellInset);
    setItemDelegate(new DataCellDelegate(this));
}

void DataTable::setOpaqueSurface(bool on)
{
    // Returns early when nothing changes, so the header is not told again.
    if (on == opaqueRows())
        return;
    setOpaqueRows(on);
    titles()->setOpaqueSurface(on);
}

void DataCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    // Saved and restored because the font and pen are set for this cell only.
    painter->save();
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(option.rect, MonitorTable::selectedRowColor(widget));
    } else if (index.row() % 2 == 1) {
        QColor wash = DS::color(DS::ColorToken::ink, widget);
        wash.setAlphaF(washAlpha);
        painter->fillRect(option.rect, wash);
    }
    const QVariant fontToken = index.data(DataTable::fontRole);
    const QVariant toneToken = index.data(DataTable::toneRole);
    // The roles hold the enum's integer value; an absent role falls back to the label font and the
    // ink colour.
    const QFont font = DS::font(fontToken.isValid() ? DS::FontToken(fontToken.toInt()) : DS::FontToken::label);
    painter->setFont(font);
    painter->setPen(DS::color(toneToken.isValid() ? DS::ColorToken(toneToken.toInt()) : DS::ColorToken::ink, widget));
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    // Only the horizontal part of the model's alignment is kept; drawCellText always centres
    // vertically.
    const Qt::Alignment horizontal = alignment.isValid()
        ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask
        : Qt::AlignLeft;
    const QRect cell = option.rect.adjusted(cellInset, 0, -cellInset, 0);
    drawCellText(painter, cell, horizontal, index.data(Qt::DisplayRole).toString(), font);
    painter->restore();
}

void DataCellDelegate::drawCellText(QPainter *painter, const QRect &cell, Qt::Alignment horizontal,
                                    const QString &text, const QFont &font) const
{
    // Elides against the inset width, so text stops short of the neighbouring column.
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideRight, cell.width());
    painter->drawText(cell, horizontal | Qt::AlignVCenter | Qt::TextSingleLine, elided);
}

QSize DataCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QVariant fontToken = index.data(DataTable::fontRole);
    const QFontMetrics metrics(DS::font(fontToken.isValid() ? DS::FontToken(fontToken.toInt()) : DS::FontToken::label));
    // Width is the full text advance plus both insets; height is the fixed row height whatever the
    // font.
    return { metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * cellInset, DataTable::rowHeight };
}
