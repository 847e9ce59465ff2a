// The painted rows of the group editor's two lists: a library candidate (symbol, title over
// detail, a member mark) and a member (position, drag handle, title over detail, the "已失效"
// badge and a remove button). Both show a checkbox while their list is choosing.
#pragma once

#include <QStyledItemDelegate>

#include <functional>

class CandidateDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class MemberDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 46;
    using QStyledItemDelegate::QStyledItemDelegate;

    // Parts of a row that take a click, for the row's rectangle.
    static QRect checkboxRect(const QRect &row);
    static QRect removeRect(const QRect &row);
    static QRect badgeRect(const QRect &row, const QFont &font);

    // What a click on a part asks; the sheet connects them to the state.
    std::function<void(const QModelIndex &)> onRemove;
    std::function<void(const QModelIndex &)> onToggle;

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};

namespace GroupEditorPaint {
// A checkbox drawn in the kit's colours, ticked or not.
void checkbox(QPainter &p, const QRectF &box, bool on, const QWidget *widget);
} // namespace GroupEditorPaint
