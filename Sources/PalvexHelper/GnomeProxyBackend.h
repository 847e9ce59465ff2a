// The `gnome` proxy settings backend: the GNOME proxy settings (gsettings org.gnome.system.proxy)
// of each session user, one network service "gnome:<uid>" per user. The requesting client's user
// is the one enabled service; users named in the backup are listed too, so a restore with no
// client still finds them. gsettings runs as that user (setpriv to its uid, gid and groups) on its
// session bus, with an argument vector and a time limit per run.
#pragma once

#include "PalvexHelperShared/GnomeProxySettings.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QMap>
#include <QStringList>

#include <chrono>
#include <functional>

class GnomeProxyBackend final : public ProxySettingsBackend {
public:
    static constexpr std::chrono::milliseconds kRunLimit { 5000 };

    // `backedUpServices`: the service ids in the daemon's backup. `sessionBus`: replaces every
    // user's /run/user/<uid>/bus (PALVEX_HELPER_SESSION_BUS, for tests); `configHome` then goes
    // with it as XDG_CONFIG_HOME. `program`: gsettings (tests put a recording wrapper in its place).
    GnomeProxyBackend(std::function<QStringList()> backedUpServices, QString sessionBus = {}, QString configHome = {},
                      QString program = QStringLiteral("/usr/bin/gsettings"));

    static QString serviceId(uid_t uid) { return QStringLiteral("gnome:") + QString::number(uid); }

    void open(std::optional<uid_t> peerUid) override;
    void tryLock() override { }
    QList<NetworkService> copyServices() override;
    void setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration) override;
    void commit() override;
    void apply() override { }
    void unlock() noexcept override { }
    ProxyConfiguration normalised(const ProxyConfiguration &configuration) const override;
    // The session bus sockets of the users in the backup.
    QStringList awaitedPaths() const override;

private:
    // Runs gsettings as the user; its standard output, or throws ProxyBackendError.
    QByteArray gsettings(uid_t uid, const QStringList &arguments) const;
    // The socket of the user's session bus, when the address names one.
    QString busSocket(uid_t uid) const;
    GnomeProxySettings read(uid_t uid) const;

    std::function<QStringList()> m_backedUpServices;
    QString m_sessionBus;
    QString m_configHome;
    QString m_program;
    std::optional<uid_t> m_peerUid;
    QMap<QString, ProxyConfiguration> m_pending;
};
