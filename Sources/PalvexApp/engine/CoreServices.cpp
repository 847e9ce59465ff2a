#include "engine/CoreServices.h"

#include <QCoreApplication>
#include <QDir>

#include "Platform/Clock.h"
#include "Platform/FileOps.h"
#include "Platform/PortOwners.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/ProcessProbe.h"
#include "Platform/ToolRunner.h"
#include "system/HelperClient.h"
#include "system/HelperPrompt.h"
#include "system/SocketHelperClient.h"
#include "system/TunnelController.h"

using namespace Qt::StringLiterals;

CoreServices CoreServices::system()
{
    CoreServices services;
    services.helperPrompt = std::make_shared<HelperPrompt>();
    services.tunnel = std::make_shared<UnavailableTunnelController>();
    auto tools = std::make_shared<ProcessToolRunner>();
    // The privileged runner uses the tool runner; sharing ownership keeps it alive as long.
    services.privileged = std::shared_ptr<PrivilegedRunner>(
        new PkexecRunner(*tools), [tools](PrivilegedRunner *runner) { delete runner; });
    services.tools = tools;
    services.processes = std::make_shared<SystemProcessProbe>();
    services.portOwners = std::make_shared<ProcPortOwners>();
    services.clock = std::make_shared<SystemClock>();
    services.files = std::make_shared<PosixFileOps>();
    services.paths = AppPaths::fromEnvironment();
    services.helper = std::make_shared<SocketHelperClient>(
        SocketHelperClient::Settings::forApplication(services.paths, QProcessEnvironment::systemEnvironment()));
    // <bundle>/bin/Palvex beside <bundle>/Resources.
    services.resourcesDirectory = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../Resources"_s);
    return services;
}
