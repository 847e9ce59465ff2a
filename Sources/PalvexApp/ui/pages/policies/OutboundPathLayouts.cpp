/*
 * Runs the two pure measurements and wraps each in a QLayout that turns its items into height
 * callbacks. For a proposed width, the wrapper measures, then either reports the height (sizeHint,
 * minimumSize, heightForWidth) or places the items (setGeometry). Both layouts own their items:
 * they delete them on destruction, while takeAt hands an item back to the caller. Sizes are
 * rounded up with `whole`, positions to the nearest pixel.
 */
#include "OutboundPathLayouts.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace OutboundPathFlow {

Measurements measure(const QList<Child> &children, double width, double spacing, double maximumItemWidth)
{
    Measurements result;
    const double line = std::max(width, 1.0);
    double x = 0;
    double y = 0;
    double lineHeight = 0;
    for (const Child &child : children) {
        const double w = std::min({ child.idealWidth, maximumItemWidth, line });
        // A child without a height callback counts as 0 high.
        const double h = child.height ? child.height(w) : 0;
        // With a line of 200 and spacing 8, chips of 120 and 90 wrap: x is 128 after the first,
        // and 128 + 90 > 200. `x > 0` keeps a wrap from leaving an empty line.
        if (x > 0 && x + w > line) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        result.positions.append({ x, y });
        result.sizes.append({ w, h });
        // The spacing after the last chip of a line only matters for the next chip's test, so it
        // never forces a wrap by itself.
        x += w + spacing;
        lineHeight = std::max(lineHeight, h);
    }
    // The height excludes any trailing spacing; no children measure 0.
    result.height = children.isEmpty() ? 0 : y + lineHeight;
    return result;
}

double unproposedWidth(const QList<Child> &children, double spacing)
{
    double sum = 0;
    // With ideals 100 and 60 and spacing 8 the sum is 176, and measuring at 176 keeps both chips
    // on one line (108 + 60 ≤ 176).
    for (const Child &child : children)
        sum += child.idealWidth + spacing;
    return std::max(sum, 1.0);
}

} // namespace OutboundPathFlow

namespace GlobalOutboundRow {

double Layout::height(double spacing) const
{
    // Stacked adds one spacing between the picker and the path; side by side takes the taller of
    // the two.
    return stacked ? pickerHeight + spacing + pathHeight : std::max(pickerHeight, pathHeight);
}

Layout layout(double width, double spacing, const std::function<double(double)> &pickerHeight,
              const std::function<double(double)> &pathHeight)
{
    Layout result;
    result.stacked = width < stackBelow;
    // At width 1000 the picker gets max(380, 260) = 380; at 1400, 532 is capped to 490. Stacked at
    // 600, the picker takes the full width capped at 490, while the path gets 600.
    result.pickerWidth = std::min(result.stacked ? width : std::max(0.38 * width, 260.0), 490.0);
    // Side by side, the path keeps at least 1 however little is left.
    result.pathWidth = result.stacked ? width : std::max(width - result.pickerWidth - spacing, 1.0);
    result.pickerHeight = pickerHeight ? pickerHeight(result.pickerWidth) : 0;
    result.pathHeight = pathHeight ? pathHeight(result.pathWidth) : 0;
    return result;
}

} // namespace GlobalOutboundRow

namespace {

// A child's height when given `width` and an open height.
double heightAt(QLayoutItem *item, double width)
{
    // An empty item takes no height even if it reports one.
    if (item->isEmpty())
        return 0;
    if (item->hasHeightForWidth())
        return item->heightForWidth(int(std::lround(width)));
    return item->sizeHint().height();
}

int whole(double value)
{
    // Rounds up, but subtracts 1e-6 first so float noise such as 40.0000001 gives 40 rather than
    // 41.
    return int(std::ceil(value - 1e-6));
}

void deleteAll(QList<QLayoutItem *> &items)
{
    qDeleteAll(items);
    items.clear();
}

} // namespace

// MARK: OutboundPathFlowLayout

OutboundPathFlowLayout::OutboundPathFlowLayout(int spacing, int maximumItemWidth, QWidget *parent)
    : QLayout(parent), m_spacing(spacing), m_maximumItemWidth(maximumItemWidth)
{
    // Zero margins keep the measured positions relative to `rect` itself.
    setContentsMargins(0, 0, 0, 0);
}

OutboundPathFlowLayout::~OutboundPathFlowLayout()
{
    deleteAll(m_items);
}

void OutboundPathFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    // Invalidating makes the parent ask for sizes again with the new item.
    invalidate();
}

QLayoutItem *OutboundPathFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *OutboundPathFlowLayout::takeAt(int index)
{
    // Out of range returns null, which QLayout's iteration over items relies on.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<OutboundPathFlow::Child> OutboundPathFlowLayout::children() const
{
    QList<OutboundPathFlow::Child> result;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        // Empty items are left out, so measurement indexes count only non-empty items;
        // `setGeometry` must skip exactly the same ones.
        result.append({ double(item->sizeHint().width()), [item](double w) { return heightAt(item, w); } });
    }
    return result;
}

QSize OutboundPathFlowLayout::sizeHint() const
{
    const auto kids = children();
    const double width = OutboundPathFlow::unproposedWidth(kids, m_spacing);
    const auto m = OutboundPathFlow::measure(kids, width, m_spacing, m_maximumItemWidth);
    // The hint is the single-line width and its height.
    return { whole(width), whole(m.height) };
}

QSize OutboundPathFlowLayout::minimumSize() const
{
    // At width 1 every chip sits on its own line, which gives the tallest height.
    return { 1, heightForWidth(1) };
}

int OutboundPathFlowLayout::heightForWidth(int width) const
{
    return whole(OutboundPathFlow::measure(children(), std::max(width, 1), m_spacing, m_maximumItemWidth).height);
}

void OutboundPathFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const auto m = OutboundPathFlow::measure(children(), std::max(rect.width(), 1), m_spacing, m_maximumItemWidth);
    int i = 0;
    for (QLayoutItem *item : m_items) {
        // Skipping the same empty items as `children()` keeps `i` aligned with the measurements.
        if (item->isEmpty())
            continue;
        const QPointF at = m.positions.at(i);
        const QSizeF size = m.sizes.at(i);
        item->setGeometry(QRect(rect.left() + int(std::lround(at.x())), rect.top() + int(std::lround(at.y())),
                                whole(size.width()), whole(size.height())));
        ++i;
    }
}

// MARK: GlobalOutboundRowLayout

GlobalOutboundRowLayout::GlobalOutboundRowLayout(int spacing, QWidget *parent) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

GlobalOutboundRowLayout::~GlobalOutboundRowLayout()
{
    deleteAll(m_items);
}

void GlobalOutboundRowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *GlobalOutboundRowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *GlobalOutboundRowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

GlobalOutboundRow::Layout GlobalOutboundRowLayout::layoutAt(int width) const
{
    // `value` returns null for a missing index, so a missing picker or path measures 0 high.
    QLayoutItem *picker = m_items.value(0);
    QLayoutItem *path = m_items.value(1);
    return GlobalOutboundRow::layout(
        width, m_spacing, [picker](double w) { return picker ? heightAt(picker, w) : 0.0; },
        [path](double w) { return path ? heightAt(path, w) : 0.0; });
}

QSize GlobalOutboundRowLayout::sizeHint() const
{
    // The hint is measured at 800 wide, which is side by side because 800 ≥ 680.
    const int width = int(GlobalOutboundRow::unproposedWidth);
    return { width, whole(layoutAt(width).height(m_spacing)) };
}

QSize GlobalOutboundRowLayout::minimumSize() const
{
    // At width 1 the row is stacked.
    return { 1, heightForWidth(1) };
}

int GlobalOutboundRowLayout::heightForWidth(int width) const
{
    return whole(layoutAt(width).height(m_spacing));
}

void GlobalOutboundRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const auto l = layoutAt(rect.width());
    if (QLayoutItem *picker = m_items.value(0))
        picker->setGeometry(QRect(rect.topLeft(), QSize(whole(l.pickerWidth), whole(l.pickerHeight))));
    if (QLayoutItem *path = m_items.value(1)) {
        // The path starts after the picker and one spacing, or below the picker when stacked.
        const double x = l.stacked ? 0 : l.pickerWidth + m_spacing;
        const double y = l.stacked ? l.pickerHeight + m_spacing : 0;
        path->setGeometry(QRect(rect.left() + int(std::lround(x)), rect.top() + int(std::lround(y)),
                                whole(l.pathWidth), whole(l.pathHeight)));
    }
    // A third child is not placed.
    for (qsizetype i = 2; i < m_items.size(); ++i)
        if (QWidget *w = m_items.at(i)->widget())
            w->setGeometry(QRect());
}
