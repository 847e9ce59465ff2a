// The system proxy settings of every network service, behind one interface with two backends:
// `file` (a JSON document; the reference and test backend) and `gnome` (the session user's
// gsettings). The daemon changes them in one locked transaction; the application only reads them.
#pragma once

#include <QStringList>

#include "ProxyValue.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <optional>

// One network service that has proxy settings.
struct NetworkService {
    QString id;
    QString name;
    bool enabled = false;
    ProxyConfiguration proxies; // empty when the service has none

    bool operator==(const NetworkService &) const = default;
};

// A failed backend step. The message is the system's own text; the caller puts the sentence of
// the step in front of it.
struct ProxyBackendError {
    QString message;
};

class ProxySettingsBackend {
public:
    virtual ~ProxySettingsBackend() = default;

    // Starts a session with the settings. `peerUid` is the user who asked for the change (none for
    // restores); a backend that keeps settings per user uses it to find them.
    virtual void open(std::optional<uid_t> peerUid) = 0;
    // Takes the settings' lock without waiting; throws when somebody else holds it.
    virtual void tryLock() = 0;
    // The services in their order, read afresh.
    virtual QList<NetworkService> copyServices() = 0;
    // Replaces one service's proxy configuration in the session; nothing is stored before commit.
    virtual void setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration) = 0;
    // Stores every configuration set since the last commit.
    virtual void commit() = 0;
    // Makes the stored settings take effect.
    virtual void apply() = 0;
    // Releases the lock (if held); never fails.
    virtual void unlock() noexcept = 0;

    // What a later copyServices() returns for a configuration written by setConfiguration().
    // A backend that cannot store every key or value returns the configuration as it will read it.
    virtual ProxyConfiguration normalised(const ProxyConfiguration &configuration) const { return configuration; }
    // Files whose appearance may let a failed change succeed (a user's session bus that comes
    // back after a logout): a failed restore is tried again as soon as one appears.
    virtual QStringList awaitedPaths() const { return {}; }
};

// Which backend the daemon uses, from its environment.
struct ProxyBackendSettings {
    // PALVEX_HELPER_PROXY_BACKEND: "file" or "gnome" (the default when unset).
    QString kind;
    // PALVEX_HELPER_PROXY_FILE: the file backend's document.
    QString file;

    static QString defaultKind() { return QStringLiteral("gnome"); }
    static QString defaultFile() { return QStringLiteral("/var/lib/palvex/network-services.json"); }
    static ProxyBackendSettings fromEnvironment(const QProcessEnvironment &environment);
};

// The backend named by the settings. A name with no backend gives one whose every session fails
// to open with a message naming it, so that a wrong setting shows up at the first request.
std::unique_ptr<ProxySettingsBackend> makeProxySettingsBackend(const ProxyBackendSettings &settings);
