/*
 * Keeps one drawing per caller-owned QImage and redraws it only when the pixel size, the device
 * pixel ratio or the key stored in the image's text no longer match.
 */
#include "CachedPicture.h"

#include <QPainter>

using namespace Qt::StringLiterals;

const QImage &cachedPicture(QImage &cache, QSize size, double ratio, const QString &key,
    const std::function<void(QPainter &)> &draw)
{
    // Example: size 100x20 at ratio 2 gives a 200x40-pixel image.
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    if (cache.size() != pixels || cache.devicePixelRatio() != ratio || cache.text(u"key"_s) != key) {
        cache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);
        QPainter p(&cache);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
        p.end();
        cache.setText(u"key"_s, key);
    }
    return cache;
}
