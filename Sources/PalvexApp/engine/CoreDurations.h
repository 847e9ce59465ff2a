// Every wait and interval of the core's life in one place, so that tests run them scaled down.
#pragma once

#include <chrono>

struct CoreDurations {
    using ms = std::chrono::milliseconds;

    // Poll loop: between ticks while the core starts, and otherwise.
    ms pollStarting { 100 };
    ms pollRunning { 1000 };
    // Live data refreshed by the poll loop.
    ms statsInterval { 5000 };
    ms statsIntervalHidden { 30000 };
    ms subscriptionInterval { 60000 };
    // Event stream reconnection: first delay, doubled up to the maximum.
    ms eventReconnectFirst { 1000 };
    ms eventReconnectMax { 30000 };
    // A stream that stayed open longer than this is retried after the first delay, then twice that.
    ms eventStreamLongLived { 30000 };
    // Log lines that arrive in a burst are published together this long after the first.
    ms logFlushDelay { 100 };
    // Network recovery waits until changes have stopped for this long, looking again at this step;
    // it waits at most networkRecoverySteps steps for a busy takeover, and acts at most once per
    // networkRecoverySpacing.
    ms networkQuiet { 3000 };
    ms networkRecoveryStep { 250 };
    static constexpr int networkRecoverySteps = 60;
    ms networkRecoverySpacing { 10000 };

    // Operations that need the core gone or running: how long they wait, looking at this step.
    ms stopAndWaitLimit { 20000 };
    ms ensureRunningLimit { 30000 };
    ms runHelperPoll { 50 };
    // After the system proxy was written, the state read back must settle within this time after
    // the first read, read again at this step.
    ms proxyReadBackLimit { 2000 };
    ms proxyReadBackPoll { 100 };
    // The daemon's connection ended while it held this application's system proxy (the daemon
    // then takes it back): the proxy is applied again, first at once, then after this pause,
    // doubled, proxyLostAttempts times in all.
    ms proxyLostRetry { 250 };
    static constexpr int proxyLostAttempts = 8;
    // After those attempts (the daemon is being replaced, or is gone): asked again at this step
    // until it answers, with a banner meanwhile.
    ms proxyLostWatch { 2000 };

    // An action that failed on a lost connection while the core runs is held this long for the
    // core's end, which it is then reported as (a root core's end is seen by the next poll).
    ms actionCutGrace { 1500 };

    // Stopping: a child gets SIGTERM this long after SIGINT, checked at the poll interval.
    ms childTerminateAfter { 3000 };
    ms childStopPoll { 100 };
    // How long a stopped core may take to go away, checked at the poll interval.
    ms exitWait { 12000 };
    ms exitPoll { 50 };
    // A restart gives up when the old run has not ended by then.
    ms restartDeadline { 20000 };
    ms restartPoll { 100 };
    // Stopping a root core found at launch: its status answer, then its shutdown request.
    ms rootStatusTimeout { 2000 };
    ms rootShutdownTimeout { 10000 };

    // Quitting blocks the main thread; every wait is bounded.
    ms quitInterruptWait { 2000 };
    ms quitTerminateWait { 3000 };
    ms quitKillWait { 2000 };
    ms quitPoll { 50 };
    ms quitRootStopWait { 8000 };

    // Latency tests: a group test waits in these steps while node tests run; a batch waits in
    // these steps while 16 node tests run.
    ms groupTestNodeWait { 50 };
    ms batchNodeWait { 30 };
    // A node probe through the core executable gives up after this long. A tool's own time-out:
    // not scaled down, so that loaded test machines never cut a probe short.
    ms nodeProbeTimeout { 30000 };
    // The core's command-line tools, each bounded so that a hung tool pins no busy flag; not
    // scaled down either. Commands that may download get 120 s.
    ms toolCheck { 30000 };
    ms toolCatalog { 120000 };
    ms toolImportProfile { 120000 };
    ms toolConvert { 30000 };
    ms toolDiagExport { 180000 };

    // The waits of the event follower between its attempts.
    struct EventBackoff {
        ms first;
        ms maximum;
        ms longLived;
        ms delay = first;

        // The wait after an attempt whose stream lived `lived`; advances the next delay.
        ms next(std::chrono::steady_clock::duration lived);
    };
    EventBackoff eventBackoff() const { return { eventReconnectFirst, eventReconnectMax, eventStreamLongLived }; }

    // The same durations divided by `divisor` (at least one millisecond each), for tests.
    CoreDurations scaledDown(int divisor) const;
};
