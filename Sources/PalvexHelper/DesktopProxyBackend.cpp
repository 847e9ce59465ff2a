#include "DesktopProxyBackend.h"

DesktopProxyBackend::DesktopProxyBackend(std::unique_ptr<ProxySettingsBackend> gnome, std::unique_ptr<ProxySettingsBackend> kde)
    : m_gnome(std::move(gnome))
    , m_kde(std::move(kde))
{
}

void DesktopProxyBackend::open(std::optional<uid_t> peerUid)
{
    // A user whose desktop no change named yet (a restore after the daemon restarted) is reached
    // through the backup only: reading a store the session may not have would fail the restore.
    m_peerStore = peerUid ? m_store : DesktopProxyStore::none;
    // The peer is the enabled service of its own desktop's backend only; the other lists the user
    // only when the backup names it there.
    m_gnome->open(m_peerStore == DesktopProxyStore::gnome ? peerUid : std::nullopt);
    m_kde->open(m_peerStore == DesktopProxyStore::kde ? peerUid : std::nullopt);
}

void DesktopProxyBackend::tryLock()
{
    m_gnome->tryLock();
    m_kde->tryLock();
}

QList<NetworkService> DesktopProxyBackend::copyServices()
{
    QList<NetworkService> services = m_gnome->copyServices();
    services += m_kde->copyServices();
    return services;
}

ProxySettingsBackend &DesktopProxyBackend::backendOf(const QString &serviceId) const
{
    return serviceId.startsWith(u"kde:") ? *m_kde : *m_gnome;
}

void DesktopProxyBackend::setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration)
{
    backendOf(serviceId).setConfiguration(serviceId, configuration);
}

void DesktopProxyBackend::commit()
{
    m_gnome->commit();
    m_kde->commit();
}

void DesktopProxyBackend::apply()
{
    m_gnome->apply();
    m_kde->apply();
}

void DesktopProxyBackend::unlock() noexcept
{
    m_gnome->unlock();
    m_kde->unlock();
}

ProxyConfiguration DesktopProxyBackend::normalised(const ProxyConfiguration &configuration) const
{
    // Both backends store the same model.
    return (m_peerStore == DesktopProxyStore::kde ? *m_kde : *m_gnome).normalised(configuration);
}

QStringList DesktopProxyBackend::awaitedPaths() const
{
    return m_gnome->awaitedPaths() + m_kde->awaitedPaths();
}
