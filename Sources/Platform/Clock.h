// Wall and monotonic time behind one seam, so tests step time instead of sleeping.
#pragma once

#include "Platform/CancelToken.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <chrono>

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time: stored dates, log times, "last changed at".
    virtual QDateTime now() const = 0;
    // Deadlines and holds: never jumps when the wall clock is set.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
    // Time since boot, suspend included (CLOCK_BOOTTIME): the monotonic clock stops while the
    // machine sleeps, so spacing that must count a sleep goes by this one.
    virtual std::chrono::nanoseconds bootTimeNow() const;
    // Waits on a precise timer of the calling thread; a cancelled token ends the wait at once. A
    // loop's pace goes through here, so that a test clock can tell what the loop waits for.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds delay, CancelToken token) const;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::steady_clock::time_point monotonicNow() const override
    {
        return std::chrono::steady_clock::now();
    }
};
