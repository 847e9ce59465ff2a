// Paints the active connections list: application sections with the shared header painter, and
// connection rows in two layouts (traffic columns at the trailing side when the card is wide,
// else a second line of traffic cells). Fixed heights per layout; the raw target and outbound
// are the help texts (helpEvent).
#pragma once

#include <QStyledItemDelegate>

class AppNames;
struct ActiveConnection;
struct DisplayedRates;

class ActiveConnectionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int inset = 14;
    static constexpr int vertical = 12;
    static constexpr int columnGap = 20;
    static constexpr int trafficWidth = 104;
    static constexpr int tagMaxWidth = 140;
    static constexpr int itemGap = 2;
    // The list card's width from which the traffic has columns of its own.
    static constexpr int wideFrom = 620;

    explicit ActiveConnectionDelegate(AppNames &names, QObject *parent = nullptr);

    void setWide(bool wide) { m_wide = wide; }
    bool wide() const { return m_wide; }
    static int rowHeight(bool wide);
    static int sectionHeight();

    struct RowLayout {
        QRectF target;
        QRectF tag;
        QRectF network;
        QRectF upload;
        QRectF download;
    };
    static RowLayout layout(const QRectF &rect, const ActiveConnection &connection, bool wide);
    // A traffic cell's two lines: the rate (with its arrow in the narrow layout) and the total.
    static QString rateLine(const DisplayedRates &rates, bool upload, bool wide);
    static QString totalLine(const ActiveConnection &connection, bool upload);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

private:
    AppNames &m_names;
    bool m_wide = true;
};

// The column titles above the rows: "目标与路由", then "↑ 上传" and "↓ 下载" in the traffic columns
// when wide, else "速率 / 累计" at the trailing end.
class ActiveConnectionListHeader : public QWidget {
    Q_OBJECT
public:
    explicit ActiveConnectionListHeader(QWidget *parent = nullptr);
    void setWide(bool wide);
    bool wide() const { return m_wide; }
    QStringList titles() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_wide = true;
};
