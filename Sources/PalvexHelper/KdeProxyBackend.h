// The `kde` proxy settings backend of one user: the Plasma 5/6 proxy settings (kioslaverc, group
// "Proxy Settings") of that user, the network service "kde:<uid>", listed as the gnome backend's
// is. Everything runs as that user (DesktopTool), with an argument vector and a deadline per
// run: kwriteconfig6/5 and kreadconfig6/5 where installed, else the file is read and replaced
// whole by the user's own cat and mv. After a change KIO's workers are told to read their
// settings again on the user's session bus.
#pragma once

#include "DesktopTool.h"

#include "PalvexHelperShared/GnomeProxySettings.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QMap>
#include <QStringList>

#include <functional>

class KdeProxyBackend final : public ProxySettingsBackend {
public:
    struct Tools {
        QString write; // kwriteconfig6 or 5; empty: the file is written directly
        QString read; // kreadconfig6 or 5; empty: the file is read directly
        QString dbusSend = QStringLiteral("/usr/bin/dbus-send");
        // The first of kwriteconfig6/5 and kreadconfig6/5 found in /usr/bin.
        static Tools installed();
    };

    // As for the gnome backend: `backedUpServices` the ids in the daemon's backup, `context` where
    // the user's session is.
    KdeProxyBackend(uid_t uid, std::function<QStringList()> backedUpServices, DesktopTool::Context context = {},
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
    bool backedUp() const;
    // Runs the program as the user; its standard output, or throws ProxyBackendError.
    QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = {}) const;
    QMap<QString, QString> readValues() const;
    void writeValues(const QMap<QString, QString> &values) const;
    void announce() const;

    uid_t m_uid;
    std::function<QStringList()> m_backedUpServices;
    DesktopTool::Context m_context;
    Tools m_tools;
    bool m_peer = false; // the user asked for this change
    std::optional<ProxyConfiguration> m_pending;
    // What copyServices read in this transaction, taken by the commit that follows it (each read
    // is five tool runs, and a restore at the daemon's stop has little time); any commit after
    // that (a rollback's) reads afresh.
    std::optional<QMap<QString, QString>> m_read;
};
