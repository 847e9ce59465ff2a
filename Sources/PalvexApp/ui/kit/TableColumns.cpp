/*
 * Turns each TableColumn into a (minimum, maximum) pair fitted to its sample, then keeps the
 * header's sections inside those pairs. apply sets the starting widths and connects sectionResized
 * to holdSection so drags are corrected as they happen. hold corrects widths that are already set,
 * such as restored ones. Both compute the bounds afresh from the columns they are given.
 */
#include "TableColumns.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace TableColumns {

// Example: a sample 41.3 px wide with inset 6 needs 42 + 12 = 54, so a width of 50 becomes 54
// while 60 stays 60.
int fitted(int width, const TableColumn &column, int inset)
{
    if (column.sample.isEmpty())
        return width;
    const qreal text = QFontMetricsF(column.font).horizontalAdvance(column.sample);
    return std::max(width, int(std::ceil(text)) + 2 * inset);
}

namespace {

using Bounds = QList<std::pair<int, int>>;

Bounds boundsOf(const QList<TableColumn> &columns, int inset)
{
    Bounds bounds;
    for (const TableColumn &column : columns) {
        const int minimum = fitted(column.minimum, column, inset);
        // The maximum is raised to the fitted minimum when it is smaller, so std::clamp always
        // gets low ≤ high.
        bounds.append({ minimum, std::max(minimum, column.maximum) });
    }
    return bounds;
}

// Puts `section` back between its bounds when it left them. A stretching section takes what the
// view leaves; holding it would fight the view.
void holdSection(QHeaderView *header, const Bounds &bounds, int section, int size)
{
    // A section counts as stretching if its mode is Stretch, or if it is visually last while the
    // header stretches its last section.
    const bool stretches = header->sectionResizeMode(section) == QHeaderView::Stretch
        || (header->stretchLastSection() && header->visualIndex(section) == header->count() - 1);
    // Sections with no column entry are left as they are.
    if (section < 0 || section >= bounds.size() || stretches)
        return;
    const int held = std::clamp(size, bounds.at(section).first, bounds.at(section).second);
    // resizeSection emits sectionResized again, which re-enters here, finds the size within bounds
    // and stops.
    if (held != size)
        header->resizeSection(section, held);
}

} // namespace

void apply(QTableView *table, const QList<TableColumn> &columns, int inset)
{
    QHeaderView *header = table->horizontalHeader();
    const Bounds bounds = boundsOf(columns, inset);
    // This stays at the int maximum when the list is empty, which is why the header minimum is set
    // only for a non-empty list.
    int smallest = std::numeric_limits<int>::max();
    for (const auto &[minimum, maximum] : bounds)
        smallest = std::min(smallest, minimum);
    // The header knows one minimum and one maximum for all its sections; the rest is held below.
    if (!columns.isEmpty())
        header->setMinimumSectionSize(smallest);
    for (qsizetype i = 0; i < columns.size(); ++i)
        table->setColumnWidth(int(i), fitted(columns.at(i).ideal, columns.at(i), inset));
    // The lambda keeps its own copy of the bounds, and the table as context ends the connection
    // when the table goes.
    QObject::connect(header, &QHeaderView::sectionResized, table,
        [header, bounds](int section, int, int size) { holdSection(header, bounds, section, size); });
}

void hold(QTableView *table, const QList<TableColumn> &columns, int inset)
{
    QHeaderView *header = table->horizontalHeader();
    const Bounds bounds = boundsOf(columns, inset);
    for (int section = 0; section < header->count(); ++section)
        holdSection(header, bounds, section, header->sectionSize(section));
}

} // namespace TableColumns
