/*
 * Lays out the dashboard cards in one or two columns, a count chosen from the width less both
 * shadow insets through ActivityRules::dashboardGrid. The layout owns its items in m_items.
 * heightForWidth and setGeometry walk the rows the same way: each row is as tall as its tallest
 * item. Because of this, the height the layout reports matches where it places the cards.
 */
#include "DashboardGridLayout.h"

#include "ActivityRules.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

DashboardGridLayout::DashboardGridLayout(int inset, QWidget *parent) : QLayout(parent), m_inset(inset)
{
    setContentsMargins(0, 0, 0, 0);
    // Between the widgets: the cards' gap less the two shadow margins that already part them.
    setSpacing(std::max(0, ActivityRules::cardSpacing - 2 * inset));
}

DashboardGridLayout::~DashboardGridLayout()
{
    // Deletes each layout item the layout still holds.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void DashboardGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *DashboardGridLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *DashboardGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

bool DashboardGridLayout::gridAt(int width) const
{
    return ActivityRules::dashboardGrid(width - 2 * m_inset);
}

int DashboardGridLayout::itemHeight(int index) const
{
    QLayoutItem *item = m_items.at(index);
    // An item's height is the larger of its hint and its minimum.
    return std::max(item->sizeHint().height(), item->minimumSize().height());
}

QSize DashboardGridLayout::sizeHint() const
{
    // The preferred width is the grid's minimum plus both insets, so the layout asks for the grid.
    const int width = ActivityRules::gridMinimumWidth + 2 * m_inset;
    return { width, heightForWidth(width) };
}

QSize DashboardGridLayout::minimumSize() const
{
    // Narrower than the grid it becomes a column, whose height comes through heightForWidth; the
    // minimum is the grid's, or a wide page could never be shorter than the column.
    return { 0, heightForWidth(sizeHint().width()) };
}

int DashboardGridLayout::heightForWidth(int width) const
{
    const int perRow = columns(width);
    int height = 0;
    int rows = 0;
    // With four items, two columns give 2 rows and one column gives 4. An empty layout is 0 tall.
    for (int i = 0; i < m_items.size(); i += perRow) {
        int row = 0;
        for (int k = i; k < std::min<qsizetype>(i + perRow, m_items.size()); ++k)
            row = std::max(row, itemHeight(k));
        height += row;
        ++rows;
    }
    return height + std::max(0, rows - 1) * spacing();
}

void DashboardGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const int perRow = columns(rect.width());
    const int gap = spacing();
    // Cell edges are rounded from exact positions. At width 1001 with gap 1, cells are 500, the
    // second starting at 501 and ending at 1001, so no rounding drift builds up.
    const double cellWidth = double(rect.width() - (perRow - 1) * gap) / perRow;
    int top = rect.top();
    for (int i = 0; i < m_items.size(); i += perRow) {
        int row = 0;
        const int end = int(std::min<qsizetype>(i + perRow, m_items.size()));
        for (int k = i; k < end; ++k)
            row = std::max(row, itemHeight(k));
        for (int k = i; k < end; ++k) {
            const int column = k - i;
            const int left = rect.left() + int(std::lround(column * (cellWidth + gap)));
            const int right = rect.left() + int(std::lround(column * (cellWidth + gap) + cellWidth));
            // Each item keeps its own height at the row's top; it is not stretched to the row's
            // height.
            m_items.at(k)->setGeometry(QRect(left, top, right - left, itemHeight(k)));
        }
        // The next row starts below this row's tallest item plus the gap.
        top += row + gap;
    }
}
