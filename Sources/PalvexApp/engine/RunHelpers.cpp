/*
 * Carries out the waits declared alongside. stopAndWait and ensureCoreRunning poll on the shared
 * Clock every CoreDurations::runHelperPoll. They hold the run through a QPointer and give the
 * cancelled result as soon as the run is destroyed or the token trips. ensureCoreRunning starts a
 * stopped or failed core through startValidated with a check that never refuses. startValidated
 * holds the takeover's validatingStart flag across its check, so a second call made meanwhile
 * returns at once.
 */
#include "engine/RunHelpers.h"

#include "Platform/Clock.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/TakeoverState.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The label that ends the not-started message; the failed kind and any value outside the enum fall
// through to the error label.
QString stateName(const CoreState &state)
{
    switch (state.kind()) {
    case CoreState::Kind::stopped:
        return u"已停止"_s;
    case CoreState::Kind::starting:
        return u"启动中…"_s;
    case CoreState::Kind::running:
        return u"运行中"_s;
    case CoreState::Kind::failed:
        break;
    }
    return u"出错"_s;
}

// Shared by every wait that finds the run destroyed or its token tripped after a sleep.
ServiceResult<> cancelledResult()
{
    return ServiceResult<>::failure(RunHelpers::cancelled);
}

} // namespace

bool RunHelpers::unsettled() const
{
    // A stop holds a start back only while a core still runs; once it is gone, the stopping flag
    // alone does not count.
    return m_run.discovering() || m_run.restarting() || m_takeover.validatingStart()
        || (m_run.stopping() && m_run.coreRunning());
}

QCoro::Task<ServiceResult<>> RunHelpers::stopAndWait(CancelToken token)
{
    // An attached core is someone else's: it never goes away, so waiting for it is pointless.
    if (m_attached)
        co_return ServiceResult<>::failure(stopTimedOut);
    // The run may be destroyed while the coroutine sleeps; the QPointer turns null then, and each
    // wake checks it before reading the run.
    QPointer<const CoreRun> run(&m_run);
    // After each sleep the loop touches only these copies and the guarded run, never members of
    // this object.
    const std::shared_ptr<Clock> clock = m_services.clock;
    const CoreDurations durations = m_services.durations;
    m_commands.stop();
    // The deadline is taken after the stop request; e.g. with a 3 s limit and a 100 ms poll, the
    // loop wakes about 30 times before giving up.
    const auto deadline = clock->monotonicNow() + durations.stopAndWaitLimit;
    while (run->coreRunning() && clock->monotonicNow() < deadline) {
        co_await clock->sleep(durations.runHelperPoll, token);
        if (!run || token.isCancelled())
            co_return cancelledResult();
    }
    // Checked again because the loop also ends when the deadline passes with the core still up.
    if (run->coreRunning())
        co_return ServiceResult<>::failure(stopTimedOut);
    co_return ServiceResult<> {};
}

QCoro::Task<ServiceResult<>> RunHelpers::ensureCoreRunning(CancelToken token)
{
    QPointer<const CoreRun> core(&m_run);
    const std::shared_ptr<Clock> clock = m_services.clock;
    const CoreDurations durations = m_services.durations;
    // One deadline for all phases: time spent settling shrinks what is left for the start and
    // readiness.
    const auto deadline = clock->monotonicNow() + durations.ensureRunningLimit;

    // Other work on the run settles first; an old core being stopped must be gone.
    while (unsettled()) {
        // Checked before sleeping, so a run still unsettled at the deadline fails without one more
        // poll.
        if (clock->monotonicNow() >= deadline)
            co_return ServiceResult<>::failure(settleTimedOut);
        co_await clock->sleep(durations.runHelperPoll, token);
        if (!core || token.isCancelled())
            co_return cancelledResult();
    }

    // Only stopped or failed cores are started here; starting or running ones go straight to the
    // readiness loop.
    const CoreState::Kind kind = core->state().kind();
    if (kind == CoreState::Kind::stopped || kind == CoreState::Kind::failed) {
        const StartCheck pass = [](std::optional<QString>, QString) -> QCoro::Task<std::optional<QString>> {
            co_return std::nullopt;
        };
        // startValidated may start nothing; the loop below judges only by the state that results.
        co_await startValidated(false, pass);
        if (!core || token.isCancelled())
            co_return cancelledResult();
    }

    // Running and not restarting succeeds, and starting or restarting keeps polling. Otherwise the
    // failure is the state's own message, then the last action error, then the prefix plus the
    // state label; e.g. stopped with no error gives notStartedPrefix followed by the stopped
    // label.
    for (;;) {
        const CoreState state = core->state();
        if (state.kind() == CoreState::Kind::running && !core->restarting())
            co_return ServiceResult<> {};
        if (state.kind() == CoreState::Kind::starting || core->restarting()) {
            if (clock->monotonicNow() >= deadline)
                co_return ServiceResult<>::failure(startTimedOut);
            co_await clock->sleep(durations.runHelperPoll, token);
            if (!core || token.isCancelled())
                co_return cancelledResult();
            continue;
        }
        if (state.isFailed())
            co_return ServiceResult<>::failure(state.message());
        if (const std::optional<QString> error = m_errors.current())
            co_return ServiceResult<>::failure(*error);
        co_return ServiceResult<>::failure(notStartedPrefix + stateName(state));
    }
}

QCoro::Task<> RunHelpers::startValidated(bool resetProblemHistory, StartCheck check)
{
    // Guards against a second start while a core runs or another check is in progress.
    if (m_run.coreRunning() || m_takeover.validatingStart())
        co_return;
    QPointer<const CoreRun> core(&m_run);
    if (resetProblemHistory)
        m_commands.clearRecentProblems();
    // Cleared before the check, so a refusal or a start begins from no error.
    m_errors.set(std::nullopt);
    m_takeover.setValidatingStart(true);

    const QString path = m_config.configPath();
    const std::optional<QString> binary = m_core.binary();
    std::optional<QString> refusal;
    try {
        refusal = co_await check(binary, path);
    } catch (...) {
        // A check that cannot run refuses the start rather than leaving validatingStart set.
        refusal = u"配置检查失败"_s;
    }
    if (!core)
        co_return;
    // A refusal wins. Otherwise the start goes ahead only if the profile path is the one checked
    // and no core came up during the check; else nothing starts and no error is set.
    if (refusal) {
        // No caller passes a check that can refuse today; a refusal is shown and nothing starts.
        m_errors.set(*refusal);
    } else if (m_config.configPath() == path && !m_run.coreRunning()) {
        m_errors.set(std::nullopt);
        // Problem history was already cleared above when asked, so it is not reset again here.
        m_commands.start(false);
    }
    // Reached on every path once the check has returned and the run still exists.
    m_takeover.setValidatingStart(false);
}
