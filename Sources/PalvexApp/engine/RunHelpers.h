// Waits for the core to be gone or running before an operation goes on: the stop and start steps
// of the takeover switch and of profile switches that restart the core. They keep no state of
// their own; they ask Core to stop or start and watch its run state, polling on the main thread.
#pragma once

#include "Platform/CancelToken.h"
#include "Platform/ServiceResult.h"
#include "engine/CoreAccess.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ConfigOperations;
class CoreRun;
class TakeoverState;
struct CoreServices;

class RunHelpers {
public:
    static inline const QString stopTimedOut = QStringLiteral("旧内核停止超时，当前配置未切换");
    static inline const QString settleTimedOut = QStringLiteral("等待内核就绪超时");
    static inline const QString startTimedOut = QStringLiteral("内核启动超时，系统代理未开启");
    static inline const QString notStartedPrefix = QStringLiteral("内核未能启动：");
    // A wait whose token tripped; the caller is being cancelled and shows nothing.
    static inline const QString cancelled = QStringLiteral("Cancelled");

    // Given the core executable (none when there is none) and the profile path: a reason not to
    // start, or none.
    using StartCheck = std::function<QCoro::Task<std::optional<QString>>(std::optional<QString> binary, QString path)>;

    // `attached`: preview mode, whose core is never stopped.
    RunHelpers(const CoreRun &run, TakeoverState &takeover, const ConfigOperations &config, const CoreServices &services,
        CoreAccess core, RunControl commands, ErrorSink errors, bool attached)
        : m_run(run)
        , m_takeover(takeover)
        , m_config(config)
        , m_services(services)
        , m_core(std::move(core))
        , m_commands(std::move(commands))
        , m_errors(std::move(errors))
        , m_attached(attached)
    {
    }

    // Asks the core to stop and returns once none runs; fails after CoreDurations::stopAndWaitLimit.
    // A preview attachment is never stopped, so it fails at once.
    QCoro::Task<ServiceResult<>> stopAndWait(CancelToken token);
    // Starts the core unless it runs or starts, and returns once it runs. One deadline
    // (CoreDurations::ensureRunningLimit) covers the wait for other work, the start and readiness.
    QCoro::Task<ServiceResult<>> ensureCoreRunning(CancelToken token);
    // Starts the active profile unless a core runs or another such start is under way, after
    // `check` found no reason against it. Clears lastActionError; holds validatingStart meanwhile.
    QCoro::Task<> startValidated(bool resetProblemHistory, StartCheck check);

private:
    // Other work on the run that a start waits for.
    bool unsettled() const;

    const CoreRun &m_run;
    TakeoverState &m_takeover;
    const ConfigOperations &m_config;
    const CoreServices &m_services;
    const CoreAccess m_core;
    const RunControl m_commands;
    const ErrorSink m_errors;
    const bool m_attached;
};
