// The `gnome` proxy settings backend of one user: the GNOME proxy settings (gsettings
// org.gnome.system.proxy) of that user's session, the network service "gnome:<uid>". It is listed
// (and enabled) when that user asks for a change, and listed when the backup names it, so that a
// restore with no client still finds it; no other user's settings are ever read or written.
// gsettings runs as the user (DesktopTool) on the user's session bus, with a deadline per run.
#pragma once

#include "DesktopTool.h"

#include "PalvexHelperShared/GnomeProxySettings.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QMap>
#include <QStringList>

#include <functional>

class GnomeProxyBackend final : public ProxySettingsBackend {
public:
    // `backedUpServices`: the service ids in the daemon's backup. `context`: where the user's
    // session is. `program`: gsettings (tests put a recording wrapper in its place).
    GnomeProxyBackend(uid_t uid, std::function<QStringList()> backedUpServices, DesktopTool::Context context = {},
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
    // The user's session bus socket, while the backup names the user.
    QStringList awaitedPaths() const override;

private:
    bool backedUp() const;
    // Runs gsettings as the user; its standard output, or throws ProxyBackendError.
    QByteArray gsettings(const QStringList &arguments) const;
    GnomeProxySettings read() const;

    uid_t m_uid;
    std::function<QStringList()> m_backedUpServices;
    DesktopTool::Context m_context;
    QString m_program;
    bool m_peer = false; // the user asked for this change
    std::optional<ProxyConfiguration> m_pending;
};
