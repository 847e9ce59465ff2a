#include "engine/CoreStartup.h"

#include "Platform/Clock.h"
#include "Platform/FileOps.h"
#include "Platform/PortOwners.h"
#include "Platform/ProcessProbe.h"
#include "Platform/Text.h"
#include "api/APIClient.h"
#include "engine/Core.h"
#include "engine/CoreStop.h"
#include "engine/LaunchRules.h"
#include "system/HelperClient.h"
#include "system/ListenConflict.h"
#include "system/TunnelController.h"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <unistd.h>

using namespace Qt::StringLiterals;

const QString CoreStartup::cannotStopPrefix = u"无法停止现有内核："_s;
const QString CoreStartup::unknownPidMessage = u"检测到运行中的内核，但无法确定其 PID，请停止现有内核后重试"_s;

namespace {

// A core found at launch is stopped like any root core: the daemon stops its own, anything else
// gets an interrupt with administrator rights after the process was checked to be the core.
CoreStop::Services stopServices(const Core &core)
{
    const CoreServices &services = core.services();
    return CoreStop::Services { services.helper, services.privileged, services.processes,
        LaunchRules::coreExecutableName, ::getuid() };
}

CoreStop::Waits stopWaits(const Core &core)
{
    const CoreDurations &durations = core.services().durations;
    return CoreStop::Waits { durations.exitWait, durations.exitPoll };
}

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

// MARK: - Clearing up at launch

QCoro::Task<> Core::clearUpAtLaunch()
{
    return CoreStartup::clearUp(QPointer<Core>(this));
}

QCoro::Task<CoreStartup::Step> CoreStartup::stopCoreOnAPIPort(QPointer<Core> core, qint64 port)
{
    // Its own client for the active profile's port: whatever `api` would pick, this is the port
    // a core left by the last launch would hold.
    std::optional<APIClient> made = APIClient::make(int(std::clamp<qint64>(port, 0, 65536)));
    if (!made)
        co_return Step::next;
    APIClient client = *made;
    client.tokenDirectory = core->services().paths.apiTokenDirectory;
    client.timeouts.status = core->services().durations.rootStatusTimeout;
    client.timeouts.shutdown = core->services().durations.rootShutdownTimeout;

    std::optional<CoreStatus> status;
    try {
        CoreStatus answer = co_await client.status();
        status = std::move(answer);
    } catch (...) {
    }
    if (!core)
        co_return Step::finished;

    if (status) {
        // Recorded like a root core the daemon did not start, with the profile it reports.
        const QString text = co_await readReportedProfile(status->config);
        if (!core)
            co_return Step::finished;
        ConfigSummary running = ConfigSummary::fromText(text);
        running.enhancedMode = status->enhancedMode;
        core->m_runningSummary = std::move(running);
        core->setRootPID(status->pid);
        core->setPrivileged(status->uid == 0);
        core->m_rootViaHelper = false;

        // A core that refuses to go, or does not go in time, stays the running core under watch,
        // so that the usual stop can end it.
        const auto keep = [](Core &kept, const QString &error) {
            kept.setState(Core::State::running());
            kept.setLastActionError(error);
            startPollRun(kept);
            finishClearUp(kept);
        };
        std::exception_ptr shutdownError;
        try {
            co_await client.shutdown();
        } catch (...) {
            shutdownError = std::current_exception();
        }
        if (!core)
            co_return Step::finished;
        if (shutdownError) {
            keep(*core, errorMessage(shutdownError));
            co_return Step::finished;
        }
        const std::shared_ptr<const ProcessProbe> probe = core->services().processes;
        const CoreDurations &durations = core->services().durations;
        const ServiceResult<> ended = co_await CoreStop::waitForExit(probe, status->pid, durations.exitWait, durations.exitPoll);
        if (!core)
            co_return Step::finished;
        if (!ended) {
            keep(*core, ended.error().message);
            co_return Step::finished;
        }
        core->setRootPID(std::nullopt);
        core->setPrivileged(false);
        core->m_runningSummary.reset();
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
    if (!core)
        co_return Step::finished;
    if (!answers)
        co_return Step::next;

    // Then it is found among the port's listeners by the core's name.
    const std::shared_ptr<PortOwners> portOwners = core->services().portOwners;
    const QList<ListenConflict::Owner> owners = co_await ListenConflict::owners(*portOwners, quint16(client.port()));
    if (!core)
        co_return Step::finished;
    const auto owner = std::find_if(owners.cbegin(), owners.cend(),
        [](const ListenConflict::Owner &candidate) { return candidate.process == LaunchRules::coreExecutableName; });
    if (owner == owners.cend() || owner->pid < 1 || owner->pid > std::numeric_limits<qint32>::max()) {
        core->setState(Core::State::failed(unknownPidMessage));
        finishClearUp(*core);
        co_return Step::finished;
    }
    const qint32 pid = qint32(owner->pid);
    core->setRootPID(pid);
    core->setPrivileged(true);
    core->m_rootViaHelper = false;
    const CoreStop::Services services = stopServices(*core);
    const CoreStop::Waits waits = stopWaits(*core);
    const ServiceResult<> stopped = co_await CoreStop::stopRoot(services, pid, false, waits);
    if (!core)
        co_return Step::finished;
    if (!stopped) {
        core->setState(Core::State::failed(stopped.error().message));
        finishClearUp(*core);
        co_return Step::finished;
    }
    core->setRootPID(std::nullopt);
    core->setPrivileged(false);
    co_return Step::next;
}

QCoro::Task<> CoreStartup::clearUp(QPointer<Core> core)
{
    if (!core)
        co_return;

    // A tunnel still connected from the last launch is the running core.
    {
        const std::shared_ptr<TunnelController> tunnel = core->services().tunnel;
        const ServiceResult<bool> adopted = co_await tunnel->adoptConnected();
        if (!core)
            co_return;
        if (adopted && *adopted) {
            core->setNetworkExtensionActive(true);
            core->setPrivileged(true);
            core->m_runningSummary = core->summary();
            core->setState(Core::State::running());
            startPollRun(*core);
            finishClearUp(*core);
            co_return;
        }
    }

    // A root core the daemon still runs for us is stopped through the daemon.
    {
        const std::shared_ptr<HelperClient> helper = core->services().helper;
        const ServiceResult<qint32> status = co_await helper->status();
        if (!core)
            co_return;
        const qint32 pid = status ? *status : 0;
        if (pid > 0) {
            core->setRootPID(pid);
            core->m_rootViaHelper = true;
            core->setPrivileged(true);
            const CoreStop::Services services = stopServices(*core);
            const CoreStop::Waits waits = stopWaits(*core);
            const ServiceResult<> stopped = co_await CoreStop::stopRoot(services, pid, true, waits);
            if (!core)
                co_return;
            if (!stopped) {
                core->m_runningSummary = core->summary();
                core->setState(Core::State::failed(cannotStopPrefix + stopped.error().message));
                finishClearUp(*core);
                co_return;
            }
            core->setRootPID(std::nullopt);
            core->setPrivileged(false);
        }
    }

    // A core that answers on the active profile's control API port.
    if (const std::optional<qint64> port = core->summary().apiPort) {
        const Step step = co_await stopCoreOnAPIPort(core, *port);
        if (!core || step == Step::finished)
            co_return;
    }

    // A core whose pid file names a live process called like the core.
    {
        std::optional<qint32> pid;
        try {
            pid = LaunchRules::pidFromFile(core->services().files->read(core->logDir() + u'/' + pidFileName));
        } catch (const FileError &) {
        }
        const std::shared_ptr<ProcessProbe> probe = core->services().processes;
        const int probeError = pid ? probe->signalZero(*pid) : ESRCH;
        if (!pid || (probeError != 0 && probeError != EPERM)) {
            core->setState(Core::State::stopped());
            finishClearUp(*core);
            co_return;
        }
        // The process's executable, or its command name when the executable cannot be read (a
        // process of another user); only the last path component counts.
        std::optional<QString> command = probe->executablePath(*pid);
        if (!command)
            command = probe->commandName(*pid);
        if (!command || !LaunchRules::isCoreCommand(*command)) {
            core->setState(Core::State::stopped());
            finishClearUp(*core);
            co_return;
        }
        core->setRootPID(*pid);
        core->m_rootViaHelper = false;
        core->setPrivileged(true);
        const CoreStop::Services services = stopServices(*core);
        const CoreStop::Waits waits = stopWaits(*core);
        const ServiceResult<> stopped = co_await CoreStop::stopRoot(services, *pid, false, waits);
        if (!core)
            co_return;
        if (!stopped) {
            core->setState(Core::State::failed(stopped.error().message));
            finishClearUp(*core);
            co_return;
        }
        core->setRootPID(std::nullopt);
        core->setPrivileged(false);
        core->setState(Core::State::stopped());
        finishClearUp(*core);
    }
}

void CoreStartup::finishClearUp(Core &core)
{
    core.setDiscovering(false);
    core.requestAutomaticStart();
    const bool runUnderWay = core.m_networkExtensionActive || core.m_attachment || core.m_process || core.m_rootPID;
    if (!core.m_autoStart && !runUnderWay)
        core.networkEnvironmentChanged();
}

// MARK: - Automatic start

void Core::requestAutomaticStart()
{
    CoreStartup::requestAutoStart(*this);
}

void CoreStartup::requestAutoStart(Core &core)
{
    if (core.m_discovering || !core.m_autoStart)
        return;
    if (core.m_autoStarted || core.m_networkExtensionActive || core.m_attachment || core.m_process || core.m_rootPID)
        return;
    core.m_autoStarted = true;
    switchTakeoverOn(QPointer<Core>(&core), core.defaults().string(Core::lastTakeoverModeKey));
}

QCoro::Task<> CoreStartup::switchTakeoverOn(QPointer<Core> core, std::optional<QString> storedMode)
{
    // Runs after the caller has returned, like any task it starts; the profile is read then.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!core)
        co_return;
    const TakeoverMode target = LaunchRules::autoStartTarget(storedMode, core->summary().enhancedMode);
    // The switch reports its own failures; automatic start does not try again.
    const std::optional<QString> failure
        = co_await core->changeTakeover(target, false, false, std::nullopt, false, nullptr, nullptr);
    Q_UNUSED(failure);
}
