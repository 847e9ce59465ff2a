// The operating-system services Core uses, each behind an interface, handed in once at
// construction so that tests give it fakes.
#pragma once

#include "engine/CoreDurations.h"

#include "api/APIClient.h"

#include "Platform/AppPaths.h"
#include "system/Takeover.h"

#include <QString>

#include <memory>

class Clock;
class CompatibilityHelper;
class DaemonService;
class FileOps;
class HelperClient;
class HelperPrompt;
class HelperReadiness;
class PortOwners;
class PrivilegedRunner;
class ProxyStateReader;
class ProcessProbe;
class ToolRunner;
class UserNotifier;
class TunnelController;

struct CoreServices {
    std::shared_ptr<HelperClient> helper;
    std::shared_ptr<HelperPrompt> helperPrompt;
    // Installing and readying the daemon; not every test sets them.
    std::shared_ptr<DaemonService> daemonService;
    std::shared_ptr<CompatibilityHelper> compatibility;
    std::shared_ptr<HelperReadiness> readiness;
    std::shared_ptr<TunnelController> tunnel;
    std::shared_ptr<PrivilegedRunner> privileged;
    std::shared_ptr<ToolRunner> tools;
    std::shared_ptr<ProcessProbe> processes;
    std::shared_ptr<PortOwners> portOwners;
    // Reads the system proxy back from the daemon's backend.
    std::shared_ptr<ProxyStateReader> proxyReader;
    // The session's desktop keeps no system proxy setting (Xfce, LXQt, a bare window manager): the
    // system proxy switch runs the core and sets nothing, and the views say so.
    bool noSystemProxyStore = false;
    // The system services under the takeover; none: the live ones over the daemon.
    TakeoverSystemRef takeoverSystem;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<FileOps> files;
    // Desktop notifications (subscription changes); none: nothing is shown.
    std::shared_ptr<UserNotifier> notifier;
    CoreDurations durations;
    // The deadlines of control calls; tests shorten them to drive lost replies.
    APITimeouts apiTimeouts;
    // Where the application's files live.
    AppPaths paths;
    // The bundle's Resources directory, which holds the core executable "palvex".
    QString resourcesDirectory;

    // The services of this machine. Where a service has no real implementation here, its stand-in
    // reports that it is not available.
    static CoreServices system();
};
