// The beginning of a launch and the heartbeat of every run: clearing up cores an earlier launch
// left running, the automatic start of the takeover, and the poll loop that watches a run,
// decides when it is ready and drives the live-data refreshes. Core befriends this; nothing else
// uses it but the tests.
#pragma once

#include "engine/CoreTask.h"
#include "system/Takeover.h"

#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class Core;

struct CoreStartup {
    // Texts of the launch clean-up's failures.
    static const QString cannotStopPrefix;
    static const QString unknownPidMessage;

    // The name of the core's process-identifier file in Core::logDir().
    static inline const QString pidFileName = QStringLiteral("core.pid");

    // Looks for a core left by an earlier launch (tunnel, daemon, control API port, pid file) and
    // ends with automatic start asked once. Runs once per launch, on the main thread.
    static QCoro::Task<> clearUp(QPointer<Core> core);

    // Automatic start: once per launch, after the clean-up, with no core running.
    static void requestAutoStart(Core &core);

    // What one poll run keeps between its ticks.
    struct Run {
        QUuid id; // the run's identity, written into Core's monitoringID
        CancelToken token; // the token of the task that runs the loop
        int tick = 0;
        // Last statistics sample of this run; none until the first one.
        std::optional<std::chrono::steady_clock::time_point> lastStats;
    };

    // Starts a new poll run in Core's poll task slot, replacing the earlier handle.
    static void startPollRun(Core &core);
    // The loop of one run; ends by itself or when `token` is cancelled.
    static QCoro::Task<> poll(QPointer<Core> core, CancelToken token);
    // One tick of a run; false when the loop ends. The run's tick count is not advanced here.
    static QCoro::Task<bool> tick(QPointer<Core> core, std::shared_ptr<Run> run);
    // What a run leaves behind when it ends, unless a newer run has begun meanwhile.
    static void endRun(Core &core, const QUuid &runID);

private:
    enum class Step { next, finished };
    static QCoro::Task<Step> stopCoreOnAPIPort(QPointer<Core> core, qint64 port);
    static QCoro::Task<> switchTakeoverOn(QPointer<Core> core, std::optional<QString> storedMode);
    static void finishClearUp(Core &core);
};
