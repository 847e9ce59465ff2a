// A drawing made once into a picture of a widget's size and blitted while its key holds. Qt's
// raster engine splits the fill of an antialiased outline longer than about a hundred spans over
// the global thread pool, so a shape drawn on every repaint wakes every pool thread, and a text
// is laid out again each time it is drawn. A blit is one span a row.
#pragma once

#include <QImage>
#include <QString>

#include <functional>

class QPainter;

// The picture in `cache`, drawn again by `draw` (antialiased, on transparent) when the size, the
// pixel ratio or `key` changed.
const QImage &cachedPicture(QImage &cache, QSize size, double ratio, const QString &key,
    const std::function<void(QPainter &)> &draw);
