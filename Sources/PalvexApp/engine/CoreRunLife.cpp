// Starting, stopping, restarting and quitting the core, and the end of a run.
#include "engine/CoreRun.h"

#include "engine/ConfigOperations.h"
#include "engine/TakeoverState.h"
#include "Platform/Defaults.h"
#include "engine/CoreServices.h"
#include "engine/CoreOutput.h"
#include "engine/CoreProcess.h"
#include "engine/LaunchRules.h"
#include "engine/LiveData.h"

#include "Platform/FileOps.h"
#include "Platform/ProcessProbe.h"
#include "system/HelperClient.h"
#include "system/HelperPrompt.h"
#include "system/ListenConflict.h"
#include "system/TunnelController.h"

#include <QDeadlineTimer>

#include <qcoro/qcorotimer.h>

#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The path is appended exactly as given, so the message names the same path that start() checked
// with the file service.
QString CoreRun::configNotFoundMessage(const QString &path)
{
    return u"Config file not found: "_s + path;
}

// start() fails with this text when the summary carries no API port, before any process is
// launched or any state of the previous run is reset.
const QString CoreRun::noAPIMessage
    = u"The app controls Palvex through its API. Add `api-listen = 127.0.0.1:6170` to [General]."_s;
const QString CoreRun::coreBinaryMissingMessage = u"Palvex core binary not found. Build it in release mode with "
                                                  u"`cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build --target palvex`, "
                                                  u"or point PALVEX_CORE at one."_s;
const QString CoreRun::launchFailedPrefix = u"Couldn't launch the core: "_s;
const QString CoreRun::enhancedStartFailedPrefix = u"增强模式启动失败："_s;
const QString CoreRun::stopFailedPrefix = u"停止失败："_s;
const QString CoreRun::restartTimeoutMessage = u"内核停止超时，未能应用新配置"_s;

// MARK: - Starting

void CoreRun::start(bool resetProblemHistory)
{
    // The batch holds the status group's changes made during this call and releases them together
    // once start() returns.
    const ChangeBatch batch(*m_status.batcher());
    // A start is refused while anything still owns a run: the launch clear-up, the tunnel, a
    // preview attachment, a child, a root pid, or a daemon start not yet answered. The last flag
    // matters because m_rootPID stays empty until the daemon replies.
    if (m_discovering || m_networkExtensionActive || m_attached || m_process || m_rootPID || m_privilegedStartInFlight)
        return;
    if (resetProblemHistory)
        m_commands.clearRecentProblems();
    // The summary is refreshed before it is read, so the checks below and m_runningSummary use the
    // current profile.
    m_hooks.refreshSummary();
    const ConfigSummary summary = m_config.summary();
    // The checks run in order: config file, API port, core binary. The first one missing becomes
    // the failed state and nothing else changes: the serial is not advanced and the pending output
    // is not cleared.
    if (!m_services.files->exists(m_config.configPath())) {
        setState(CoreState::failed(configNotFoundMessage(m_config.configPath())));
        return;
    }
    if (!summary.apiPort) {
        setState(CoreState::failed(noAPIMessage));
        return;
    }
    const std::optional<QString> binary = m_core.binary();
    if (!binary) {
        setState(CoreState::failed(coreBinaryMissingMessage));
        return;
    }

    // Advancing the serial makes any failWithListenConflict still waiting on an earlier run drop
    // its result, because it compares its own serial with m_exitSerial.
    ++m_exitSerial;
    m_live.useConnectionAPI(true);
    // The previous run's partial output and last error line are cleared, since exited() prefers
    // m_startupError over its own wording.
    m_pending = {};
    m_startupError.reset();
    m_hooks.resetStats();
    m_runningSummary = summary;

    // Enhanced mode with networkExtension goes through the tunnel. Enhanced mode alone asks the
    // daemon for a root core. Otherwise the binary runs as a child with the arguments "run" and
    // the config path.
    if (summary.enhancedMode && summary.networkExtension)
        startNetworkExtension();
    else if (summary.enhancedMode)
        startPrivileged();
    else
        startChild(*binary);
}

void CoreRun::startNetworkExtension()
{
    setState(CoreState::starting());
    m_stopping = false;
    // The tunnel flag is set before the asynchronous start, so coreRunning() is true at once and a
    // second start() or a restart() sees a run under way.
    setNetworkExtensionActive(true);
    setPrivileged(true);
    runNetworkExtensionStart(m_config.configPath());
}

QCoro::Task<> CoreRun::runNetworkExtensionStart(QString configPath)
{
    QPointer<CoreRun> self(this);
    const std::shared_ptr<TunnelController> tunnel = m_services.tunnel;
    const ServiceResult<> started = co_await tunnel->start(configPath);
    if (!self)
        co_return;
    // On success only the poll run begins; the state stays at starting here.
    if (started) {
        startPollRun();
        co_return;
    }
    // A stop during the start has already ended the run.
    if (!m_networkExtensionActive)
        co_return;
    // The flags are cleared before the failed state is set, so the shown state and coreRunning()
    // change within one batch.
    const ChangeBatch batch(*m_status.batcher());
    setNetworkExtensionActive(false);
    setPrivileged(false);
    setState(CoreState::failed(started.error().message));
    m_errors.set(started.error().message);
}

void CoreRun::startPrivileged()
{
    setState(CoreState::starting());
    m_stopping = false;
    // A new root core's log file is read from its beginning.
    m_logOffset = 0;
    m_privilegedStartInFlight = true;
    runPrivilegedStart(m_config.configPath());
}

QCoro::Task<> CoreRun::runPrivilegedStart(QString configPath)
{
    QPointer<CoreRun> self(this);
    const std::shared_ptr<HelperClient> helper = m_services.helper;
    ServiceResult<HelperStartReply> reply;
    // The daemon is checked first. A failed check is carried on as the start's failure, so both
    // paths share the error handling below.
    const ServiceResult<> ready = co_await helper->checkReady();
    if (!self)
        co_return;
    if (ready) {
        ServiceResult<HelperStartReply> answered = co_await helper->start(configPath);
        reply = std::move(answered);
        if (!self)
            co_return;
    } else {
        reply = ready.error();
    }
    const ChangeBatch batch(*m_status.batcher());
    // The in-flight flag is cleared on every outcome, success or failure, so start() is accepted
    // again.
    m_privilegedStartInFlight = false;
    if (reply) {
        rootStarted(reply->pid, reply->logPath, true);
        co_return;
    }
    const QString message = enhancedStartFailedPrefix + reply.error().message;
    appendAppLog(u"ERROR"_s, message);
    // When the helper prompt takes over the error, the run goes back to stopped rather than
    // failed. If its callback is ever called, it starts again through the command hook with the
    // problem history reset, but only while this object still exists.
    const bool prompted = m_services.helperPrompt->handle(reply.error(), [self, start = m_commands.start] {
        if (self)
            start(true);
    });
    if (prompted) {
        setState(CoreState::stopped());
        co_return;
    }
    setState(CoreState::failed(message));
    m_errors.set(message);
}

void CoreRun::rootStarted(qint32 pid, const QString &log, bool viaHelper)
{
    // viaHelper later decides whether the daemon stops this core or the control API and a
    // privileged interrupt are tried.
    setRootPID(pid);
    m_rootLog = log;
    m_rootViaHelper = viaHelper;
    setPrivileged(true);
    appendLog(std::nullopt, u"APP"_s,
        u"started core as root (pid "_s + QString::number(pid) + (viaHelper ? u", via helper"_s : QString()) + u") with "_s
            + m_config.configPath(),
        false);
    startPollRun();
}

void CoreRun::startChild(const QString &binary)
{
    // The child is parented to this object. Both handlers check that the guarded child is still
    // m_process, so a late signal from a replaced or deleted child cannot feed output into a newer
    // run or end it.
    auto *child = new CoreProcess(this);
    QPointer<CoreProcess> guard(child);
    connect(child, &CoreProcess::output, this, [this, guard](const QString &text) {
        if (guard && m_process == guard.data())
            ingest(text);
    });
    connect(child, &CoreProcess::exited, this, [this, guard](int code) {
        if (guard && m_process == guard.data()) {
            const ChangeBatch batch(*m_status.batcher());
            // A crash exit is passed to exited() as an end by signal, with code taken as the
            // signal number.
            exited(code, guard->exitStatus() == QProcess::CrashExit);
        }
    });
    // When the launch fails, the child is deleted before it is recorded. Its guard then reads
    // null, so its handlers do nothing.
    if (const std::optional<QString> failure = child->launch(binary, { u"run"_s, m_config.configPath() })) {
        delete child;
        setState(CoreState::failed(launchFailedPrefix + *failure));
        return;
    }
    setProcess(child);
    m_stopping = false;
    setState(CoreState::starting());
    appendLog(std::nullopt, u"APP"_s, u"started "_s + binary + u" with "_s + m_config.configPath(), false);
    startPollRun();
}

// MARK: - The end of a run

QString CoreRun::killedBySignalMessage(int signal)
{
    // sigabbrev_np gives the name without the "SIG" prefix, or null for an unknown number. For
    // example, signal 9 gives "SIGKILL", and an unknown number gives "?".
    const char *name = sigabbrev_np(signal);
    return u"内核被信号 "_s + QString::number(signal) + u" ("_s
        + (name ? u"SIG"_s + QString::fromLatin1(name) : u"?"_s) + u") 终止"_s;
}

void CoreRun::exited(int code, bool bySignal)
{
    // The flag is read before it is cleared below. It decides whether a nonzero code counts as a
    // failure and whether the network environment hook runs.
    const bool wasStopping = m_stopping;
    // Output not yet ended by a line feed is finished first, while the run's state still exists.
    if (!m_pending.text.isEmpty() || m_pending.dropped > 0)
        withOutput([](CoreOutput &output) { output.finishRun(); });
    if (m_pollTask)
        m_pollTask->cancel();
    m_runningSummary.reset();

    // The run's live data.
    m_live.endRun();
    m_hooks.savePresentation();
    m_hooks.cancelAutomaticLatencyTests();

    // deleteLater is used rather than delete because exited() may be running inside the handler of
    // this very process's signal.
    if (QProcess *old = m_process.data())
        old->deleteLater();
    setProcess(nullptr);
    setNetworkExtensionActive(false);
    setRootPID(std::nullopt);
    setPrivileged(false);
    m_stopping = false;

    m_live.publishTrafficTick(std::nullopt, DisplayedRates {}, {});
    m_hooks.resetStats();

    appendLog(std::nullopt, u"APP"_s,
        (bySignal ? u"core killed by signal "_s : u"core exited with status "_s) + QString::number(code), false);

    // With code 0, or a stop under way, the run ends as stopped. With code 1, no stop and no error
    // line, the run ends as failed with the message "the core exited with status 1", which is also
    // logged as ERROR.
    if (code != 0 && !wasStopping) {
        // A death by signal is named as such, unless the core said why before it.
        const QString message = m_startupError.value_or(
            bySignal ? killedBySignalMessage(code) : u"the core exited with status "_s + QString::number(code));
        // A problem line of the log, so that the log's problems show why the run ended (the
        // core's own last error line already is one).
        if (!m_startupError)
            appendAppLog(u"ERROR"_s, message);
        // When the message is a listen failure on a port, a fresh serial ties the lookup to this
        // end of run.
        if (ListenConflict::port(message)) {
            // Who holds the port is looked up first: the failure is published once, in its
            // final words, and whoever waits for the start sees only those.
            failWithListenConflict(message, ++m_exitSerial);
            // This returns before the proxy refresh and the environment hook;
            // failWithListenConflict calls both itself when it publishes.
            return;
        }
        setState(CoreState::failed(message));
        Q_EMIT endedOnItsOwn(message);
    } else {
        setState(CoreState::stopped());
    }
    m_hooks.refreshSystemProxy();
    if (!wasStopping)
        m_hooks.networkEnvironmentChanged();
}

QCoro::Task<> CoreRun::failWithListenConflict(QString message, quint64 serial)
{
    QPointer<CoreRun> self(this);
    const std::shared_ptr<PortOwners> owners = m_services.portOwners;
    const std::optional<QString> explanation = co_await ListenConflict::message(*owners, message);
    // A start meanwhile has begun a new run, which owns the state now.
    if (!self || serial != m_exitSerial || coreRunning())
        co_return;
    const ChangeBatch batch(*m_status.batcher());
    // Without an explanation naming the port's holders, the core's own message stands.
    setState(CoreState::failed(explanation.value_or(message)));
    m_hooks.refreshSystemProxy();
    m_hooks.networkEnvironmentChanged();
}

// MARK: - Stopping

CoreStop::Services CoreRun::stopServices() const
{
    const CoreServices &services = m_services;
    return { services.helper, services.privileged, services.processes, LaunchRules::coreExecutableName,
        ::getuid() };
}

CoreStop::Waits CoreRun::stopWaits() const
{
    return { m_services.durations.exitWait, m_services.durations.exitPoll };
}

void CoreRun::stop()
{
    const ChangeBatch batch(*m_status.batcher());
    // A second stop while one is under way is ignored. m_stopping stays set until exited() runs or
    // a failed stop clears it.
    if (m_attached || m_stopping)
        return;
    if (m_networkExtensionActive) {
        m_stopping = true;
        runTunnelStop();
        return;
    }
    if (!m_rootPID) {
        // Without a root pid, only a CoreProcess child can be stopped. Otherwise nothing happens
        // and m_stopping stays false.
        auto *child = qobject_cast<CoreProcess *>(m_process.data());
        if (!child)
            return;
        m_stopping = true;
        // The interrupt is sent at once; runChildStop escalates to terminate if the child does not
        // go.
        child->interrupt();
        runChildStop(QPointer<CoreProcess>(child), child->pid());
        return;
    }
    m_stopping = true;
    runRootStop(*m_rootPID, m_rootViaHelper);
}

QCoro::Task<> CoreRun::runTunnelStop()
{
    QPointer<CoreRun> self(this);
    const std::shared_ptr<TunnelController> tunnel = m_services.tunnel;
    const ServiceResult<> stopped = co_await tunnel->waitUntilStopped();
    // If the tunnel flag was cleared meanwhile, the run has already ended elsewhere, and nothing
    // more is done.
    if (!self || !m_networkExtensionActive)
        co_return;
    const ChangeBatch batch(*m_status.batcher());
    if (stopped) {
        setNetworkExtensionActive(false);
        exited(0);
        co_return;
    }
    // A failed stop leaves the run as it was and clears m_stopping, so stop() can be tried again.
    m_stopping = false;
    m_errors.set(stopped.error().message);
}

QCoro::Task<> CoreRun::runChildStop(QPointer<CoreProcess> child, qint64 pid)
{
    QPointer<CoreRun> self(this);
    const CoreDurations durations = m_services.durations;
    // The child's exit is collected by Qt on this thread, so "gone" is the process object's own
    // state: a pid that has ended but was not reaped yet would still answer signal 0.
    const auto running = [&child] { return child && child->isRunning(); };
    // The child gets childTerminateAfter to answer the interrupt, then is terminated, then has
    // exitWait more before the stop is reported as timed out.
    const QDeadlineTimer terminateAt(durations.childTerminateAfter);
    while (running() && !terminateAt.hasExpired())
        co_await QCoro::sleepFor(durations.childStopPoll);
    if (running())
        child->terminate();
    const QDeadlineTimer exitBy(durations.exitWait);
    while (running() && !exitBy.hasExpired())
        co_await QCoro::sleepFor(durations.exitPoll);
    if (!running() || !self)
        co_return; // the output reader ends the run through exited()
    // The child has been replaced meanwhile, so this stop no longer concerns the current run.
    if (m_process != child.data())
        co_return;
    m_stopping = false;
    m_errors.set(stopFailedPrefix + CoreStop::timeoutMessage(pid));
}

QCoro::Task<> CoreRun::runRootStop(qint32 pid, bool viaHelper)
{
    QPointer<CoreRun> self(this);
    const CoreStop::Services services = stopServices();
    const CoreStop::Waits waits = stopWaits();
    std::optional<ServiceResult<>> stopped;
    // A root core the daemon did not start (found at launch) is asked through its own control API
    // first, which needs no authorisation, but only when the API answers with this very pid.
    if (std::optional<APIClient> client = viaHelper ? std::nullopt : m_core.api()) {
        client->timeouts.status = m_services.durations.rootStatusTimeout;
        client->timeouts.shutdown = m_services.durations.rootShutdownTimeout;
        const std::optional<ServiceResult<>> answered = co_await stopThroughAPI(*client, services, pid, waits);
        stopped = answered;
        if (!self)
            co_return;
    }
    if (!stopped) {
        const ServiceResult<> result = co_await CoreStop::stopRoot(services, pid, viaHelper, waits);
        stopped = result;
    }
    // A changed or cleared m_rootPID means the run ended or was replaced while waiting, so the
    // result is dropped.
    if (!self || m_rootPID != pid)
        co_return;
    const ChangeBatch batch(*m_status.batcher());
    if (*stopped) {
        // followLog() is called before exited() clears the root pid and the run's fields.
        followLog();
        exited(0);
        co_return;
    }
    m_stopping = false;
    m_errors.set(stopFailedPrefix + stopped->error().message);
}

QCoro::Task<std::optional<ServiceResult<>>> CoreRun::stopThroughAPI(
    APIClient client, CoreStop::Services services, qint32 pid, CoreStop::Waits waits)
{
    std::optional<CoreStatus> status;
    try {
        CoreStatus answered = co_await client.status();
        status = answered;
    } catch (...) {
        status.reset();
    }
    // A missing status or a different pid returns none, so stopRoot is tried instead.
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
    const ServiceResult<> waited = co_await CoreStop::waitForExit(services.probe, pid, waits.exitWait, waits.exitPoll);
    co_return waited;
}

// MARK: - Restarting

void CoreRun::restart()
{
    const ChangeBatch batch(*m_status.batcher());
    // m_restarting blocks a second restart while the first one waits.
    if (m_attached || m_restarting)
        return;
    // With no core running, a restart is a plain start that resets the problem history.
    if (!coreRunning()) {
        start(true);
        return;
    }
    // The stop begins at once, and runRestart then watches coreRunning() until the old run ends.
    setRestarting(true);
    stop();
    runRestart();
}

QCoro::Task<> CoreRun::runRestart()
{
    QPointer<CoreRun> self(this);
    const CoreDurations durations = m_services.durations;
    const QDeadlineTimer deadline(durations.restartDeadline);
    // The loop polls every restartPoll until coreRunning() turns false or restartDeadline passes.
    // If the core still runs then, the error is set and no start is made.
    while (self && coreRunning() && !deadline.hasExpired())
        co_await QCoro::sleepFor(durations.restartPoll);
    if (!self)
        co_return;
    if (coreRunning())
        m_errors.set(restartTimeoutMessage);
    else
        m_commands.start(true);
    setRestarting(false);
}

// MARK: - Quitting

void CoreRun::stopForQuit()
{
    const CoreDurations &durations = m_services.durations;
    if (m_attached) {
        // Preview mode touches no core. It only removes the defaults domain and cancels the poll
        // and live-data tasks.
        m_defaults.removeDomain();
        if (m_pollTask)
            m_pollTask->cancel();
        m_live.cancelTasks();
        return;
    }
    // The system proxy is restored synchronously before the core goes, since the event loop is
    // ending.
    m_services.helper->restoreSystemProxySynchronously(m_takeover.systemProxyOn());
    if (m_networkExtensionActive) {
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
        // Each step rechecks the QPointer because the child may be deleted from inside a wait. The
        // escalation runs interrupt, then terminate, then kill.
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
    // A daemon-started core is stopped by the daemon, synchronously.
    if (m_rootViaHelper) {
        m_services.helper->stopSynchronously();
        return;
    }
    // Any other root core is stopped with a blocking call, bounded by quitRootStopWait.
    CoreStop::stopRootBlocking(stopServices(), *m_rootPID, stopWaits(), durations.quitRootStopWait);
}
