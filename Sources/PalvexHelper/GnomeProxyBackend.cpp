#include "GnomeProxyBackend.h"

#include "PalvexHelperShared/ProxyKeys.h"

#include <QFile>

#include <sys/stat.h>

GnomeProxyBackend::GnomeProxyBackend(uid_t uid, std::function<QStringList()> backedUpServices, DesktopTool::Context context, QString program)
    : m_uid(uid)
    , m_backedUpServices(std::move(backedUpServices))
    , m_context(std::move(context))
    , m_program(std::move(program))
{
}

void GnomeProxyBackend::open(std::optional<uid_t> peerUid)
{
    m_peer = peerUid == m_uid;
    m_pending.reset();
}

bool GnomeProxyBackend::backedUp() const
{
    return m_backedUpServices && m_backedUpServices().contains(serviceId(m_uid));
}

QStringList GnomeProxyBackend::awaitedPaths() const
{
    const QString socket = m_context.busSocketOf(m_uid);
    return !socket.isEmpty() && backedUp() ? QStringList { socket } : QStringList();
}

QByteArray GnomeProxyBackend::gsettings(const QStringList &arguments) const
{
    // gsettings reads without a bus and "writes" without one too, exiting 0: a user with no
    // running session must fail here, before anything is believed stored.
    if (const QString socket = m_context.busSocketOf(m_uid); !socket.isEmpty()) {
        struct stat st {};
        if (::stat(QFile::encodeName(socket).constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
            throw ProxyBackendError { QStringLiteral("user %1 has no running session (%2)").arg(m_uid).arg(socket) };
    }
    return DesktopTool::run(m_uid, m_program, arguments, m_context.environmentOf(m_uid), m_context.runLimit, QByteArray(),
                            m_context.stopChildOf == m_uid);
}

GnomeProxySettings GnomeProxyBackend::read() const
{
    return GnomeProxySettings::fromListing(gsettings({ QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy") }));
}

QList<NetworkService> GnomeProxyBackend::copyServices()
{
    if (!m_peer && !backedUp())
        return {};
    NetworkService service;
    service.id = serviceId(m_uid);
    service.name = QStringLiteral("GNOME (") + DesktopTool::nameOf(m_uid) + u')';
    service.enabled = m_peer;
    service.proxies = read().toConfiguration();
    return { service };
}

void GnomeProxyBackend::setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration)
{
    if (serviceId != GnomeProxyBackend::serviceId(m_uid))
        throw ProxyBackendError { QStringLiteral("no network service \"") + serviceId + u'"' };
    m_pending = configuration;
}

void GnomeProxyBackend::commit()
{
    const std::optional<ProxyConfiguration> pending = std::exchange(m_pending, std::nullopt);
    if (!pending)
        return;
    const GnomeProxySettings s = GnomeProxySettings::fromConfiguration(*pending);
    const GnomeProxySettings current = read();
    auto set = [&](const char *schema, const char *key, const QString &value) {
        gsettings({ QStringLiteral("set"), QString::fromLatin1(schema), QString::fromLatin1(key), value });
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
    if (!(read() == s))
        throw ProxyBackendError { QStringLiteral("the GNOME proxy settings of user %1 were not stored").arg(m_uid) };
}

ProxyConfiguration GnomeProxyBackend::normalised(const ProxyConfiguration &configuration) const
{
    // Keys this backend does not manage are not stored: what reads back is the mapping's own.
    return GnomeProxySettings::fromConfiguration(configuration).toConfiguration();
}
