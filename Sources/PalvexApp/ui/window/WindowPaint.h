// Small painting helpers of the window's frame.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

namespace WindowPaint {

inline QPainterPath rounded(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

inline QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

} // namespace WindowPaint
