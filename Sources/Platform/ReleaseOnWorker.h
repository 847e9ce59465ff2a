// Letting go of a big list of rows off the main thread.
#pragma once

#include <QList>
#include <QThreadPool>

#include <utility>

// Ten thousand rows are tens of thousands of strings, milliseconds to free: unless a copy still
// shares them, a worker frees a list of more than a thousand; a smaller one goes here and now.
template <typename T>
void releaseOnWorker(QList<T> &&rows)
{
    if (rows.size() > 1000 && rows.isDetached())
        QThreadPool::globalInstance()->start([held = std::move(rows)]() mutable { held.clear(); });
    else
        rows = QList<T>();
}
