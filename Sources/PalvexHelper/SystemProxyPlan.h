// The pure part of changing the system proxy: the new configuration of each network service and
// the backup that lets the daemon take exactly its own change back later.
#pragma once

#include "ProxySnapshot.h"

#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace HelperSystemProxy {

// The listeners to point at; an absent one has an empty host and port 0.
struct Endpoints {
    QString httpHost;
    std::int64_t httpPort = 0;
    QString socksHost;
    std::int64_t socksPort = 0;

    bool operator==(const Endpoints &) const = default;
};

// The managed keys in the groups that are always restored as a whole: HTTP, HTTPS, SOCKS,
// automatic configuration, automatic discovery. Every other key is left as it is.
const QList<QStringList> &protocolGroups();

struct Plan {
    QMap<QString, ProxyConfiguration> updates; // service id -> new configuration, only where it changes
    ProxySnapshotSet snapshots;                // the backup that belongs to the new state
};

// What a backend reads back after storing a configuration.
using Normaliser = std::function<ProxyConfiguration(const ProxyConfiguration &)>;

// The entries of `map` whose key is in `keys`.
ProxyConfiguration fields(const ProxyConfiguration &map, const QStringList &keys);
// `fields` with all the managed keys.
ProxyConfiguration managed(const ProxyConfiguration &map);
// `target` with every key of `group` taken from `source`, and removed where `source` has none.
ProxyConfiguration replacing(const ProxyConfiguration &target, const QStringList &group, const ProxyConfiguration &source);
// The configuration of one service after turning the proxy on or off for these endpoints.
ProxyConfiguration configuration(const ProxyConfiguration &current, bool enabled, const Endpoints &endpoints);

// The updates and the new backup for the services as they are now and the backup as loaded.
// `normalised` gives what the backend will read back of a new configuration (none: as written);
// the backup's "applied" records that, so that a backend that drops values still compares equal.
Plan plan(const QList<NetworkService> &services, const ProxySnapshotSet &snapshots, bool enabled,
          const Endpoints &endpoints, const Normaliser &normalised = {});

} // namespace HelperSystemProxy
