// The `kde` proxy settings backend: the Plasma 5/6 proxy settings (kioslaverc, group "Proxy
// Settings") of each session user, one network service "kde:<uid>" per user, like the gnome
// backend's. Everything runs as that user (setpriv to its uid, gid and groups), with an argument
// vector and a time limit per run: kwriteconfig6/5 and kreadconfig6/5 where installed, else the
// file is read and replaced whole by the user's own cat and mv. After a change KIO's workers are
// told to read their settings again on the user's session bus.
#pragma once

#include "PalvexHelperShared/GnomeProxySettings.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QMap>
#include <QStringList>

#include <chrono>
#include <functional>

class KdeProxyBackend final : public ProxySettingsBackend {
public:
    static constexpr std::chrono::milliseconds kRunLimit { 5000 };

    struct Tools {
        QString write; // kwriteconfig6 or 5; empty: the file is written directly
        QString read; // kreadconfig6 or 5; empty: the file is read directly
        QString dbusSend = QStringLiteral("/usr/bin/dbus-send");
        // The first of kwriteconfig6/5 and kreadconfig6/5 found in /usr/bin.
        static Tools installed();
    };

    // As for the gnome backend: `backedUpServices` the ids in the daemon's backup, `sessionBus`
    // and `configHome` replace every user's own (tests).
    KdeProxyBackend(std::function<QStringList()> backedUpServices, QString sessionBus = {}, QString configHome = {},
                    Tools tools = Tools::installed());

    static QString serviceId(uid_t uid) { return QStringLiteral("kde:") + QString::number(uid); }

    void open(std::optional<uid_t> peerUid) override;
    void tryLock() override { }
    QList<NetworkService> copyServices() override;
    void setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration) override;
    void commit() override;
    void apply() override { }
    void unlock() noexcept override { }
    ProxyConfiguration normalised(const ProxyConfiguration &configuration) const override;
    QStringList awaitedPaths() const override;

private:
    // Runs the program as the user; its standard output, or throws ProxyBackendError.
    QByteArray run(uid_t uid, const QString &program, const QStringList &arguments, const QByteArray &input = {}) const;
    QString busAddress(uid_t uid) const;
    QString configHome(uid_t uid) const;
    QMap<QString, QString> readValues(uid_t uid) const;
    void writeValues(uid_t uid, const QMap<QString, QString> &values) const;
    void announce(uid_t uid) const;

    std::function<QStringList()> m_backedUpServices;
    QString m_sessionBus;
    QString m_configHome;
    Tools m_tools;
    std::optional<uid_t> m_peerUid;
    QMap<QString, ProxyConfiguration> m_pending;
};
