// The body of the editor table: the rows over EditorTableModel, painted by one delegate with the
// host's selection as a rounded fill across the row. Rows are one line tall unless a cell wraps
// (to at most 3 lines); only the rows that need more get a height of their own.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

class EditorTable;

class EditorTableView final : public QTableView {
    Q_OBJECT
public:
    static constexpr int verticalPadding = 9;
    static constexpr int rowGap = 2;
    static constexpr int maximumLines = 3;

    explicit EditorTableView(EditorTable *table);

    // Column widths of the cells (the column area split by the shares); the view adds the check
    // box column, the gaps and the side padding.
    void setCellWidths(const QList<int> &widths);
    const QList<int> &cellWidths() const { return m_cellWidths; }
    // Where a row's check box lies, in viewport coordinates.
    QRect checkBoxRect(int row) const;
    // Measures the rows again (all when `last` is -1).
    void updateRowHeights(int first = 0, int last = -1);
    // The height a row needs at the current widths.
    int rowHeightFor(int row) const;
    using QTableView::rowHeight;
    int oneLineHeight() const;

    // The width a cell's text may take: the column's share, the last column narrowed by the
    // scroll bar.
    int cellTextWidth(int column) const;
    // The cell as shown: the rows hold their texts ready to show (names and values as written).
    QString shownText(const QModelIndex &index) const;

    // The text rectangle of a cell inside its column's rectangle.
    QRect textRect(const QRect &cell, int column) const;
    EditorTable *table() const { return m_table; }

protected:
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    EditorTable *m_table;
    QList<int> m_cellWidths;
    struct Measure;
    int rowHeight(int row, const Measure &measure) const;
    QList<int> textWidths() const;
    QList<int> m_measuredWidths; // the text widths every row was last measured at
};

class EditorCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit EditorCellDelegate(EditorTableView *view);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The fonts of the cells: the first column's (code for rules, strong small for groups), the rest.
    QFont firstFont() const;
    static QFont cellFont();
    // The lines a wrapped cell takes at that width, 1 to 3.
    static int lineCount(const QString &text, const QFont &font, int width);
    static int lineCount(const QString &text, const QFontMetrics &metrics, const QFont &font, int width);
    // An upper bound of one character's advance.
    static int fullWidth(const QFontMetrics &metrics);

private:
    EditorTableView *m_view;
};
