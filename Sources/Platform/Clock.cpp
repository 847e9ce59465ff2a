#include "Platform/Clock.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay, CancelToken token) const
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
