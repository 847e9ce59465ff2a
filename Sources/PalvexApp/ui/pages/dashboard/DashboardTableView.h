// The dashboard request table: seven columns over DashboardRequestTable, sorted by a click on a
// header, one row selected at a time, in fixed rows drawn in the design's fonts and colours
// (digits monospaced; alternating backgrounds only while there are rows).
#pragma once

#include "ui/kit/MonitorTable.h"

#include <QStyledItemDelegate>

// Unlike the other monitoring tables: sortable titles, hovered rows, the target column stretching,
// bands only under the rows there are, and the surface filled by the rows on every tick.
class DashboardTableView : public MonitorTable {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;
    static constexpr int headerHeight = 28;
    explicit DashboardTableView(QWidget *parent = nullptr);
    // The columns' ideal widths, the target's taking what is left.
    void setModel(QAbstractItemModel *model) override;
    // Target, application, policy, up, down, time, number.
    static QList<TableColumn> columns();

protected:
    void paintBackdrop(QPainter &painter, const QRect &area) override;
};

class DashboardCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int cellInset = 8;
    using QStyledItemDelegate::QStyledItemDelegate;
    // Takes the font and colours of the scheme now, once per paint of the table.
    void beginPaint(const QWidget *view) const;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // One line of text in `box`, elided to fit (unless Qt::ElideNone), placed as QPainter::drawText
    // places a single line (Qt::TextSingleLine) and drawn in the painter's pen; answers its width.
    static qreal drawLine(QPainter *painter, const QRectF &box, QString text, Qt::Alignment alignment,
        Qt::TextElideMode elide, const QFont &font);

private:
    // Set by beginPaint; a paint the view did not announce takes them itself.
    mutable QFont m_font;
    mutable QColor m_primary;
    mutable QColor m_secondary;
    mutable QColor m_selected;
    mutable QColor m_hovered;
};

// Titles in the small face, the sorted one strong with a chevron beside it.
class DashboardHeaderView : public MonitorHeader {
    Q_OBJECT
public:
    explicit DashboardHeaderView(QWidget *parent = nullptr);

protected:
    void paintTitle(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};
