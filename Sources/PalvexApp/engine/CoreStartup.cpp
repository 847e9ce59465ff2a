#include "engine/CoreStartup.h"

#include "Platform/Clock.h"
#include "Platform/FileOps.h"
#include "Platform/ProcessProbe.h"
#include "engine/Core.h"
#include "engine/CoreStop.h"
#include "engine/LaunchRules.h"
#include "system/HelperClient.h"
#include "system/TunnelController.h"

#include <QMetaObject>

#include <qcoro/qcorotimer.h>

#include <cerrno>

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

} // namespace

// MARK: - Clearing up at launch

QCoro::Task<> Core::clearUpAtLaunch()
{
    return CoreStartup::clearUp(QPointer<Core>(this));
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
