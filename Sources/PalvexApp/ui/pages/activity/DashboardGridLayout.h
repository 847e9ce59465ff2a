// The four dashboard cards of the activity page: a 2 × 2 grid, the two cards of a row sharing its
// width, when the cards' visible width reaches 640, else one column in the order added. The cards
// are placed with their shadow margins around their visible rectangles, which stand 16 apart.
#pragma once

#include <QLayout>
#include <QList>

class DashboardGridLayout : public QLayout {
    Q_OBJECT
public:
    // `inset`: the shadow margin each card widget has around its visible card.
    explicit DashboardGridLayout(int inset, QWidget *parent = nullptr);
    ~DashboardGridLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    // Whether a layout `width` wide (shadow margins included) is a grid.
    bool gridAt(int width) const;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

private:
    int columns(int width) const { return gridAt(width) ? 2 : 1; }
    int itemHeight(int index) const;

    int m_inset;
    QList<QLayoutItem *> m_items;
};
