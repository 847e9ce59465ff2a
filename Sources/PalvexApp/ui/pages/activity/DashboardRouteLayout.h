// The five slots of the activity page's route row, side by side in shares of the row's width: a
// quarter, a 1-wide divider, a half, a divider, a quarter, a side growing into the half when its
// child's size hint needs more (DashboardRoute::slotWidths). A sixth child or later is
// neither measured nor placed; with fewer children the last slots stay empty. Each child gets its
// slot's width and is centred vertically; the row is as tall as its tallest child.
#pragma once

#include <QLayout>
#include <QList>

#include <array>

class DashboardRouteLayout : public QLayout {
    Q_OBJECT
public:
    explicit DashboardRouteLayout(QWidget *parent = nullptr);
    ~DashboardRouteLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    // 900 wide (the width a row answers when it is left open), as tall as the tallest child.
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

private:
    // The slots of a row `width` wide, given what the side children need.
    std::array<double, 5> slots(double width) const;
    // The tallest paired child offered its slot of a row `width` wide.
    int tallest(double width) const;

    QList<QLayoutItem *> m_items;
};
