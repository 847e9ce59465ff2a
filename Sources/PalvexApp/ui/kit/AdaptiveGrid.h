// A grid of equal columns as many as fit at a minimum width, filled row by row in insertion
// order; rows are as tall as their tallest item. Its height follows its width.
#pragma once

#include <QLayout>
#include <QList>

namespace AdaptiveGrid {
// Columns of at least `minimum` with `spacing` between them that fit in `width` (at least one).
int columns(int width, int minimum, int spacing);
}

class AdaptiveGridLayout : public QLayout {
public:
    AdaptiveGridLayout(int minimumColumn, int spacing, QWidget *parent = nullptr);
    ~AdaptiveGridLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    int place(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_minimum;
    int m_gap;
};
