// The header of one application's section in a request list: disclosure mark, the application's
// icon and name, and its number of requests on the trailing side, on a rounded surface. One
// painter holds the drawing and the hit test, for the header widget and for list delegates that
// draw headers as rows.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QAbstractButton>
#include <QIcon>
#include <QRectF>
#include <QString>

#include <optional>

class AppNames;
class QPainter;

class RequestApplicationHeader {
public:
    struct Content {
        QString name; // the application key
        std::optional<QString> process; // a process name, only to find the icon
        qsizetype count = 0;
        bool collapsed = false;

        bool operator==(const Content &) const = default;
    };

    // Metrics shared by painting and hit testing, in logical pixels.
    static constexpr int inset = 12;
    static constexpr int spacing = 10;
    static constexpr int markWidth = 12;
    static constexpr int iconSize = 24;
    static constexpr int minimumGap = 8;
    static constexpr qreal radius = 11;

    // Where each element goes in a header drawn into `rect`, and the texts as drawn (the name
    // elided in the middle when the row is narrow; the count is never cut).
    struct Layout {
        QRectF mark;
        QRectF icon;
        QRectF name;
        QRectF count;
        QString shownName;
        QString shownCount;
    };
    static Layout layout(const QRectF &rect, const Content &content);

    // `icon` from icon(); a null icon draws the placeholder symbol. `hovered` tints the surface.
    static void paint(QPainter &painter, const QRectF &rect, const Content &content, const QIcon &icon,
        DS::Scheme scheme, bool hovered = false);
    // Whether a point falls on the header (its rounded surface): a click there toggles it.
    static bool hit(const QRectF &rect, const QPointF &point);

    static int height();
    // The width that shows everything unelided.
    static int idealWidth(const Content &content);

    // The name as shown: "未识别应用" translated, any other name verbatim.
    static QString shownName(const QString &name);
    // "<count> 个请求", translated: the open connections' sections count them so too, as the
    // dashboard's tables do.
    static QString countText(qsizetype count);
    // "已折叠" or "已展开", translated.
    static QString stateText(bool collapsed);

    // The application's icon, made and cached on the GUI thread; null when it has none.
    static QIcon icon(const std::optional<QString> &process, AppNames &names);
};

// The header as a widget: one full-width button, clicked anywhere on its surface.
class RequestApplicationHeaderView : public QAbstractButton {
    Q_OBJECT
public:
    explicit RequestApplicationHeaderView(AppNames &names, QWidget *parent = nullptr);

    void setContent(const RequestApplicationHeader::Content &content);
    const RequestApplicationHeader::Content &content() const { return m_content; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    bool hitButton(const QPoint &pos) const override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    AppNames &m_names;
    RequestApplicationHeader::Content m_content;
    QIcon m_icon;
    bool m_hovering = false;
};
