// Paints the node page's list: a section's header (symbol, title, count) and each node row on its
// section's card (icon tile, title over subtitle, kind tag, latency badge, chevron), with the
// hover wash and the dividers between rows. Fixed heights; no widget per row.
#pragma once

#include <QStyledItemDelegate>

class NodeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int margin = 28;       // the page's edges
    static constexpr int headerHeight = 40; // the header line and 8 below it
    static constexpr int rowHeight = 60;    // 14 + two lines + 14
    static constexpr int sectionGap = 24;   // under a section's last row
    static constexpr int kindSlot = 96;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The section's card around a row of it.
    static QRectF cardRect(const QRect &row, int position, int sectionSize, int width);
};

namespace NodeRowPaint {
// The kit's latency badge, painted: a dot and the text at the trailing edge of `box`.
void latencyBadge(QPainter &p, const QRectF &box, std::optional<qint64> latency, bool testing, const QWidget *widget);
// The kit's icon tile in its off look.
void iconTile(QPainter &p, const QRectF &tile, const QString &symbol, const QWidget *widget);
} // namespace NodeRowPaint
