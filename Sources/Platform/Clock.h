// Wall and monotonic time behind one seam, so tests step time instead of sleeping.
#pragma once

#include <QDateTime>

#include <chrono>

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time: stored dates, log times, "last changed at".
    virtual QDateTime now() const = 0;
    // Deadlines and holds: never jumps when the wall clock is set.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::steady_clock::time_point monotonicNow() const override
    {
        return std::chrono::steady_clock::now();
    }
};
