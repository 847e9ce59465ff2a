/*
 * Follows one run of the core from start() to exited(). The summary picks one of three ways to
 * start: a network extension through the tunnel controller, a root core through the helper, or a
 * child process. Each successful start ends in startPollLoop, and each successful stop ends in
 * exited(), which cancels the run's tasks, clears its live data and sets the final state. The
 * coroutines hold Core through QPointer and return after an await once it is gone; m_stopping and
 * m_restarting keep a second stop or restart from starting. Output from the pipe or the root log
 * reaches CoreOutput through withOutput.
 */
#include "engine/CoreLifecycle.h"

#include "engine/Core.h"
#include "engine/CoreOutput.h"
#include "engine/CoreProcess.h"
#include "engine/LaunchRules.h"
#include "engine/RootLogFollower.h"

#include "Platform/FileOps.h"
#include "Platform/ProcessProbe.h"
#include "system/HelperClient.h"
#include "system/HelperPrompt.h"
#include "system/ListenConflict.h"
#include "system/TunnelController.h"

#include <QDeadlineTimer>

#include <qcoro/qcorotimer.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

QString CoreLifecycle::configNotFoundMessage(const QString &path)
{
    return u"Config file not found: "_s + path;
}

const QString CoreLifecycle::noAPIMessage
    = u"The app controls Palvex through its API. Add `api-listen = 127.0.0.1:6170` to [General]."_s;
const QString CoreLifecycle::coreBinaryMissingMessage = u"Palvex core binary not found. Build it in release mode with "
                                                        u"`cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build --target palvex`, "
                                                        u"or point PALVEX_CORE at one."_s;
const QString CoreLifecycle::launchFailedPrefix = u"Couldn't launch the core: "_s;
const QString CoreLifecycle::enhancedStartFailedPrefix = u"增强模式启动失败："_s;
const QString CoreLifecycle::stopFailedPrefix = u"停止失败："_s;
const QString CoreLifecycle::restartTimeoutMessage = u"内核停止超时，未能应用新配置"_s;

// MARK: - Output

void CoreLifecycle::ingest(Core &core, const QString &text)
{
    withOutput(core, [&text](CoreOutput &output) { output.ingest(text); });
}

void CoreLifecycle::withOutput(Core &core, const std::function<void(CoreOutput &)> &use)
{
    // The sink reads Core's flags through `self`, and `found` gathers the connection records so
    // that all of them are published together after `use` returns.
    QPointer<Core> self(&core);
    QList<Connection> found;
    CoreOutput::Sink sink {
        [self](std::optional<QString> time, QString level, QString message, bool coalesce) {
            return self->appendLog(time, level, message, coalesce);
        },
        [self] { return self->m_eventsConnected; },
        [self] { return self->m_usesConnectionAPI; },
        [&found](const LogLine &line) {
            if (std::optional<Connection> connection = Core::connection(line))
                found.append(std::move(*connection));
        },
    };
    CoreOutput output(std::move(sink), core.m_pending, core.m_startupError);
    use(output);
    // Nothing is published when no record was found, or when Core no longer exists after `use`
    // ran.
    if (found.isEmpty() || !self)
        return;
    // One publication per chunk, however many connections it held.
    QList<Connection> connections = core.m_connections;
    connections.append(std::move(found));
    // Only the newest maxLines records are kept: with maxLines 500, 498 held plus 5 found gives
    // 503, so the oldest 3 are removed.
    if (connections.size() > Core::maxLines)
        connections.remove(0, connections.size() - Core::maxLines);
    core.setConnections(std::move(connections));
}

std::optional<qint64> Core::errorLine(const QString &text)
{
    return CoreOutput::errorLine(text);
}

void Core::followLog()
{
    // Only text that readNew returns from m_rootLog at m_logOffset is ingested; nothing happens
    // when it returns none.
    if (std::optional<QString> text = RootLogFollower::readNew(m_rootLog, m_logOffset))
        CoreLifecycle::ingest(*this, *text);
}

// MARK: - Starting

void Core::start(bool resetProblemHistory)
{
    // A run already under way in any form, or a privileged start still waiting on the helper,
    // makes start a no-op, so a retry from the helper prompt cannot launch twice.
    if (m_discovering || m_networkExtensionActive || m_attachment || m_process || m_rootPID
        || m_privilegedStartInFlight)
        return;
    if (resetProblemHistory)
        m_problems.clearRecentProblems();
    // refreshSummary runs before the checks, because each of them reads m_summary.
    refreshSummary();
    if (!m_services.files->exists(m_configPath)) {
        setState(State::failed(CoreLifecycle::configNotFoundMessage(m_configPath)));
        return;
    }
    if (!m_summary.apiPort) {
        setState(State::failed(CoreLifecycle::noAPIMessage));
        return;
    }
    const std::optional<QString> binary = coreBinary();
    if (!binary) {
        setState(State::failed(CoreLifecycle::coreBinaryMissingMessage));
        return;
    }

    // The per-run state is reset only after every check passed, and m_runningSummary records the
    // summary this run started with.
    m_usesConnectionAPI = true;
    m_pending.clear();
    m_startupError.reset();
    resetStats();
    m_runningSummary = m_summary;

    // Enhanced mode with a network extension goes through the tunnel, enhanced mode alone through
    // the privileged helper, and anything else runs the binary as a child.
    if (m_summary.enhancedMode && m_summary.networkExtension)
        CoreLifecycle::startNetworkExtension(*this);
    else if (m_summary.enhancedMode)
        CoreLifecycle::startPrivileged(*this);
    else
        CoreLifecycle::startChild(*this, *binary);
}

void CoreLifecycle::startNetworkExtension(Core &core)
{
    // The flags are set before the asynchronous start, so a stop() during it sees
    // m_networkExtensionActive and takes the tunnel path.
    core.setState(Core::State::starting());
    core.m_stopping = false;
    core.setNetworkExtensionActive(true);
    core.setPrivileged(true);
    runNetworkExtensionStart(QPointer<Core>(&core), core.m_configPath);
}

QCoro::Task<> CoreLifecycle::runNetworkExtensionStart(QPointer<Core> core, QString configPath)
{
    // The shared tunnel is copied out before the await, so the call does not need Core while it
    // waits.
    const std::shared_ptr<TunnelController> tunnel = core->m_services.tunnel;
    const ServiceResult<> started = co_await tunnel->start(configPath);
    if (!core)
        co_return;
    if (started) {
        startPollLoop(*core);
        co_return;
    }
    // A stop during the start has already ended the run.
    if (!core->m_networkExtensionActive)
        co_return;
    core->setNetworkExtensionActive(false);
    core->setPrivileged(false);
    core->setState(Core::State::failed(started.error().message));
    core->setLastActionError(started.error().message);
}

void CoreLifecycle::startPrivileged(Core &core)
{
    core.setState(Core::State::starting());
    core.m_stopping = false;
    // This run's root log is read from its beginning.
    core.m_logOffset = 0;
    // While this is set, start() returns early until the helper has replied.
    core.m_privilegedStartInFlight = true;
    runPrivilegedStart(QPointer<Core>(&core), core.m_configPath);
}

QCoro::Task<> CoreLifecycle::runPrivilegedStart(QPointer<Core> core, QString configPath)
{
    const std::shared_ptr<HelperClient> helper = core->m_services.helper;
    // Both failures land in `reply` so one branch below handles them: a helper that is not ready
    // gives its error without any start being tried.
    ServiceResult<HelperStartReply> reply;
    const ServiceResult<> ready = co_await helper->checkReady();
    if (!core)
        co_return;
    if (ready) {
        ServiceResult<HelperStartReply> answered = co_await helper->start(configPath);
        reply = std::move(answered);
        if (!core)
            co_return;
    } else {
        reply = ready.error();
    }
    // Cleared before either branch, so a retry from the prompt can get past start()'s guard.
    core->m_privilegedStartInFlight = false;
    if (reply) {
        rootStarted(*core, reply->pid, reply->logPath, true);
        co_return;
    }
    const QString message = enhancedStartFailedPrefix + reply.error().message;
    core->appendLog(std::nullopt, u"ERROR"_s, message, false);
    // The retry holds its own QPointer because it may run after this coroutine has ended; it calls
    // start(true), which also clears the problem history.
    QPointer<Core> retryTarget = core;
    const bool prompted = core->m_services.helperPrompt->handle(reply.error(), [retryTarget] {
        if (retryTarget)
            retryTarget->start(true);
    });
    // When the helper prompt takes the error, the state becomes stopped instead of failed and no
    // action error is set.
    if (prompted) {
        core->setState(Core::State::stopped());
        co_return;
    }
    core->setState(Core::State::failed(message));
    core->setLastActionError(message);
}

void CoreLifecycle::rootStarted(Core &core, qint32 pid, const QString &log, bool viaHelper)
{
    // stop() and followLog() later use the pid and log path stored here, and viaHelper decides how
    // runRootStop ends the core.
    core.setRootPID(pid);
    core.m_rootLog = log;
    core.m_rootViaHelper = viaHelper;
    core.setPrivileged(true);
    core.appendLog(std::nullopt, u"APP"_s,
        u"started core as root (pid "_s + QString::number(pid) + (viaHelper ? u", via helper"_s : QString()) + u") with "_s
            + core.m_configPath,
        false);
    startPollLoop(core);
}

void CoreLifecycle::startChild(Core &core, const QString &binary)
{
    auto *child = new CoreProcess(&core);
    QPointer<CoreProcess> guard(child);
    // Both handlers check that this child is still Core's current process, so output or an exit
    // from an earlier child does not reach the current run.
    QObject::connect(child, &CoreProcess::output, &core, [&core, guard](const QString &text) {
        if (guard && core.m_process == guard.data())
            ingest(core, text);
    });
    QObject::connect(child, &CoreProcess::exited, &core, [&core, guard](int code) {
        if (guard && core.m_process == guard.data())
            core.exited(code);
    });
    // launch returns a failure message, or none on success; on failure the child is deleted before
    // it is ever made Core's process.
    if (const std::optional<QString> failure = child->launch(binary, { u"run"_s, core.m_configPath })) {
        delete child;
        core.setState(Core::State::failed(launchFailedPrefix + *failure));
        return;
    }
    core.setProcess(child);
    core.m_stopping = false;
    core.setState(Core::State::starting());
    core.appendLog(std::nullopt, u"APP"_s, u"started "_s + binary + u" with "_s + core.m_configPath, false);
    startPollLoop(core);
}

void CoreLifecycle::startPollLoop(Core &core)
{
    // An earlier handle is replaced without cancelling: the loop guards itself by its run's identity.
    core.m_pollTask = TaskHandle {};
    core.pollLoop();
}

// MARK: - The end of a run

void Core::exited(int code)
{
    // Read before m_stopping is reset below: it decides whether a nonzero status counts as a
    // failure and whether a network change is reported.
    const bool wasStopping = m_stopping;
    // A last line without a trailing line feed is flushed, so it is logged and can set
    // m_startupError before the state is chosen.
    if (!m_pending.isEmpty())
        CoreLifecycle::withOutput(*this, [](CoreOutput &output) { output.finishRun(); });
    if (m_pollTask)
        m_pollTask->cancel();
    if (m_eventTask)
        m_eventTask->cancel();
    m_eventTask.reset();
    if (m_eventRefreshTask)
        m_eventRefreshTask->cancel();
    m_eventRefreshTask.reset();
    m_runningSummary.reset();

    // The run's live data.
    if (m_rateSource.connected) {
        m_rateSource.connected = false;
        ++m_rateSource.revision;
        setEventsConnected(false);
        m_pollBaseline.reset();
    }
    setActiveConnections({});
    setActiveConnectionsError(std::nullopt);
    savePresentation();
    cancelAutomaticLatencyTests();

    // deleteLater instead of delete, because exited() can run from inside the process object's own
    // exited signal.
    if (QProcess *old = m_process.data())
        old->deleteLater();
    setProcess(nullptr);
    setNetworkExtensionActive(false);
    setRootPID(std::nullopt);
    setPrivileged(false);
    m_stopping = false;

    setTraffic(std::nullopt);
    setRateHistory({});
    setDisplayedRates(DisplayedRates {});
    resetStats();

    appendLog(std::nullopt, u"APP"_s, u"core exited with status "_s + QString::number(code), false);

    // A nonzero status counts as a failure only when no stop was asked for, and the startup error
    // taken from the output is preferred. Example: a core that printed an "error:" line and exited
    // with 1 fails with that line.
    if (code != 0 && !wasStopping) {
        const QString message = m_startupError.value_or(u"the core exited with status "_s + QString::number(code));
        setState(State::failed(message));
        // The explanation is looked up after exited() returns and may later replace this message.
        CoreLifecycle::explainListenConflict(QPointer<Core>(this), message);
    } else {
        setState(State::stopped());
    }
    refreshSystemProxy();
    // Only an exit nobody asked for is reported as a network environment change.
    if (!wasStopping)
        networkEnvironmentChanged();
}

QCoro::Task<> CoreLifecycle::explainListenConflict(QPointer<Core> core, QString message)
{
    // A message that ListenConflict finds no port in returns at once.
    if (!ListenConflict::port(message))
        co_return;
    const std::shared_ptr<PortOwners> owners = core->m_services.portOwners;
    const std::optional<QString> explanation = co_await ListenConflict::message(*owners, message);
    if (!core || !explanation)
        co_return;
    // The explanation replaces the message only if the state is still that same failure and no new
    // run is up.
    if (core->m_state == Core::State::failed(message) && !core->coreRunning())
        core->setState(Core::State::failed(*explanation));
}

// MARK: - Stopping

CoreStop::Services CoreLifecycle::stopServices(const Core &core)
{
    return { core.m_services.helper, core.m_services.privileged, core.m_services.processes,
        LaunchRules::coreExecutableName, ::getuid() };
}

CoreStop::Waits CoreLifecycle::stopWaits(const Core &core)
{
    return { core.m_services.durations.exitWait, core.m_services.durations.exitPoll };
}

void Core::stop()
{
    // Nothing happens while there is an attachment or while a stop is already under way.
    if (m_attachment || m_stopping)
        return;
    if (m_networkExtensionActive) {
        m_stopping = true;
        CoreLifecycle::runTunnelStop(QPointer<Core>(this));
        return;
    }
    if (!m_rootPID) {
        // With no root pid, only a CoreProcess child can be stopped; with none, m_stopping stays
        // unset.
        auto *child = qobject_cast<CoreProcess *>(m_process.data());
        if (!child)
            return;
        m_stopping = true;
        // The child is interrupted first; runChildStop sends terminate later if it has not exited
        // by then.
        child->interrupt();
        CoreLifecycle::runChildStop(QPointer<Core>(this), QPointer<CoreProcess>(child), child->pid());
        return;
    }
    m_stopping = true;
    CoreLifecycle::runRootStop(QPointer<Core>(this), *m_rootPID, m_rootViaHelper);
}

QCoro::Task<> CoreLifecycle::runTunnelStop(QPointer<Core> core)
{
    const std::shared_ptr<TunnelController> tunnel = core->m_services.tunnel;
    // If the run was ended another way during the wait, m_networkExtensionActive is already false
    // and the result is dropped.
    const ServiceResult<> stopped = co_await tunnel->waitUntilStopped();
    if (!core || !core->m_networkExtensionActive)
        co_return;
    if (stopped) {
        core->setNetworkExtensionActive(false);
        // Because m_stopping is set, exited(0) ends the run as stopped.
        core->exited(0);
        co_return;
    }
    // On failure the run stays up, and m_stopping is cleared so that stop() can be tried again.
    core->m_stopping = false;
    core->setLastActionError(stopped.error().message);
}

QCoro::Task<> CoreLifecycle::runChildStop(QPointer<Core> core, QPointer<CoreProcess> child, qint64 pid)
{
    const CoreDurations durations = core->m_services.durations;
    // The child's exit is collected by Qt on this thread, so "gone" is the process object's own
    // state: a pid that has ended but was not reaped yet would still answer signal 0.
    const auto running = [&child] { return child && child->isRunning(); };
    // With childTerminateAfter 3 s and childStopPoll 100 ms, the interrupt gets about 30 polls
    // before terminate is sent; exitWait then limits the wait for the exit.
    const QDeadlineTimer terminateAt(durations.childTerminateAfter);
    while (running() && !terminateAt.hasExpired())
        co_await QCoro::sleepFor(durations.childStopPoll);
    if (running())
        child->terminate();
    const QDeadlineTimer exitBy(durations.exitWait);
    while (running() && !exitBy.hasExpired())
        co_await QCoro::sleepFor(durations.exitPoll);
    if (!running() || !core)
        co_return; // the output reader ends the run through exited()
    // A different current process means this stop belonged to an earlier run, so its timeout is
    // not reported.
    if (core->m_process != child.data())
        co_return;
    core->m_stopping = false;
    core->setLastActionError(stopFailedPrefix + CoreStop::timeoutMessage(pid));
}

QCoro::Task<> CoreLifecycle::runRootStop(QPointer<Core> core, qint32 pid, bool viaHelper)
{
    const CoreStop::Services services = stopServices(*core);
    const CoreStop::Waits waits = stopWaits(*core);
    // Stays empty until an attempt gives a result; the API attempt leaves it empty when the core
    // is not the expected one.
    std::optional<ServiceResult<>> stopped;
    // A root core the daemon did not start (found at launch) is asked through its own control API
    // first, which needs no authorisation, but only when the API answers with this very pid.
    if (std::optional<APIClient> client = viaHelper ? std::nullopt : core->api()) {
        // The durations limit each API call, so a core that does not answer cannot hold the stop.
        client->timeouts.status = core->m_services.durations.rootStatusTimeout;
        client->timeouts.shutdown = core->m_services.durations.rootShutdownTimeout;
        const std::optional<ServiceResult<>> answered = co_await stopThroughAPI(*client, services, pid, waits);
        stopped = answered;
        if (!core)
            co_return;
    }
    if (!stopped) {
        const ServiceResult<> result = co_await CoreStop::stopRoot(services, pid, viaHelper, waits);
        stopped = result;
    }
    // The result is dropped if Core is gone or `pid` is no longer its root pid.
    if (!core || core->m_rootPID != pid)
        co_return;
    if (*stopped) {
        // The log is read once more, so the core's last lines are logged before exited() ends the
        // run.
        core->followLog();
        core->exited(0);
        co_return;
    }
    core->m_stopping = false;
    core->setLastActionError(stopFailedPrefix + stopped->error().message);
}

QCoro::Task<std::optional<ServiceResult<>>> CoreLifecycle::stopThroughAPI(
    APIClient client, CoreStop::Services services, qint32 pid, CoreStop::Waits waits)
{
    std::optional<CoreStatus> status;
    // An exception from status counts like a wrong pid: the API route is given up and another one
    // is tried.
    try {
        CoreStatus answered = co_await client.status();
        status = answered;
    } catch (...) {
        status.reset();
    }
    if (!status || status->pid != pid)
        co_return std::nullopt; // another way is tried
    // From here a failure is final: the core said it is this one and was asked to go.
    std::optional<QString> failure;
    try {
        co_await client.shutdown();
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (failure)
        co_return ServiceResult<>::failure(*failure);
    // Even after a successful shutdown request, the stop waits within exitWait for services.probe
    // to find the pid gone.
    const ServiceResult<> waited = co_await CoreStop::waitForExit(services.probe, pid, waits.exitWait, waits.exitPoll);
    co_return waited;
}

// MARK: - Restarting

void Core::restart()
{
    // A restart already waiting, or an attachment, makes this a no-op.
    if (m_attachment || m_restarting)
        return;
    // With no core running, a restart is just a start that clears the problem history.
    if (!coreRunning()) {
        start(true);
        return;
    }
    setRestarting(true);
    // stop() begins the stop; runRestart then polls until coreRunning() turns false before it
    // starts again.
    stop();
    CoreLifecycle::runRestart(QPointer<Core>(this));
}

QCoro::Task<> CoreLifecycle::runRestart(QPointer<Core> core)
{
    const CoreDurations durations = core->m_services.durations;
    // With restartDeadline 10 s and restartPoll 200 ms, the loop checks about 50 times before it
    // gives up.
    const QDeadlineTimer deadline(durations.restartDeadline);
    while (core && core->coreRunning() && !deadline.hasExpired())
        co_await QCoro::sleepFor(durations.restartPoll);
    if (!core)
        co_return;
    // A core still running at the deadline keeps the old config and reports restartTimeoutMessage;
    // m_restarting is cleared either way.
    if (core->coreRunning())
        core->setLastActionError(restartTimeoutMessage);
    else
        core->start(true);
    core->setRestarting(false);
}

// MARK: - Quitting

void Core::stopForQuit()
{
    // Quitting uses blocking waits where stop() uses coroutines.
    const CoreDurations &durations = m_services.durations;
    if (m_attachment) {
        // With an attachment nothing is stopped: only the defaults domain is removed and this
        // app's tasks are cancelled.
        m_defaults->removeDomain();
        for (std::optional<TaskHandle> *task : { &m_pollTask, &m_trafficPollTask, &m_eventTask, &m_eventRefreshTask })
            if (*task)
                (*task)->cancel();
        return;
    }
    // Every path past the attachment restores the system proxy synchronously before stopping
    // anything.
    m_services.helper->restoreSystemProxySynchronously(m_systemProxyOn);
    if (m_networkExtensionActive) {
        // The tunnel stop is requested without waiting for it to finish.
        m_services.tunnel->stop();
        return;
    }
    if (!m_rootPID) {
        QPointer<CoreProcess> child = qobject_cast<CoreProcess *>(m_process.data());
        if (!child)
            return;
        m_stopping = true;
        // Each wait blocks without the event loop; the child's end is announced from inside it.
        child->interrupt();
        // Each step runs only if the wait before it timed out: first interrupt, then terminate,
        // then kill. The QPointer is checked before each call on the child.
        if (child && !child->waitForExit(durations.quitInterruptWait)) {
            child->terminate();
            if (child && !child->waitForExit(durations.quitTerminateWait)) {
                child->kill();
                if (child)
                    child->waitForExit(durations.quitKillWait);
            }
        }
        return;
    }
    // A root core the helper started is stopped by the helper; any other root core is stopped by
    // CoreStop by pid, limited by quitRootStopWait.
    if (m_rootViaHelper) {
        m_services.helper->stopSynchronously();
        return;
    }
    CoreStop::stopRootBlocking(CoreLifecycle::stopServices(*this), *m_rootPID, CoreLifecycle::stopWaits(*this),
        durations.quitRootStopWait);
}
