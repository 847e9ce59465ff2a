// Reads the system proxy back and tells whether it points at the core's listeners, and what else
// is configured when it does not.
#pragma once

#include "Platform/PortOwners.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class ProxyStateReader;

namespace SystemProxy {

// Stand in for a listener the caller does not have: the starter profile's.
inline const QString defaultHttpListener = QStringLiteral("127.0.0.1:6252");
inline const QString defaultSocksListener = QStringLiteral("127.0.0.1:6253");

struct Endpoint {
    QString host;
    int port = 0;
    bool operator==(const Endpoint &) const = default;
};

// A listener value "host:port" ("[::1]:6253", a bare "6252") as an endpoint the system proxy can
// point at: wildcard hosts become loopback ones. None for a missing or unusable value.
std::optional<Endpoint> split(const std::optional<QString> &listener);

struct Status {
    bool isAvailable = false; // the state could be read
    bool isPalvex = false; // something is enabled, and all of it is the core's
    bool hasMatchingProxy = false; // at least one enabled entry is the core's
    QStringList otherAddresses {}; // enabled entries that are not the core's, "host:port"
    QStringList otherOwners {}; // programs other than the core on a port an entry points at

    // "其他代理 (owners…, addresses…)", none when nothing foreign is enabled.
    std::optional<QString> otherProxy() const;

    bool operator==(const Status &) const = default;
};

// Parses the "Key : Value" text of the proxy state. `listeners` holds, per port, who listens
// there; it is only consulted when no core runs.
Status parseStatus(const QString &text, const std::optional<QString> &http, const std::optional<QString> &socks,
    bool coreRunning, const QHash<int, QList<PortOwner>> &listeners = {});

// Reads the state and, when no core runs but an entry points at the core's port, looks at who
// listens there (off the main thread).
QCoro::Task<Status> status(ProxyStateReader &reader, const PortOwners &portOwners, std::optional<QString> http,
    std::optional<QString> socks, bool coreRunning);

} // namespace SystemProxy
