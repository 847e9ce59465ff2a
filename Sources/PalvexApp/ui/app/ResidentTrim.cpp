#include "ResidentTrim.h"

#include "Platform/ResidentMemory.h"

#include <QPixmapCache>
#include <QTimer>
#include <QWidget>

ResidentTrim::ResidentTrim(QObject *parent)
    : QObject(parent)
{
}

void ResidentTrim::follow(QWidget *window)
{
    if (!window)
        return;
    // After the deletions the closing started (its pages, its backing store).
    connect(window, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &ResidentTrim::windowGone); });
}

void ResidentTrim::windowGone()
{
    // The window's pixmaps (icons, cached pictures) are drawn again when it opens again.
    QPixmapCache::clear();
    ResidentMemory::trimHeap();
    Q_EMIT released();
}
