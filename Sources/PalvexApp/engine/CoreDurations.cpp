/*
 * Derives the shortened durations that tests run with, and computes each wait of the event
 * stream's reconnection backoff.
 */
#include "engine/CoreDurations.h"

#include <algorithm>

CoreDurations CoreDurations::scaledDown(int divisor) const
{
    // A divisor below 1 counts as 1, and no result drops under 1 ms: with divisor 100, pollRunning
    // 1000 ms becomes 10 ms, while exitPoll 50 ms would be 0 ms and is raised to 1 ms.
    const auto scale = [divisor](ms value) { return std::max(ms(1), value / std::max(divisor, 1)); };
    CoreDurations d = *this;
    // nodeProbeTimeout and the tool time-outs are left out of this list, so they keep their full
    // values.
    for (ms *field : { &d.pollStarting, &d.pollRunning, &d.statsInterval, &d.statsIntervalHidden,
             &d.subscriptionInterval, &d.eventReconnectFirst, &d.eventReconnectMax, &d.eventStreamLongLived, &d.logFlushDelay,
             &d.networkQuiet, &d.networkRecoveryStep, &d.networkRecoverySpacing, &d.stopAndWaitLimit,
             &d.ensureRunningLimit, &d.runHelperPoll, &d.proxyReadBackLimit, &d.proxyReadBackPoll, &d.proxyLostRetry, &d.proxyLostWatch, &d.actionCutGrace, &d.childTerminateAfter, &d.childStopPoll, &d.exitWait, &d.exitPoll,
             &d.restartDeadline, &d.restartPoll, &d.rootStatusTimeout, &d.rootShutdownTimeout, &d.quitInterruptWait, &d.quitTerminateWait, &d.quitKillWait,
             &d.quitPoll, &d.quitRootStopWait, &d.groupTestNodeWait, &d.batchNodeWait })
        *field = scale(*field);
    return d;
}

CoreDurations::ms CoreDurations::EventBackoff::next(std::chrono::steady_clock::duration lived)
{
    // With first 1000 ms and maximum 30000 ms, short-lived streams wait 1000, 2000, 4000 ms and so
    // on, stopping at 30000 ms. A stream that lived longer than longLived waits 1000 ms, and the
    // next delay becomes 2000 ms.
    const bool lastedLong = lived > this->longLived;
    const ms wait = lastedLong ? first : delay;
    delay = std::min(lastedLong ? 2 * first : 2 * delay, maximum);
    return wait;
}
