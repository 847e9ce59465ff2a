/*
 * Works out, from each network service's current proxy keys and the saved backups, which services
 * to rewrite and which backups to keep when the daemon's proxy is turned on or off. Pure
 * computation: the caller supplies the services and snapshots and applies the returned Plan. Keys
 * are handled in protocol groups, and a group is the unit compared with a backup's applied and
 * restored from its original. So a group changed by someone else after the daemon is left alone
 * when turning off and is adopted as the user's own setting when turning on. configuration builds
 * the turned-on keys, or switches off only those entries that point at the daemon's endpoint.
 */
#include "SystemProxyPlan.h"

#include "PalvexHelperShared/ProxyKeys.h"

#include <QSet>

namespace HelperSystemProxy {

namespace {

// One protocol's three keys. socks selects the SOCKS endpoint; HTTP and HTTPS both use httpHost
// and httpPort.
struct Entry {
    QString enable, proxy, port;
    bool socks;
};

const Entry entries[] = {
    { ProxyKeys::httpEnable, ProxyKeys::httpProxy, ProxyKeys::httpPort, false },
    { ProxyKeys::httpsEnable, ProxyKeys::httpsProxy, ProxyKeys::httpsPort, false },
    { ProxyKeys::socksEnable, ProxyKeys::socksProxy, ProxyKeys::socksPort, true },
};

const QStringList &allManagedKeys()
{
    // The union of all groups, built once on first use; static initialisation is thread-safe in
    // C++.
    static const QStringList keys = [] {
        QStringList all;
        for (const QStringList &group : protocolGroups())
            all += group;
        return all;
    }();
    return keys;
}

} // namespace

const QList<QStringList> &protocolGroups()
{
    static const QList<QStringList> groups {
        { ProxyKeys::httpEnable, ProxyKeys::httpProxy, ProxyKeys::httpPort },
        { ProxyKeys::httpsEnable, ProxyKeys::httpsProxy, ProxyKeys::httpsPort },
        { ProxyKeys::socksEnable, ProxyKeys::socksProxy, ProxyKeys::socksPort },
        { ProxyKeys::autoConfigEnable, ProxyKeys::autoConfigURLString, ProxyKeys::autoConfigJavaScript },
        { ProxyKeys::autoDiscoveryEnable },
    };
    return groups;
}

// Keys absent from map stay absent, so comparing two results compares presence as well as values.
ProxyConfiguration fields(const ProxyConfiguration &map, const QStringList &keys)
{
    ProxyConfiguration result;
    for (const QString &key : keys)
        if (const auto it = map.constFind(key); it != map.cend())
            result.insert(key, it.value());
    return result;
}

ProxyConfiguration managed(const ProxyConfiguration &map) { return fields(map, allManagedKeys()); }

// Each group key is copied from source, or removed when source lacks it. For example, with the
// HTTP group and a source holding only httpEnable=0, the result has httpEnable=0 and no httpProxy
// or httpPort. Keys outside the group are untouched.
ProxyConfiguration replacing(const ProxyConfiguration &target, const QStringList &group, const ProxyConfiguration &source)
{
    ProxyConfiguration result = target;
    for (const QString &key : group) {
        if (const auto it = source.constFind(key); it != source.cend())
            result.insert(key, it.value());
        else
            result.remove(key);
    }
    return result;
}

ProxyConfiguration configuration(const ProxyConfiguration &current, bool enabled, const Endpoints &endpoints)
{
    ProxyConfiguration result = current;
    for (const Entry &entry : entries) {
        const QString &host = entry.socks ? endpoints.socksHost : endpoints.httpHost;
        const std::int64_t port = entry.socks ? endpoints.socksPort : endpoints.httpPort;
        if (enabled) {
            // With port 0 the entry is disabled but keeps whatever host and port it had.
            result.insert(entry.enable, ProxyValue(std::int64_t(port != 0 ? 1 : 0)));
            if (port != 0) {
                result.insert(entry.proxy, ProxyValue(host));
                result.insert(entry.port, ProxyValue(port));
            }
            continue;
        }
        // Switch off only an entry that still points at exactly this endpoint.
        if (port == 0 || host.isEmpty())
            continue;
        const auto proxy = current.value(entry.proxy).text();   // absent keys read as null: no text,
        const auto currentPort = current.value(entry.port).number(); // no number
        const auto enable = current.value(entry.enable).number();
        // With an endpoint of port 1080, an entry showing that host, port 1080 and enable 1 gets
        // enable 0; one on port 1081, or one already disabled, is left unchanged.
        if (proxy == host && currentPort && *currentPort == double(port) && enable && *enable != 0)
            result.insert(entry.enable, ProxyValue(std::int64_t(0)));
    }
    // Turning on also switches off auto-configuration and auto-discovery. Turning off never
    // switches them back on here: only plan's restore from original does.
    if (enabled) {
        result.insert(ProxyKeys::autoConfigEnable, ProxyValue(std::int64_t(0)));
        result.insert(ProxyKeys::autoDiscoveryEnable, ProxyValue(std::int64_t(0)));
    }
    return result;
}

Plan plan(const QList<NetworkService> &services, const ProxySnapshotSet &snapshots, bool enabled,
          const Endpoints &endpoints, const Normaliser &normalised)
{
    QSet<QString> present;
    for (const NetworkService &service : services)
        present.insert(service.id);
    // Backups of services that no longer exist are dropped.
    ProxySnapshotSet kept;
    for (auto it = snapshots.cbegin(); it != snapshots.cend(); ++it)
        if (present.contains(it.key()))
            kept.insert(it.key(), it.value());

    Plan result;
    // next starts from the kept backups, so while turning on, a disabled service's backup is
    // carried over unchanged.
    ProxySnapshotSet next = kept;
    for (const NetworkService &service : services) {
        const ProxyConfiguration &current = service.proxies;
        ProxyConfiguration candidate = current;
        const auto backup = kept.constFind(service.id);
        if (enabled) {
            if (service.enabled) {
                candidate = configuration(current, true, endpoints);
                ProxySnapshot snapshot;
                if (backup != kept.cend()) {
                    // A group somebody changed since the daemon's last change: that is now the
                    // user's setting to restore later.
                    snapshot.original = backup->original;
                    for (const QStringList &group : protocolGroups())
                        if (fields(current, group) != fields(backup->applied, group))
                            snapshot.original = replacing(snapshot.original, group, current);
                } else {
                    // First backup of a service: its managed keys, with any entry already pointing
                    // at the endpoint switched off, so a leftover daemon setting is not saved as
                    // the user's.
                    snapshot.original = managed(configuration(current, false, endpoints));
                }
                // applied holds the normalised form when a Normaliser is given, so later
                // comparisons against the service's current keys match what was actually stored.
                snapshot.applied = managed(normalised ? normalised(candidate) : candidate);
                next.insert(service.id, snapshot);
            }
        } else if (backup != kept.cend()) {
            next.remove(service.id);
            // Only groups still exactly as the daemon left them are restored from original;
            // changed groups stay as they are.
            for (const QStringList &group : protocolGroups())
                if (fields(current, group) == fields(backup->applied, group))
                    candidate = replacing(candidate, group, backup->original);
        } else if (service.enabled) {
            // With no backup, turning off only disables entries that match the endpoint.
            candidate = configuration(current, false, endpoints);
        }
        // Services whose keys end up unchanged are left out of updates.
        if (candidate != current)
            result.updates.insert(service.id, candidate);
    }
    // Turning off discards every backup, including those of services that needed no change.
    result.snapshots = enabled ? next : ProxySnapshotSet {};
    return result;
}

} // namespace HelperSystemProxy
