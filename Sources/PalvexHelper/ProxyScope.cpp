#include "ProxyScope.h"

namespace ProxyScope {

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

Store::Store(ProxySnapshotStore &inner, OwnerOf ownerOf, Share share)
    : m_inner(inner)
    , m_ownerOf(std::move(ownerOf))
    , m_share(share)
{
}

ProxySnapshotSet Store::load()
{
    ProxySnapshotSet mine = m_inner.load();
    mine.removeIf([this](ProxySnapshotSet::iterator it) { return m_ownerOf(it.key()) != m_share; });
    return mine;
}

void Store::save(const ProxySnapshotSet &snapshots)
{
    ProxySnapshotSet all = m_inner.load();
    all.removeIf([this](ProxySnapshotSet::iterator it) { return m_ownerOf(it.key()) == m_share; });
    for (auto it = snapshots.cbegin(); it != snapshots.cend(); ++it)
        all.insert(it.key(), it.value());
    m_inner.save(all);
}

} // namespace ProxyScope
