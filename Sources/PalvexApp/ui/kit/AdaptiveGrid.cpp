/*
 * Places items in as many equal columns as fit the width, filling rows left to right; each row
 * takes its tallest item's height. heightForWidth runs the same placement without moving anything,
 * so the reported height matches the laid-out one.
 */
#include "AdaptiveGrid.h"

#include <QWidget>

#include <algorithm>

int AdaptiveGrid::columns(int width, int minimum, int spacing)
{
    // A zero or negative minimum would divide by zero or go negative, so it gives one column.
    if (minimum <= 0)
        return 1;
    // E.g. width 500, minimum 150, spacing 10: 510 / 160 = 3 columns; a width below the minimum
    // still gives 1.
    return std::max(1, (width + spacing) / (minimum + spacing));
}

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumn, int spacing, QWidget *parent)
    : QLayout(parent), m_minimum(minimumColumn), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    // The layout owns its items and deletes them.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void AdaptiveGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *AdaptiveGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

// The height comes from heightForWidth once the width is known; these only bound the width.
QSize AdaptiveGridLayout::sizeHint() const
{
    // The hint is three minimum columns wide with their two gaps.
    const int width = 3 * m_minimum + 2 * m_gap;
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const
{
    return {m_minimum, 0};
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

int AdaptiveGridLayout::place(const QRect &rect, bool apply) const
{
    const int n = AdaptiveGrid::columns(rect.width(), m_minimum, m_gap);
    // E.g. 500 pixels in 3 columns with 10-pixel gaps: (500 - 20) / 3 = 160 each.
    const double column = double(rect.width() - m_gap * (n - 1)) / n;
    int y = rect.y();
    int total = 0;
    for (qsizetype start = 0; start < m_items.size(); start += n) {
        int rowHeight = 0;
        for (qsizetype i = start; i < std::min(m_items.size(), start + n); ++i)
            rowHeight = std::max(rowHeight, m_items[i]->sizeHint().height());
        for (qsizetype i = start; i < std::min(m_items.size(), start + n); ++i) {
            const int c = int(i - start);
            // Both edges are computed from the exact column width before truncation, so rounding
            // never builds up; column 2 ends at 2 * 170 + 160 = 500.
            const int x0 = rect.x() + int(c * (column + m_gap));
            const int x1 = rect.x() + int(c * (column + m_gap) + column);
            if (apply)
                m_items[i]->setGeometry(QRect(x0, y, x1 - x0, rowHeight));
        }
        // Gaps count only between rows, so the total has no trailing gap, and no items give a
        // height of 0.
        total += rowHeight + (start > 0 ? m_gap : 0);
        y += rowHeight + m_gap;
    }
    return total;
}
