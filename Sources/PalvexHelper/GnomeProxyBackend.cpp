#include "GnomeProxyBackend.h"

#include "PalvexHelperShared/ProxyKeys.h"

#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <sys/stat.h>

GnomeProxyBackend::GnomeProxyBackend(std::function<QStringList()> backedUpServices, QString sessionBus, QString configHome, QString program)
    : m_backedUpServices(std::move(backedUpServices))
    , m_sessionBus(std::move(sessionBus))
    , m_configHome(std::move(configHome))
    , m_program(std::move(program))
{
}

void GnomeProxyBackend::open(std::optional<uid_t> peerUid)
{
    m_peerUid = peerUid;
    m_pending.clear();
}

QString GnomeProxyBackend::busSocket(uid_t uid) const
{
    const QString bus = m_sessionBus.isEmpty() ? QStringLiteral("unix:path=/run/user/%1/bus").arg(uid) : m_sessionBus;
    return bus.startsWith(u"unix:path=") ? bus.mid(10).section(u',', 0, 0) : QString();
}

QStringList GnomeProxyBackend::awaitedPaths() const
{
    QStringList paths;
    const QStringList backedUp = m_backedUpServices ? m_backedUpServices() : QStringList();
    for (const QString &id : backedUp) {
        bool ok = false;
        const uint uid = id.startsWith(u"gnome:") ? id.mid(6).toUInt(&ok) : 0;
        const QString socket = ok ? busSocket(uid_t(uid)) : QString();
        if (!socket.isEmpty() && !paths.contains(socket))
            paths.append(socket);
    }
    return paths;
}

QByteArray GnomeProxyBackend::gsettings(uid_t uid, const QStringList &arguments) const
{
    const passwd *pw = ::getpwuid(uid);
    // gsettings reads without a bus and "writes" without one too, exiting 0: a user with no
    // running session must fail here, before anything is believed stored.
    const QString bus = m_sessionBus.isEmpty() ? QStringLiteral("unix:path=/run/user/%1/bus").arg(uid) : m_sessionBus;
    if (const QString socket = busSocket(uid); !socket.isEmpty()) {
        struct stat st {};
        if (::stat(QFile::encodeName(socket).constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
            throw ProxyBackendError { QStringLiteral("user %1 has no running session (%2)").arg(uid).arg(socket) };
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), pw ? QFile::decodeName(pw->pw_dir) : QStringLiteral("/"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/%1").arg(uid));
    if (!m_configHome.isEmpty())
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configHome);
    QStringList argv { QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(pw ? pw->pw_gid : uid) };
    argv << (pw ? QStringLiteral("--init-groups") : QStringLiteral("--clear-groups"));
    argv << QStringLiteral("--") << m_program << arguments;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("/usr/bin/setpriv"), argv);
    if (!p.waitForStarted(int(kRunLimit.count())))
        throw ProxyBackendError { QStringLiteral("can't run gsettings: ") + p.errorString() };
    if (!p.waitForFinished(int(kRunLimit.count()))) {
        p.kill();
        p.waitForFinished(1000);
        throw ProxyBackendError { QStringLiteral("gsettings timed out") };
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        throw ProxyBackendError { QStringLiteral("gsettings failed for user %1: %2").arg(uid).arg(err.isEmpty() ? QString::number(p.exitCode()) : err) };
    }
    return p.readAllStandardOutput();
}

GnomeProxySettings GnomeProxyBackend::read(uid_t uid) const
{
    return GnomeProxySettings::fromListing(gsettings(uid, { QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy") }));
}

QList<NetworkService> GnomeProxyBackend::copyServices()
{
    QList<uid_t> uids;
    if (m_peerUid)
        uids.append(*m_peerUid);
    const QStringList backedUp = m_backedUpServices ? m_backedUpServices() : QStringList();
    for (const QString &id : backedUp) {
        bool ok = false;
        const uint uid = id.startsWith(u"gnome:") ? id.mid(6).toUInt(&ok) : 0;
        if (ok && !uids.contains(uid_t(uid)))
            uids.append(uid_t(uid));
    }
    QList<NetworkService> services;
    for (uid_t uid : uids) {
        const passwd *pw = ::getpwuid(uid);
        NetworkService service;
        service.id = serviceId(uid);
        service.name = QStringLiteral("GNOME (") + (pw ? QFile::decodeName(pw->pw_name) : QString::number(uid)) + u')';
        service.enabled = m_peerUid && *m_peerUid == uid;
        service.proxies = read(uid).toConfiguration();
        services.append(service);
    }
    return services;
}

void GnomeProxyBackend::setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration)
{
    if (!serviceId.startsWith(u"gnome:"))
        throw ProxyBackendError { QStringLiteral("no network service \"") + serviceId + u'"' };
    m_pending.insert(serviceId, configuration);
}

void GnomeProxyBackend::commit()
{
    const auto pending = std::exchange(m_pending, {});
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        const uid_t uid = uid_t(it.key().mid(6).toUInt());
        const GnomeProxySettings s = GnomeProxySettings::fromConfiguration(it.value());
        const GnomeProxySettings current = read(uid);
        auto set = [&](const char *schema, const char *key, const QString &value) {
            gsettings(uid, { QStringLiteral("set"), QString::fromLatin1(schema), QString::fromLatin1(key), value });
        };
        // Each key is its own write, and GNOME uses the settings between any two of them. A host
        // written under the old mode (the user's old hosts going back under "manual", say), or a
        // new host with an old port, would be a proxy that neither state enables: the mode goes
        // to "none" while the rest changes, and to its new value last.
        bool othersDiffer = current.autoconfigUrl != s.autoconfigUrl;
        for (int i = 0; i < 3; ++i)
            othersDiffer = othersDiffer || current.hosts[i] != s.hosts[i] || current.ports[i] != s.ports[i];
        QString mode = current.mode;
        if (othersDiffer && mode != u"none") {
            set("org.gnome.system.proxy", "mode", GnomeProxyText::quoted(QStringLiteral("none")));
            mode = QStringLiteral("none");
        }
        for (int i = 0; i < 3; ++i) {
            if (current.hosts[i] != s.hosts[i])
                set(GnomeProxyText::schemas[i], "host", GnomeProxyText::quoted(s.hosts[i]));
            if (current.ports[i] != s.ports[i])
                set(GnomeProxyText::schemas[i], "port", QString::number(s.ports[i]));
        }
        if (current.autoconfigUrl != s.autoconfigUrl)
            set("org.gnome.system.proxy", "autoconfig-url", GnomeProxyText::quoted(s.autoconfigUrl));
        if (mode != s.mode)
            set("org.gnome.system.proxy", "mode", GnomeProxyText::quoted(s.mode));
        // A failed write still exits 0: believe only what reads back.
        if (!(read(uid) == s))
            throw ProxyBackendError { QStringLiteral("the GNOME proxy settings of user %1 were not stored").arg(uid) };
    }
}

ProxyConfiguration GnomeProxyBackend::normalised(const ProxyConfiguration &configuration) const
{
    // Keys this backend does not manage are not stored: what reads back is the mapping's own.
    return GnomeProxySettings::fromConfiguration(configuration).toConfiguration();
}
