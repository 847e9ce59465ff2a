// The square tile before a request: the network symbol, coloured by the outbound's class (red on
// a light red tile for a rejection, grey for a direct one, the accent for a proxy).
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace RequestDestinationIcon {

inline constexpr int size = 28;
inline constexpr qreal radius = 8.4;

QColor symbolColor(const QString &outbound, DS::Scheme scheme);
QColor tileColor(const QString &outbound, DS::Scheme scheme);
// Draws the tile into the size × size square at `topLeft`.
void paint(QPainter &painter, const QPointF &topLeft, const QString &outbound, DS::Scheme scheme);

} // namespace RequestDestinationIcon

class RequestDestinationTile : public QWidget {
    Q_OBJECT
public:
    explicit RequestDestinationTile(const QString &outbound, QWidget *parent = nullptr);
    QSize sizeHint() const override { return { RequestDestinationIcon::size, RequestDestinationIcon::size }; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_outbound;
};
