#include "GnomeProxyBackend.h"

#include "PalvexHelperShared/ProxyKeys.h"

#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <sys/stat.h>

namespace {

const char *const kSchemas[3] = { "org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks" };

struct EntryKeys {
    const QString &enable;
    const QString &proxy;
    const QString &port;
};

const EntryKeys kEntries[3] = {
    { ProxyKeys::httpEnable, ProxyKeys::httpProxy, ProxyKeys::httpPort },
    { ProxyKeys::httpsEnable, ProxyKeys::httpsProxy, ProxyKeys::httpsPort },
    { ProxyKeys::socksEnable, ProxyKeys::socksProxy, ProxyKeys::socksPort },
};

bool isOn(const ProxyConfiguration &c, const QString &key)
{
    const auto n = c.value(key).number();
    return n && *n != 0;
}

// A GVariant text literal of a string.
QString quoted(const QString &s)
{
    QString out = QStringLiteral("'");
    for (QChar c : s) {
        if (c == u'\\' || c == u'\'')
            out += u'\\';
        out += c;
    }
    return out + u'\'';
}

// The value of a printed GVariant string ('…' or "…", backslash escapes), or of an integer.
QString unquoted(QStringView v)
{
    if (v.size() < 2 || (v.front() != u'\'' && v.front() != u'"'))
        return v.toString();
    QString out;
    for (qsizetype i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == u'\\' && i + 2 < v.size())
            ++i;
        out += v[i];
    }
    return out;
}

} // namespace

bool GnomeProxySettings::operator==(const GnomeProxySettings &o) const
{
    for (int i = 0; i < 3; ++i)
        if (hosts[i] != o.hosts[i] || ports[i] != o.ports[i])
            return false;
    return mode == o.mode && autoconfigUrl == o.autoconfigUrl;
}

ProxyConfiguration GnomeProxySettings::toConfiguration() const
{
    ProxyConfiguration c;
    const bool manual = mode == u"manual";
    for (int i = 0; i < 3; ++i) {
        c.insert(kEntries[i].enable, ProxyValue(manual && !hosts[i].isEmpty() && ports[i] > 0 ? 1 : 0));
        c.insert(kEntries[i].proxy, ProxyValue(hosts[i]));
        c.insert(kEntries[i].port, ProxyValue(std::int64_t(ports[i])));
    }
    const bool automatic = mode == u"auto";
    c.insert(ProxyKeys::autoConfigEnable, ProxyValue(automatic && !autoconfigUrl.isEmpty() ? 1 : 0));
    c.insert(ProxyKeys::autoConfigURLString, ProxyValue(autoconfigUrl));
    c.insert(ProxyKeys::autoDiscoveryEnable, ProxyValue(automatic && autoconfigUrl.isEmpty() ? 1 : 0));
    return c;
}

GnomeProxySettings GnomeProxySettings::fromConfiguration(const ProxyConfiguration &c)
{
    GnomeProxySettings s;
    bool anyOn = false;
    bool on[3] = {};
    for (int i = 0; i < 3; ++i) {
        s.hosts[i] = c.value(kEntries[i].proxy).text().value_or(QString());
        s.ports[i] = std::clamp<std::int64_t>(c.value(kEntries[i].port).integer().value_or(0), 0, 65535);
        on[i] = isOn(c, kEntries[i].enable) && !s.hosts[i].isEmpty() && s.ports[i] > 0;
        anyOn = anyOn || on[i];
    }
    const QString url = c.value(ProxyKeys::autoConfigURLString).text().value_or(QString());
    const bool pac = isOn(c, ProxyKeys::autoConfigEnable) && !url.isEmpty();
    const bool discovery = isOn(c, ProxyKeys::autoDiscoveryEnable);
    if (anyOn) {
        s.mode = QStringLiteral("manual");
        for (int i = 0; i < 3; ++i)
            if (!on[i])
                s.hosts[i].clear();
        s.autoconfigUrl = url;
    } else if (pac) {
        s.mode = QStringLiteral("auto");
        s.autoconfigUrl = url;
    } else if (discovery) {
        s.mode = QStringLiteral("auto"); // discovery is "auto" without a URL
    } else {
        s.mode = QStringLiteral("none");
        s.autoconfigUrl = url;
    }
    return s;
}

GnomeProxyBackend::GnomeProxyBackend(std::function<QStringList()> backedUpServices, QString sessionBus, QString configHome)
    : m_backedUpServices(std::move(backedUpServices))
    , m_sessionBus(std::move(sessionBus))
    , m_configHome(std::move(configHome))
{
}

void GnomeProxyBackend::open(std::optional<uid_t> peerUid)
{
    m_peerUid = peerUid;
    m_pending.clear();
}

QByteArray GnomeProxyBackend::gsettings(uid_t uid, const QStringList &arguments) const
{
    const passwd *pw = ::getpwuid(uid);
    // gsettings reads without a bus and "writes" without one too, exiting 0: a user with no
    // running session must fail here, before anything is believed stored.
    QString bus = m_sessionBus.isEmpty() ? QStringLiteral("unix:path=/run/user/%1/bus").arg(uid) : m_sessionBus;
    if (bus.startsWith(u"unix:path=")) {
        const QString socket = bus.mid(10).section(u',', 0, 0);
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
    argv << QStringLiteral("--") << QStringLiteral("/usr/bin/gsettings") << arguments;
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
    const QByteArray out = gsettings(uid, { QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy") });
    GnomeProxySettings s;
    for (const QByteArray &raw : out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QString schema = line.section(u' ', 0, 0);
        const QString key = line.section(u' ', 1, 1);
        const QString value = unquoted(line.section(u' ', 2));
        if (schema == u"org.gnome.system.proxy") {
            if (key == u"mode")
                s.mode = value;
            else if (key == u"autoconfig-url")
                s.autoconfigUrl = value;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if (schema != QLatin1StringView(kSchemas[i]))
                continue;
            if (key == u"host")
                s.hosts[i] = value;
            else if (key == u"port")
                s.ports[i] = value.toLongLong();
        }
    }
    return s;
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
        // Hosts and ports first, the mode last: GNOME never uses a half-written entry.
        for (int i = 0; i < 3; ++i) {
            gsettings(uid, { QStringLiteral("set"), QString::fromLatin1(kSchemas[i]), QStringLiteral("host"), quoted(s.hosts[i]) });
            gsettings(uid, { QStringLiteral("set"), QString::fromLatin1(kSchemas[i]), QStringLiteral("port"), QString::number(s.ports[i]) });
        }
        gsettings(uid, { QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("autoconfig-url"), quoted(s.autoconfigUrl) });
        gsettings(uid, { QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), quoted(s.mode) });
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
