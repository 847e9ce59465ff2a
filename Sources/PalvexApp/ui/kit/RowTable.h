// The look and behaviour the read-only tables of the monitoring pages share (the DNS and other
// data tables, the dashboard's requests, the log): no frame, grid or background of their own,
// whole rows selected, one line per cell, fixed rows scrolled by the pixel, no row numbers.
#pragma once

#include <QAbstractItemView>

class QTableView;

namespace RowTable {

void setUp(QTableView *table, int rowHeight, QAbstractItemView::SelectionMode selection);

} // namespace RowTable
