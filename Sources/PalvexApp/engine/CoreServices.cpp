#include "engine/CoreServices.h"

#include <QCoreApplication>
#include <QDir>

#include "Platform/Clock.h"
#include "Platform/FileOps.h"
#include "Platform/PortOwners.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/ProcessProbe.h"
#include "Platform/ToolRunner.h"
#include "Platform/UserNotifier.h"
#include "engine/LaunchRules.h"
#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/HelperReadiness.h"
#include "system/HelperPrompt.h"
#include "system/ProxyStateReader.h"
#include "system/SocketHelperClient.h"
#include "system/SystemdCompatibilityHelper.h"
#include "system/TunnelController.h"
#include "system/SystemdTunnelBackend.h"
#include "system/SystemdTunnelController.h"
#include "system/UnitFileTunnelInstaller.h"

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Before its script runs the installer takes back a registration of the daemon service (there is
// none on Linux) and drops the client's connection to the daemon it is about to replace.
QCoro::Task<ServiceResult<>> unregisterThrough(std::weak_ptr<HelperReadiness> readiness)
{
    const std::shared_ptr<HelperReadiness> alive = readiness.lock();
    if (!alive)
        co_return ServiceResult<> {};
    co_return co_await alive->unregisterManagedService();
}

} // namespace

CoreServices CoreServices::system()
{
    CoreServices services;
    services.helperPrompt = std::make_shared<HelperPrompt>();
    auto tools = std::make_shared<ProcessToolRunner>();
    // The privileged runner uses the tool runner; sharing ownership keeps it alive as long.
    services.privileged = std::shared_ptr<PrivilegedRunner>(
        new PkexecRunner(*tools, QStringLiteral("/usr/bin/pkexec"), ::geteuid() == 0), [tools](PrivilegedRunner *runner) { delete runner; });
    services.tools = tools;
    services.processes = std::make_shared<SystemProcessProbe>();
    services.portOwners = std::make_shared<ProcPortOwners>(QStringLiteral("/proc"), LaunchRules::coreExecutableName);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    services.proxyReader = std::make_shared<BackendProxyStateReader>(*tools, environment);
    services.noSystemProxyStore = !BackendProxyStateReader::hasStore(environment);
    services.clock = std::make_shared<SystemClock>();
    services.files = std::make_shared<PosixFileOps>();
    services.notifier = std::make_shared<DBusUserNotifier>();
    services.paths = AppPaths::fromEnvironment();
    auto helper = std::make_shared<SocketHelperClient>(
        SocketHelperClient::Settings::forApplication(services.paths, QProcessEnvironment::systemEnvironment()));
    services.helper = helper;
    services.daemonService = std::make_shared<UnregisteredDaemonService>();
    const QString bundle = HelperReadiness::applicationBundle();
    auto readinessLink = std::make_shared<std::weak_ptr<HelperReadiness>>();
    auto compatibility = std::make_shared<SystemdCompatibilityHelper>(InstallLocations::forApplication(services.paths, bundle),
        *helper, *services.privileged, [readinessLink] { return unregisterThrough(*readinessLink); });
    services.compatibility = compatibility;
    services.readiness = std::make_shared<HelperReadiness>(*helper, *services.daemonService, *compatibility, bundle,
        services.paths.installPrefix);
    *readinessLink = services.readiness;
    // The shell adds its alert presenter at start-up.
    services.helperPrompt->attach(services.readiness.get(), nullptr);
    // <bundle>/bin/Palvex beside <bundle>/Resources.
    services.resourcesDirectory = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../Resources"_s);
    // The core of the tunnel writes its token where this application reads it.
    services.tunnel = std::make_shared<SystemdTunnelController>(
        SystemdTunnelController::Settings::forUser(services.resourcesDirectory, services.paths.apiTokenDirectory,
            services.paths.stateHome),
        std::make_shared<SystemdTunnelBackend>(),
        // The tunnel's unit and rule come with the daemon's installation; the lambda keeps what the
        // installer refers to alive.
        std::make_shared<UnitFileTunnelInstaller>([compatibility, helper, privileged = services.privileged] {
            return compatibility->install();
        }),
        services.clock);
    return services;
}
