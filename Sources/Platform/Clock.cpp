#include "Platform/Clock.h"

#include <QTimer>

#include <time.h>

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

std::chrono::nanoseconds Clock::bootTimeNow() const
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
