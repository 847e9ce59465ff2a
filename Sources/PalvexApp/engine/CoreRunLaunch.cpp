// The beginning of a launch: clearing up cores an earlier launch left running, and the automatic
// start of the takeover.
#include "engine/CoreRun.h"

#include "Platform/FileOps.h"
#include "Platform/PortOwners.h"
#include "Platform/ProcessProbe.h"
#include "Platform/Text.h"
#include "api/APIClient.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreServices.h"
#include "engine/LaunchRules.h"
#include "engine/SettingsKeys.h"
#include "system/HelperClient.h"
#include "system/ListenConflict.h"
#include "system/TunnelController.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <unistd.h>

using namespace Qt::StringLiterals;

const QString CoreRun::cannotStopPrefix = u"无法停止现有内核："_s;
const QString CoreRun::unknownPidMessage = u"检测到运行中的内核，但无法确定其 PID，请停止现有内核后重试"_s;

// A core found at launch is stopped like any root core: the daemon stops its own, anything else
// gets an interrupt with administrator rights after the process was checked to be the core.
CoreStop::Services CoreRun::launchStopServices() const
{
    const CoreServices &services = m_services;
    return CoreStop::Services { services.helper, services.privileged, services.processes,
        LaunchRules::coreExecutableName, ::getuid() };
}

// MARK: - Clearing up at launch

namespace {

// Whatever answers on the port names the profile it runs; that path is not ours to trust (a FIFO
// would never end a read, a device never stop giving bytes), so only a regular file of a profile's
// size is read, and off the main thread. Anything else reads as the empty text.
constexpr qint64 maxReportedProfileBytes = 64 * 1024 * 1024;

QCoro::Task<QString> readReportedProfile(QString path)
{
    QFuture<QString> future = QtConcurrent::run([path] {
        try {
            return Text::decodeUtf8Strict(FileReads::regularFile(path, maxReportedProfileBytes)).value_or(QString());
        } catch (const FileError &) {
            return QString();
        }
    });
    QString text = co_await future;
    co_return text;
}

} // namespace

QCoro::Task<CoreRun::Step> CoreRun::stopCoreOnAPIPort(qint64 port)
{
    QPointer<CoreRun> self(this);
    const CoreServices &services = m_services;
    // Its own client for the active profile's port: whatever `api` would pick, this is the port
    // a core left by the last launch would hold.
    std::optional<APIClient> made = APIClient::make(int(std::clamp<qint64>(port, 0, 65536)));
    if (!made)
        co_return Step::next;
    APIClient client = *made;
    client.tokenDirectory = services.paths.apiTokenDirectory;
    client.timeouts.status = services.durations.rootStatusTimeout;
    client.timeouts.shutdown = services.durations.rootShutdownTimeout;

    std::optional<CoreStatus> status;
    try {
        CoreStatus answer = co_await client.status();
        status = std::move(answer);
    } catch (...) {
    }
    if (!self)
        co_return Step::finished;

    if (status) {
        // Recorded like a privileged core the daemon did not start, with the profile it reports.
        const QString text = co_await readReportedProfile(status->config);
        if (!self)
            co_return Step::finished;
        ConfigSummary running = ConfigSummary::fromText(text);
        running.enhancedMode = status->enhancedMode;
        m_runningSummary = std::move(running);
        setRootPID(status->pid);
        setPrivileged(status->privileged);
        m_rootViaHelper = false;

        // A core that refuses to go, or does not go in time, stays the running core under watch,
        // so that the usual stop can end it.
        const auto keep = [this](const QString &error) {
            const ChangeBatch batch(*m_status.batcher());
            setState(CoreState::running());
            m_errors.set(error);
            startPollRun();
            finishClearUp();
        };
        std::exception_ptr shutdownError;
        try {
            co_await client.shutdown();
        } catch (...) {
            shutdownError = std::current_exception();
        }
        if (!self)
            co_return Step::finished;
        if (shutdownError) {
            keep(errorMessage(shutdownError));
            co_return Step::finished;
        }
        const std::shared_ptr<const ProcessProbe> probe = m_services.processes;
        const CoreDurations &durations = m_services.durations;
        const ServiceResult<> ended = co_await CoreStop::waitForExit(probe, status->pid, durations.exitWait, durations.exitPoll);
        if (!self)
            co_return Step::finished;
        if (!ended) {
            keep(ended.error().message);
            co_return Step::finished;
        }
        setRootPID(std::nullopt);
        setPrivileged(false);
        m_runningSummary.reset();
        co_return Step::next;
    }

    // Something may answer without giving its status.
    bool answers = false;
    try {
        const QList<PolicyGroup> groups = co_await client.policies();
        Q_UNUSED(groups);
        answers = true;
    } catch (...) {
    }
    if (!self)
        co_return Step::finished;
    if (!answers)
        co_return Step::next;

    // Then it is found among the port's listeners by the core's name.
    const std::shared_ptr<PortOwners> portOwners = m_services.portOwners;
    const QList<ListenConflict::Owner> owners = co_await ListenConflict::owners(*portOwners, quint16(client.port()));
    if (!self)
        co_return Step::finished;
    const auto owner = std::find_if(owners.cbegin(), owners.cend(),
        [](const ListenConflict::Owner &candidate) { return candidate.process == LaunchRules::coreExecutableName; });
    if (owner == owners.cend() || owner->pid < 1 || owner->pid > std::numeric_limits<qint32>::max()) {
        setState(CoreState::failed(unknownPidMessage));
        finishClearUp();
        co_return Step::finished;
    }
    const qint32 pid = qint32(owner->pid);
    setRootPID(pid);
    setPrivileged(true);
    m_rootViaHelper = false;
    const ServiceResult<> stopped = co_await CoreStop::stopRoot(launchStopServices(), pid, false, stopWaits());
    if (!self)
        co_return Step::finished;
    if (!stopped) {
        setState(CoreState::failed(stopped.error().message));
        finishClearUp();
        co_return Step::finished;
    }
    setRootPID(std::nullopt);
    setPrivileged(false);
    co_return Step::next;
}

QCoro::Task<> CoreRun::clearUpAtLaunch()
{
    QPointer<CoreRun> self(this);

    // A tunnel still connected from the last launch is the running core.
    {
        const std::shared_ptr<TunnelController> tunnel = m_services.tunnel;
        const ServiceResult<bool> adopted = co_await tunnel->adoptConnected();
        if (!self)
            co_return;
        if (adopted && *adopted) {
            const ChangeBatch batch(*m_status.batcher());
            setNetworkExtensionActive(true);
            setPrivileged(true);
            m_runningSummary = m_config.summary();
            setState(CoreState::running());
            startPollRun();
            finishClearUp();
            co_return;
        }
    }

    // A root core the daemon still runs for us is stopped through the daemon.
    {
        const std::shared_ptr<HelperClient> helper = m_services.helper;
        const ServiceResult<qint32> status = co_await helper->status();
        if (!self)
            co_return;
        const qint32 pid = status ? *status : 0;
        if (pid > 0) {
            setRootPID(pid);
            m_rootViaHelper = true;
            setPrivileged(true);
            const ServiceResult<> stopped = co_await CoreStop::stopRoot(launchStopServices(), pid, true, stopWaits());
            if (!self)
                co_return;
            if (!stopped) {
                m_runningSummary = m_config.summary();
                setState(CoreState::failed(cannotStopPrefix + stopped.error().message));
                finishClearUp();
                co_return;
            }
            setRootPID(std::nullopt);
            setPrivileged(false);
        }
    }

    // A core that answers on the active profile's control API port.
    if (const std::optional<qint64> port = m_config.summary().apiPort) {
        const Step step = co_await stopCoreOnAPIPort(*port);
        if (!self || step == Step::finished)
            co_return;
    }

    // A core whose pid file names a live process called like the core.
    std::optional<qint32> pid;
    try {
        pid = LaunchRules::pidFromFile(m_services.files->read(m_services.paths.logsDirectory + u'/' + pidFileName));
    } catch (const FileError &) {
    }
    const std::shared_ptr<ProcessProbe> probe = m_services.processes;
    const int probeError = pid ? probe->signalZero(*pid) : ESRCH;
    if (!pid || (probeError != 0 && probeError != EPERM)) {
        setState(CoreState::stopped());
        finishClearUp();
        co_return;
    }
    // The process's executable, or its command name when the executable cannot be read (a
    // process of another user); only the last path component counts.
    std::optional<QString> command = probe->executablePath(*pid);
    if (!command)
        command = probe->commandName(*pid);
    if (!command || !LaunchRules::isCoreCommand(*command)) {
        setState(CoreState::stopped());
        finishClearUp();
        co_return;
    }
    setRootPID(*pid);
    m_rootViaHelper = false;
    setPrivileged(true);
    const ServiceResult<> stopped = co_await CoreStop::stopRoot(launchStopServices(), *pid, false, stopWaits());
    if (!self)
        co_return;
    const ChangeBatch batch(*m_status.batcher());
    if (!stopped) {
        setState(CoreState::failed(stopped.error().message));
        finishClearUp();
        co_return;
    }
    setRootPID(std::nullopt);
    setPrivileged(false);
    setState(CoreState::stopped());
    finishClearUp();
}

void CoreRun::finishClearUp()
{
    setDiscovering(false);
    requestAutomaticStart();
    if (!m_hooks.autoStart() && !coreRunning())
        m_hooks.networkEnvironmentChanged();
}

// MARK: - Automatic start

void CoreRun::requestAutomaticStart()
{
    if (m_discovering || !m_hooks.autoStart())
        return;
    if (m_autoStarted || coreRunning())
        return;
    m_autoStarted = true;
    switchTakeoverOn(SettingsKeys::lastTakeoverMode.read(m_defaults));
}

QCoro::Task<> CoreRun::switchTakeoverOn(std::optional<QString> storedMode)
{
    QPointer<CoreRun> self(this);
    // Runs after the caller has returned, like any task it starts; the profile is read then.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    const TakeoverMode target = LaunchRules::autoStartTarget(storedMode, m_config.summary().enhancedMode);
    // The switch reports its own failures; automatic start does not try again.
    const std::optional<QString> failure
        = co_await m_hooks.changeTakeover(target, false, false, std::nullopt, false, nullptr, nullptr);
    Q_UNUSED(failure);
}
