// Paints the requests list: application headers with the shared header painter, and request
// rows as two lines (the target and the outbound tag; the network, byte counts and time) beside
// the destination tile, on a selected or hovered surface. Fixed heights; the help texts (the raw
// target, the tag's decoded name) come from helpEvent.
#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

#include <optional>

class AppNames;
struct Connection;

class RequestRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int padding = 12;
    static constexpr int spacing = 12;
    static constexpr int lineSpacing = 6;
    static constexpr int itemGap = 2; // between list items
    static constexpr int byteWidth = 72;
    static constexpr int timeWidth = 58;
    static constexpr qreal radius = 11;

    explicit RequestRowDelegate(AppNames &names, QObject *parent = nullptr);

    static int rowHeight();
    static int headerHeight();

    // Where a row's parts go in `rect` (the item's rect less the gap).
    struct RowLayout {
        QRectF surface;
        QPointF tile;
        QRectF target;
        QRectF tag;
        QRectF network;
        QList<QRectF> bytes;
        QRectF time;
    };
    static RowLayout layout(const QRectF &rect, const Connection &connection);
    static QRectF itemSurface(const QRect &itemRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    // Draws one header (for the rows and for the header pinned over the list's top).
    void paintHeader(QPainter &painter, const QRectF &rect, const QModelIndex &index, bool hovered, const QWidget *widget) const;

private:
    AppNames &m_names;
};
