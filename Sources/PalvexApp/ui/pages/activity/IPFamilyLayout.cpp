/*
 * Arranges its items by the shared column rules. heightForWidth measures each item at the column
 * width and takes the tallest when they sit side by side, or the sum plus row gaps when stacked.
 * setGeometry gives each item the rect that placements computes for the same width. The layout
 * owns the QLayoutItems handed to it and deletes them when it is destroyed.
 */
#include "IPFamilyLayout.h"

#include "IPInfoRules.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Columns = IPInfoRules::Columns;

IPFamilyLayout::IPFamilyLayout(QWidget *parent)
    : QLayout(parent)
{
    // Zero margins make the bounds passed to placements the whole rect set on the layout.
    setContentsMargins(0, 0, 0, 0);
}

IPFamilyLayout::~IPFamilyLayout()
{
    // takeAt shrinks the list on each call, so index 0 reaches every item until it returns null.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void IPFamilyLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *IPFamilyLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

int IPFamilyLayout::itemHeight(QLayoutItem *item, int width) const
{
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

int IPFamilyLayout::heightForWidth(int width) const
{
    if (m_items.isEmpty())
        return 0;
    // Floored so an item is never measured wider than it is placed; at 700 wide the column is (700
    // − 14) / 2 = 343.
    const int column = int(std::floor(Columns::columnWidth(width)));
    int height = 0;
    if (Columns::sideBySide(width)) {
        for (QLayoutItem *item : m_items)
            height = std::max(height, itemHeight(item, column));
        return height;
    }
    for (QLayoutItem *item : m_items)
        height += itemHeight(item, column);
    // One gap between each pair: two stacked items of 100 give 100 + 100 + 12 = 212.
    return height + Columns::rowGap * int(m_items.size() - 1);
}

QSize IPFamilyLayout::sizeHint() const
{
    return { Columns::openWidth, heightForWidth(Columns::openWidth) };
}

QSize IPFamilyLayout::minimumSize() const
{
    int width = 0;
    for (QLayoutItem *item : m_items)
        width = std::max(width, item->minimumSize().width());
    // Clamped to 1 so heightForWidth is never asked about a zero width.
    return { width, heightForWidth(std::max(width, 1)) };
}

QList<QRect> IPFamilyLayout::placements(const QRect &bounds) const
{
    QList<QRect> rects;
    const double column = Columns::columnWidth(bounds.width());
    if (Columns::sideBySide(bounds.width())) {
        for (int i = 0; i < m_items.size(); ++i) {
            // Both edges are rounded separately, so the columns and the gap add up to the full
            // width. At 701 the column is 343.5: the first spans 0..344 and the second 358..701.
            const double left = i * (column + Columns::columnGap);
            const int x0 = int(std::lround(left));
            const int x1 = int(std::lround(left + column));
            // Each tile gets the full bounds height, which heightForWidth sized to the tallest
            // tile.
            rects.append(QRect(bounds.x() + x0, bounds.y(), x1 - x0, bounds.height()));
        }
        return rects;
    }
    int y = bounds.y();
    for (QLayoutItem *item : m_items) {
        const int height = itemHeight(item, bounds.width());
        rects.append(QRect(bounds.x(), y, bounds.width(), height));
        y += height + Columns::rowGap;
    }
    return rects;
}

void IPFamilyLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    // One rect per item, in item order, so rects[i] belongs to m_items[i].
    const QList<QRect> rects = placements(rect.marginsRemoved(contentsMargins()));
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(rects[i]);
}
