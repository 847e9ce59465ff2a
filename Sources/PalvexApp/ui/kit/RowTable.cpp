/*
 * Configures a QTableView in one call: no frame, grid, word wrap, corner button or editing;
 * whole-row selection in the given mode; scrolling by the pixel both ways; no background fill on
 * the view or its viewport; and a hidden row header with every row fixed at rowHeight.
 */
#include "RowTable.h"

#include <QHeaderView>
#include <QTableView>

namespace RowTable {

void setUp(QTableView *table, int rowHeight, QAbstractItemView::SelectionMode selection)
{
    table->setFrameShape(QFrame::NoFrame);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setCornerButtonEnabled(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(selection);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setAutoFillBackground(false);
    table->viewport()->setAutoFillBackground(false);

    QHeaderView *rows = table->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(rowHeight);
    rows->setDefaultSectionSize(rowHeight);
}

} // namespace RowTable
