/*
 * Places up to five children side by side in slots whose widths come from
 * DashboardRoute::slotWidths, given the row width and the size-hint widths of the first and fifth
 * children. The layout owns its items. tallest() and setGeometry both call slots(), so the height
 * reported for a width is measured at the same slot widths used for placement.
 */
#include "DashboardRouteLayout.h"

#include "ActivityCardRules.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The slot count matches the five-element array from slots().
constexpr int slotCount = 5;

// A child's height when offered `width` and an open height.
int heightAt(QLayoutItem *item, int width)
{
    // Height-for-width children are measured at the slot width; others use their size hint.
    if (item->hasHeightForWidth())
        return item->heightForWidth(width);
    return item->sizeHint().height();
}

} // namespace

DashboardRouteLayout::DashboardRouteLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

DashboardRouteLayout::~DashboardRouteLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void DashboardRouteLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *DashboardRouteLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *DashboardRouteLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

std::array<double, 5> DashboardRouteLayout::slots(double width) const
{
    // A side's need is its child's size hint: what it shows whole at its font's own size.
    const auto need = [this](int index) {
        QLayoutItem *item = itemAt(index);
        // A missing or empty child needs no width.
        return item && !item->isEmpty() ? double(item->sizeHint().width()) : 0.0;
    };
    // Index slotCount - 1 is the fifth child, the right side.
    return DashboardRoute::slotWidths(width, need(0), need(slotCount - 1));
}

int DashboardRouteLayout::tallest(double width) const
{
    const auto slots = this->slots(width);
    int height = 0;
    const int paired = std::min<int>(int(m_items.size()), slotCount);
    for (int i = 0; i < paired; ++i) {
        QLayoutItem *item = m_items.at(i);
        // Empty children add no height.
        if (item->isEmpty())
            continue;
        height = std::max(height, heightAt(item, int(std::lround(slots[size_t(i)]))));
    }
    return height;
}

QSize DashboardRouteLayout::sizeHint() const
{
    return {int(DashboardRoute::unspecifiedWidth), tallest(DashboardRoute::unspecifiedWidth)};
}

QSize DashboardRouteLayout::minimumSize() const
{
    // The row may shrink to nothing.
    return {0, 0};
}

int DashboardRouteLayout::heightForWidth(int width) const
{
    return tallest(width);
}

void DashboardRouteLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const auto slots = this->slots(rect.width());
    // x runs as a double and each edge is rounded from it, so the slot widths add up to the row
    // width without drift.
    double x = rect.left();
    const int paired = std::min<int>(int(m_items.size()), slotCount);
    for (int i = 0; i < paired; ++i) {
        QLayoutItem *item = m_items.at(i);
        const double slot = slots[size_t(i)];
        const int left = int(std::lround(x));
        const int width = int(std::lround(x + slot)) - left;
        int height = rect.height();
        // Vertically expanding children fill the row. Others get their measured height, at least
        // their minimum and at most the row's height.
        if (!(item->expandingDirections() & Qt::Vertical))
            height = std::min(rect.height(), std::max(heightAt(item, width), item->minimumSize().height()));
        // For example, a 24-tall child in a 40-tall row starts 8 below the top.
        const int top = rect.top() + (rect.height() - height) / 2;
        item->setGeometry(QRect(left, top, width, height));
        x += slot;
    }
    // Children past the fifth are not placed.
    for (int i = paired; i < m_items.size(); ++i)
        if (QWidget *w = m_items.at(i)->widget())
            w->setGeometry(QRect());
}
