// The base of the read-only tables of the monitoring pages (the DNS and other data tables, the
// dashboard's requests, the log): no frame, grid or background of its own, whole rows selected,
// one line per cell, fixed rows scrolled by the pixel, no row numbers, column titles of a fixed
// height with hairline dividers. Column widths start from the font (TableColumns) and each column
// keeps its own bounds while dragged; a table may keep its titles' widths and order in a store.
// What one table does differently is said once, in its Kind.
#pragma once

#include "TableColumns.h"

#include <QByteArray>
#include <QColor>
#include <QHeaderView>
#include <QTableView>

#include <functional>
#include <optional>

class QTimer;

// Column titles in the caption face between insets, a hairline under them and a divider between
// sections (none after the last one shown). A table with titles of its own look overrides
// paintTitle.
class MonitorHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit MonitorHeader(QWidget *parent = nullptr);
    // The space beside a title, as the cells leave it beside their text.
    void setTitleInsets(int leading, int trailing);
    // See MonitorTable::setOpaqueRows: the titles fill their background with the surface colour.
    void setOpaqueSurface(bool on);

protected:
    void paintEvent(QPaintEvent *e) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    // Draws the title of `logicalIndex` in `rect` (the section less the insets); the painter is
    // restored after it.
    virtual void paintTitle(QPainter *painter, const QRect &rect, int logicalIndex) const;
    QString title(int logicalIndex) const;
    // The model's alignment for the title, left when it gives none.
    Qt::Alignment titleAlignment(int logicalIndex) const;

private:
    int m_leading = 0;
    int m_trailing = 0;
    bool m_opaqueSurface = false;
};

class MonitorTable : public QTableView {
    Q_OBJECT
public:
    struct Kind {
        int rowHeight;
        int headerHeight;
        QAbstractItemView::SelectionMode selection;
        bool sortable = false; // a click on a title sorts by it
        bool movableColumns = false;
        bool hover = false; // the row under the pointer is drawn hovered
        bool horizontalBar = false; // off: the columns fit the width and never scroll sideways
    };
    // Where the titles' widths and order are kept between runs.
    struct ColumnStore {
        std::function<std::optional<QByteArray>()> read;
        std::function<void(const QByteArray &)> write;
    };
    static constexpr int lastColumn = -1;
    // A resize or move is written to the store once the titles have been still this long (and
    // always when the table goes).
    static constexpr int columnSaveDelayMs = 400;

    MonitorTable(const Kind &kind, MonitorHeader *titles, QWidget *parent = nullptr);
    ~MonitorTable() override;

    // The wash of a selected row, the same in every table.
    static QColor selectedRowColor(const QWidget *widget);

    MonitorHeader *titles() const;

    // After setModel: the columns' starting widths and bounds, fitted with `inset` on both sides
    // of a sample; `stretching` takes what the view leaves beyond the others.
    void setColumns(const QList<TableColumn> &columns, int inset, int stretching = lastColumn);

    // Restores the titles' widths and order from `store` (a state that does not fit leaves them as
    // they are) and writes them back after each change, once the save delay has passed.
    void keepColumns(ColumnStore store);
    // Writes the titles' state now when a write is waiting.
    void saveColumns();
    bool columnSaveWaiting() const { return m_saveWaiting; }
    // For tests: how long the titles rest before their state is written.
    void setColumnSaveDelay(int ms);

    // For a table that lies wholly on a surface and repaints often: the rows fill their background
    // with the surface colour themselves, so that a repaint of them does not paint what lies
    // behind the table again.
    void setOpaqueRows(bool on);
    bool opaqueRows() const { return m_opaqueRows; }

protected:
    void paintEvent(QPaintEvent *e) override;
    // With opaque rows: paints over the surface under `area` before the rows are drawn.
    virtual void paintBackdrop(QPainter &painter, const QRect &area);

private:
    bool m_opaqueRows = false;
    ColumnStore m_store;
    QList<TableColumn> m_columns; // as setColumns fitted them, to hold restored widths
    int m_columnInset = 0;
    QTimer *m_saveTimer = nullptr;
    bool m_saveWaiting = false;
};
