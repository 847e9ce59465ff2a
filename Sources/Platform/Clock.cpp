/*
 * Default sleep and boot-time reading for clocks: sleep uses the shared cancellable wait, and
 * CLOCK_BOOTTIME is read as one nanosecond count.
 */
#include "Platform/Clock.h"

#include "Platform/Sleep.h"

#include <time.h>

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay, CancelToken token) const
{
    return sleepUnlessCancelled(delay, std::move(token));
}

std::chrono::nanoseconds Clock::bootTimeNow() const
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
