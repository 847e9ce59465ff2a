// Paints the cells of the rules table: the index, the type as a tag on a well, the value (or
// "其余所有请求" for a rule without one) over its options, and the policy's outbound tag, led by
// "命中" on a row the route answer names. Rows are 52 points tall; a divider, inset 16 points,
// separates them.
#pragma once

#include <QStyledItemDelegate>

class RuleRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 52;
    static constexpr int sidePadding = 16;
    static constexpr int columnGap = 12;
    static constexpr int typeTagHeight = 22;

    explicit RuleRowDelegate(QObject *parent = nullptr);

    // The part of a cell its content takes: the row's side padding on the outer columns, half the
    // gap on the sides that face another column.
    static QRectF contentRect(const QRect &cell, int column);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // A value's tooltip in lines half the screen wide.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index) override;
};
