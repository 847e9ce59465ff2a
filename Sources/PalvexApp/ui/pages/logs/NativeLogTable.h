// The log table: time, level and message over LogTableModel, in fixed 28-pixel rows scrolled by
// the pixel. Across every change it keeps the line at the top of the view where it was, to the
// pixel, and the selected lines selected (by line id, taken from the old rows before the change),
// or, while following, shows the newest line. Warning and error rows are tinted and their level
// drawn as a pill. Copying (Ctrl+C, and the context menu's one item) puts "time level message"
// lines on the clipboard. The header's widths and order are kept in the settings.
#pragma once

#include "LogTableModel.h"

#include "ui/kit/MonitorTable.h"

#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

#include <optional>

class Clipboard;
class Defaults;

// Unlike the other monitoring tables: several rows selected at once, columns the user may move,
// and the titles' widths and order kept in the settings.
class NativeLogTable : public MonitorTable {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;
    static constexpr int headerHeight = 28;
    // Column widths until the user sets them.
    static constexpr int timeWidth = 70;
    static constexpr int levelWidth = 64;
    static constexpr int messageWidth = 300;
    static constexpr int minimumWidth = 54;
    static constexpr int maximumWidth = 4000;
    // Time, level, message: the widths above, fitted to the code face.
    static QList<TableColumn> columns();

    NativeLogTable(const QList<LogLine> &source, Defaults &defaults, Clipboard &clipboard, QWidget *parent = nullptr);

    LogTableModel *logModel() const { return m_model; }

    bool follows() const { return m_follow; }
    // On: the newest line is shown now and after every change. Off: the view stays where it is.
    void setFollow(bool follow);
    // A change of the source, applied to the rows with the position and selection kept.
    void apply(const LogsDelta &delta);
    // A new filter rebuilds the rows, with the position and selection kept.
    void setFilter(const LogsRules::Filter &filter);

    // The text to copy: the clicked row alone when `clicked`, a row was right-clicked and it is not
    // selected; else the selected rows, in order. "" for none.
    QString selectedText(bool clicked) const;
    // Puts selectedText(clicked) on the clipboard; nothing happens for "".
    void copy(bool clicked);
    // The row the context menu was opened for (-1: none).
    int clickedRow() const { return m_clickedRow; }
    // Opens the context menu for `row` (-1: none) as a right-click does; it holds its text.
    QMenu *openMenu(int row, const QPoint &globalPos);
    QMenu *menu() const { return m_menu; }

protected:
    bool event(QEvent *e) override;
    bool viewportEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    struct Anchor {
        qint64 id;
        int offset; // the view's top below the top of that line's row
        int x;
    };
    std::optional<Anchor> takeAnchor() const;
    QSet<qint64> selectedIds() const;
    void reselect(const QSet<qint64> &ids);
    void place(const std::optional<Anchor> &anchor);
    QList<int> selectedRows() const;

    LogTableModel *m_model;
    Clipboard &m_clipboard;
    bool m_follow = false;
    int m_clickedRow = -1;
    QPointer<QMenu> m_menu;
};

// Paints a log cell from the model's roles: the tint and left bar of a warning or error row, the
// selection, the level pill and the text in the code font.
class LogCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int cellInset = 5; // half the space between columns
    static constexpr int textLeading = 8;
    static constexpr int textTrailing = 4;
    static constexpr int pillInsetY = 4;
    static constexpr int pillRadius = 5;
    static constexpr int barWidth = 3;
    static constexpr int barInsetY = 5;
    static constexpr double rowTintAlpha = 0.045;
    static constexpr double barAlpha = 0.65;
    static constexpr double pillAlpha = 0.12;

    explicit LogCellDelegate(QHeaderView *header, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The colour of a severity's tint (none for normal lines) and of a column's text.
    static std::optional<QColor> tone(int severity, const QWidget *widget);
    static QColor textColor(int column, int severity, const QWidget *widget);

private:
    QHeaderView *m_header;
};
