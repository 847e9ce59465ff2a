// The operating-system services Core uses, each behind an interface, handed in once at
// construction so that tests give it fakes.
#pragma once

#include "engine/CoreDurations.h"

#include "Platform/AppPaths.h"

#include <QString>

#include <memory>

class Clock;
class FileOps;
class HelperClient;
class HelperPrompt;
class PortOwners;
class PrivilegedRunner;
class ProcessProbe;
class ToolRunner;
class TunnelController;

struct CoreServices {
    std::shared_ptr<HelperClient> helper;
    std::shared_ptr<HelperPrompt> helperPrompt;
    std::shared_ptr<TunnelController> tunnel;
    std::shared_ptr<PrivilegedRunner> privileged;
    std::shared_ptr<ToolRunner> tools;
    std::shared_ptr<ProcessProbe> processes;
    std::shared_ptr<PortOwners> portOwners;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<FileOps> files;
    CoreDurations durations;
    // Where the application's files live.
    AppPaths paths;
    // The bundle's Resources directory, which holds the core executable "palvex".
    QString resourcesDirectory;

    // The services of this machine. Where a service has no real implementation here, its stand-in
    // reports that it is not available.
    static CoreServices system();
};
