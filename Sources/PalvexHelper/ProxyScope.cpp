/*
 * Narrows one settings backend and the one shared backup to a single share. Services and entries
 * are kept or dropped by comparing the owner function's result with the share, so the machine's
 * share (none) sees only ids that map to no uid. Backup runs every load and every
 * read-modify-write under one mutex, and Store saves through Backup::replace so other shares'
 * entries survive.
 */
#include "ProxyScope.h"

namespace ProxyScope {

// "gnome:1000" gives uid 1000; a known prefix with a suffix toUInt rejects, such as "kde:" or
// "kde:x", maps to no uid and so falls into the machine's share.
std::optional<uid_t> desktopOwner(const QString &serviceId)
{
    qsizetype prefix = 0;
    if (serviceId.startsWith(QLatin1String("gnome:")))
        prefix = 6;
    else if (serviceId.startsWith(QLatin1String("kde:")))
        prefix = 4;
    else
        return std::nullopt;
    bool ok = false;
    const uint uid = serviceId.mid(prefix).toUInt(&ok);
    return ok ? std::optional<uid_t>(uid_t(uid)) : std::nullopt;
}

Backend::Backend(ProxySettingsBackend &inner, OwnerOf ownerOf, Share share)
    : m_inner(inner)
    , m_ownerOf(std::move(ownerOf))
    , m_share(share)
{
}

QList<NetworkService> Backend::copyServices()
{
    QList<NetworkService> services = m_inner.copyServices();
    services.removeIf([this](const NetworkService &s) { return m_ownerOf(s.id) != m_share; });
    return services;
}

void Backend::setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration)
{
    // Only services listed are ever set; another share's is never reached through this one.
    if (m_ownerOf(serviceId) != m_share)
        throw ProxyBackendError { QStringLiteral("service %1 belongs to another user").arg(serviceId) };
    m_inner.setConfiguration(serviceId, configuration);
}

Backup::Backup(std::unique_ptr<ProxySnapshotStore> store)
    : m_store(std::move(store))
{
}

ProxySnapshotSet Backup::load()
{
    const std::lock_guard lock(m_mutex);
    return m_store->load();
}

void Backup::replace(const OwnerOf &ownerOf, Share share, const ProxySnapshotSet &entries)
{
    const std::lock_guard lock(m_mutex);
    ProxySnapshotSet all = m_store->load();
    // Every entry keyed to this share is dropped first, so a service left out of `entries` loses
    // its backup; other shares' entries are kept because the load and the save happen under the
    // same lock.
    all.removeIf([&](ProxySnapshotSet::iterator it) { return ownerOf(it.key()) == share; });
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        all.insert(it.key(), it.value());
    m_store->save(all);
}

Store::Store(Backup &backup, OwnerOf ownerOf, Share share)
    : m_backup(backup)
    , m_ownerOf(std::move(ownerOf))
    , m_share(share)
{
}

ProxySnapshotSet Store::load()
{
    ProxySnapshotSet mine = m_backup.load();
    // Backup::load takes the lock itself, so this read never sees half of another share's replace.
    mine.removeIf([this](ProxySnapshotSet::iterator it) { return m_ownerOf(it.key()) != m_share; });
    return mine;
}

void Store::save(const ProxySnapshotSet &snapshots)
{
    m_backup.replace(m_ownerOf, m_share, snapshots);
}

} // namespace ProxyScope
