/*
 * Waits on a single-shot precise timer; cancelling the token restarts it with zero delay, so the
 * await ends early.
 */
#include "Platform/Sleep.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

QCoro::Task<> sleepUnlessCancelled(std::chrono::milliseconds delay, CancelToken token)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    token.onCancel(&timer, [&timer] { timer.start(0); });
    if (token.isCancelled())
        co_return;
    timer.start(delay);
    co_await qCoro(&timer, &QTimer::timeout);
}
