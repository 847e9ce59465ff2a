// The system proxy of one user's desktop: the gnome backend for the GNOME family, the kde backend
// for Plasma, chosen from the desktop the user's request named (setDesktop, before the request's
// session opens). A restore without a client reaches whichever of the two the backup names, and
// so does one for a user whose desktop no request named yet.
#pragma once

#include "PalvexHelperShared/DesktopProxyStore.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

class DesktopProxyBackend final : public ProxySettingsBackend {
public:
    DesktopProxyBackend(std::unique_ptr<ProxySettingsBackend> gnome, std::unique_ptr<ProxySettingsBackend> kde);

    // The store of the user's next requests: gnome or kde (none is refused before it gets here).
    void setDesktop(DesktopProxyStore store) { m_store = store; }

    void open(std::optional<uid_t> peerUid) override;
    void tryLock() override;
    QList<NetworkService> copyServices() override;
    void setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration) override;
    void commit() override;
    void apply() override;
    void unlock() noexcept override;
    ProxyConfiguration normalised(const ProxyConfiguration &configuration) const override;
    QStringList awaitedPaths() const override;

private:
    ProxySettingsBackend &backendOf(const QString &serviceId) const;

    std::unique_ptr<ProxySettingsBackend> m_gnome;
    std::unique_ptr<ProxySettingsBackend> m_kde;
    DesktopProxyStore m_store = DesktopProxyStore::none;
    DesktopProxyStore m_peerStore = DesktopProxyStore::gnome;
};
