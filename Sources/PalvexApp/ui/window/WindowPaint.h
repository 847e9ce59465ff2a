// Small painting helpers of the window's frame.
#pragma once

#include <QPainterPath>
#include <QRectF>

namespace WindowPaint {

inline QPainterPath rounded(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace WindowPaint
