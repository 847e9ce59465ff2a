// Column widths of the monitoring tables (dashboard requests, DNS cache, log). The design gives
// widths for a narrow UI face; a column that holds data of a known form (a time, a byte count, a
// record type) is at least as wide as a sample of that data in the table's own font, so a wider
// face shows it whole. Each column keeps its own minimum and maximum while the user drags it.
#pragma once

#include <QFont>
#include <QList>
#include <QString>

#include <limits>

class QHeaderView;
class QTableView;

struct TableColumn {
    int minimum;
    int ideal;
    int maximum = std::numeric_limits<int>::max();
    QString sample; // the widest text of the column's usual data; "" for free text
    QFont font; // the face the sample is drawn in
};

namespace TableColumns {

// `width`, or the sample's width in its font plus `inset` on both sides when that is wider.
int fitted(int width, const TableColumn &column, int inset);

// Sets the columns' starting widths and holds each column between its own minimum and maximum
// (both fitted as above) while it is resized.
void apply(QTableView *table, const QList<TableColumn> &columns, int inset);

// Puts every column back between its bounds: widths restored from an earlier run were measured in
// another face or language, or under other bounds, and never set a column below its fitted minimum.
void hold(QTableView *table, const QList<TableColumn> &columns, int inset);

} // namespace TableColumns
