// The execution card's two layouts, each a QLayout over a pure measurement that the tests drive
// with plain numbers:
// - OutboundPathFlowLayout lays chips left to right and wraps them onto further lines; no chip is
//   offered more than the maximum item width nor more than the line, and the first chip of a line
//   stays there however wide it is. It always claims the whole width it is given.
// - GlobalOutboundRowLayout puts the global exit picker beside the path from 680 wide on (the
//   picker 38 % of the row, 260 to 490), and stacks them on a narrower card.
// Nothing is cached: every call measures the children again.
#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <functional>

namespace OutboundPathFlow {

struct Child {
    double idealWidth = 0;                      // the width the child asks for, unconstrained
    std::function<double(double width)> height; // its height when given that width
};

struct Measurements {
    QList<QSizeF> sizes;      // per child, in order
    QList<QPointF> positions; // top-leading corners, relative to the container
    double height = 0;
};

Measurements measure(const QList<Child> &children, double width, double spacing, double maximumItemWidth);
// The width asked for without a proposal: every ideal width plus one spacing each, at least 1.
double unproposedWidth(const QList<Child> &children, double spacing);

} // namespace OutboundPathFlow

namespace GlobalOutboundRow {

inline constexpr double stackBelow = 680;
inline constexpr double unproposedWidth = 800;

struct Layout {
    double pickerWidth = 0;
    double pathWidth = 0;
    double pickerHeight = 0;
    double pathHeight = 0;
    bool stacked = false;
    double height(double spacing) const;
};

// The heights are asked of the picker and the path at the widths they get.
Layout layout(double width, double spacing, const std::function<double(double)> &pickerHeight,
              const std::function<double(double)> &pathHeight);

} // namespace GlobalOutboundRow

class OutboundPathFlowLayout : public QLayout {
    Q_OBJECT
public:
    OutboundPathFlowLayout(int spacing, int maximumItemWidth, QWidget *parent = nullptr);
    ~OutboundPathFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

private:
    QList<OutboundPathFlow::Child> children() const;
    QList<QLayoutItem *> m_items;
    int m_spacing;
    int m_maximumItemWidth;
};

// Exactly two children: the picker, then the path.
class GlobalOutboundRowLayout : public QLayout {
    Q_OBJECT
public:
    explicit GlobalOutboundRowLayout(int spacing, QWidget *parent = nullptr);
    ~GlobalOutboundRowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    // The split at a width, as the layout places its children.
    GlobalOutboundRow::Layout layoutAt(int width) const;

private:
    QList<QLayoutItem *> m_items;
    int m_spacing;
};
