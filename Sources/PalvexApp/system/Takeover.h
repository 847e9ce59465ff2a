// The ways the application can route the machine's traffic through the core, and a switch between
// them that is waiting or being applied.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class TakeoverMode { off, system, enhanced };

namespace Takeover {
// "off", "system", "enhanced": the values stored under the settings key takeover.lastMode.
QString toString(TakeoverMode mode);
std::optional<TakeoverMode> fromString(const QString &text);
} // namespace Takeover

// Which control asked for the switch.
enum class TakeoverControl { systemProxy, enhancedMode };

struct PendingTakeover {
    QUuid id;
    TakeoverControl control = TakeoverControl::systemProxy;
    TakeoverMode target = TakeoverMode::off;
    bool keepCoreOnDisable = false; // a switch to off leaves the core running

    bool operator==(const PendingTakeover &) const = default;
};

// The machine as a switch begins, taken by the engine just before it runs the transition.
struct TakeoverSnapshot {
    QString text;                    // the active profile's text; empty when unreadable
    bool running = false;            // a core runs under the application's control
    bool enhancedMode = false;       // that core runs with enhanced mode on
    bool systemProxy = false;        // the application believes the system proxy points at the core
    bool systemProxyMatches = false; // a fresh read confirms it

    bool operator==(const TakeoverSnapshot &) const = default;
};

// The steps one switch is made of. Services answer with values, so a failure is a result, never
// an exception; the transition awaits each one into a local.
struct TakeoverActions {
    // Makes the switch's machinery usable (the daemon or the tunnel); a failure changes nothing.
    std::function<QCoro::Task<ServiceResult<>>()> prepare;
    // Accepts or refuses the profile text about to be saved.
    std::function<QCoro::Task<ServiceResult<>>(QString text)> validate;
    // Writes `text` to the active profile only while the file still holds `expected`.
    std::function<ServiceResult<>(QString text, QString expected)> save;
    // Starts the core from the saved profile and returns once it runs.
    std::function<QCoro::Task<ServiceResult<>>()> start;
    // Stops the core and returns once it is gone.
    std::function<QCoro::Task<ServiceResult<>>()> stop;
    // Points the system proxy at the running core (true) or takes it back (false), confirmed.
    std::function<QCoro::Task<ServiceResult<>>(bool enabled)> proxy;
    // Publishes a short text for the views.
    std::function<void(QString text)> progress;
};

namespace SystemProxy {
struct Status;
}
class HelperClient;
class HelperReadiness;
class PortOwners;
class ProxyStateReader;

// A listener the system proxy is pointed at.
struct TakeoverEndpoint {
    QString host;
    qint32 port = 0;

    bool operator==(const TakeoverEndpoint &) const = default;
};

// The system services below the takeover steps.
struct TakeoverSystem {
    // Makes the daemon usable; a daemon problem arrives with its helperIssue set.
    std::function<QCoro::Task<ServiceResult<>>()> prepare;
    // The same for enhanced mode, whose core runs through the daemon on every desktop; none: as
    // `prepare`.
    std::function<QCoro::Task<ServiceResult<>>()> prepareEnhanced;
    // Has the daemon point the system proxy at the listeners, or take it back.
    std::function<QCoro::Task<ServiceResult<>>(bool enabled, std::optional<TakeoverEndpoint> http,
        std::optional<TakeoverEndpoint> socks)>
        set;
    // Reads the system proxy back; never fails (an unreadable state is reported inside). A listener
    // is the profile's value, "host:port".
    std::function<QCoro::Task<SystemProxy::Status>(std::optional<QString> httpListen,
        std::optional<QString> socksListen, bool coreRunning)>
        status;

    struct Services {
        std::shared_ptr<HelperClient> helper;
        std::shared_ptr<HelperReadiness> readiness;
        std::shared_ptr<ProxyStateReader> proxyReader;
        std::shared_ptr<PortOwners> portOwners;
    };
    // The bundle over this machine's daemon. Each call builds a new one.
    static TakeoverSystem live(Services services);
    // A desktop with no system proxy setting: nothing to prepare for the system proxy, and the
    // "system proxy" is this process's own record of what it was asked to point at, read back as
    // set; the core runs for the terminal proxy command and the views say that the desktop has
    // none. Enhanced mode still needs the daemon: `readiness` prepares it (none: nothing does).
    static TakeoverSystem withoutStore(std::shared_ptr<HelperReadiness> readiness = nullptr);
};

using TakeoverActionsRef = std::shared_ptr<const TakeoverActions>;
using TakeoverSystemRef = std::shared_ptr<const TakeoverSystem>;
