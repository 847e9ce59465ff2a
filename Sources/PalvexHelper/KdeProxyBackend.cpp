/*
 * Manages one user's KDE proxy settings as a transaction over the settings file. open resets the
 * per-transaction state. copyServices reads the current values and keeps them in m_read,
 * setConfiguration stores the wanted configuration, and commit writes it key by key, reads it back
 * to verify, then signals KIO. Every read and write runs as the user, through
 * kreadconfig/kwriteconfig when installed or through sh, cat and mv otherwise. tryLock, apply and
 * unlock do nothing.
 */
#include "KdeProxyBackend.h"

#include "HelperLog.h"

#include "PalvexHelperShared/KdeProxySettings.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Returns the first name in the given order that is executable in /usr/bin, so version 6 is
// preferred over 5; returns an empty string when none is.
QString firstInstalled(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QString path = u"/usr/bin/"_s + QString::fromLatin1(name);
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

} // namespace

KdeProxyBackend::Tools KdeProxyBackend::Tools::installed()
{
    Tools tools;
    // The writer and the reader are chosen independently, so they may come from different
    // versions.
    tools.write = firstInstalled({ "kwriteconfig6", "kwriteconfig5" });
    tools.read = firstInstalled({ "kreadconfig6", "kreadconfig5" });
    return tools;
}

KdeProxyBackend::KdeProxyBackend(uid_t uid, std::function<QStringList()> backedUpServices, DesktopTool::Context context, Tools tools)
    : m_uid(uid)
    , m_backedUpServices(std::move(backedUpServices))
    , m_context(std::move(context))
    , m_tools(std::move(tools))
{
}

void KdeProxyBackend::open(std::optional<uid_t> peerUid)
{
    // True only when the peer's uid is known and equals this backend's user; a nullopt peer gives
    // false.
    m_peer = peerUid == m_uid;
    // Pending changes and the cached read are dropped so that nothing carries over from an earlier
    // transaction.
    m_pending.reset();
    m_read.reset();
}

bool KdeProxyBackend::backedUp() const
{
    // An empty callback counts as not backed up.
    return m_backedUpServices && m_backedUpServices().contains(serviceId(m_uid));
}

QStringList KdeProxyBackend::awaitedPaths() const
{
    // The file needs no session; the signal after it is best effort.
    return {};
}

QByteArray KdeProxyBackend::run(const QString &program, const QStringList &arguments, const QByteArray &input) const
{
    // The user's session environment, with Qt's offscreen platform so that the Qt config tools
    // need no display.
    QProcessEnvironment env = m_context.environmentOf(m_uid);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    return DesktopTool::run(m_uid, program, arguments, env, m_context.runLimit, input, m_context.stopChildOf == m_uid);
}

QMap<QString, QString> KdeProxyBackend::readValues() const
{
    if (!m_tools.read.isEmpty()) {
        QMap<QString, QString> values;
        // One tool run per key; a single trailing newline is stripped, so "8080\n" is stored as
        // "8080".
        for (const QString &key : KdeProxySettings::keys) {
            QByteArray out = run(m_tools.read, { u"--file"_s, KdeProxySettings::file, u"--group"_s, KdeProxySettings::group, u"--key"_s, key });
            if (out.endsWith('\n'))
                out.chop(1);
            values.insert(key, QString::fromUtf8(out));
        }
        return values;
    }
    // A missing file reads as empty; any other failure is one.
    const QString path = m_context.configHomeOf(m_uid) + u'/' + KdeProxySettings::file;
    // The script exits 0 with no output when the file is missing, which reads as empty text. The
    // path travels as $1, so spaces or quotes in it are never parsed by the shell.
    const QByteArray text = run(u"/bin/sh"_s, { u"-c"_s, u"[ -e \"$1\" ] || exit 0; exec /bin/cat -- \"$1\""_s, u"sh"_s, path });
    return KdeProxySettings::readGroup(text);
}

void KdeProxyBackend::writeValues(const QMap<QString, QString> &values) const
{
    if (!m_tools.write.isEmpty()) {
        // With the tool, only keys present in `values` are written; other keys stay as they are.
        for (const QString &key : KdeProxySettings::keys) {
            if (values.contains(key))
                run(m_tools.write, { u"--file"_s, KdeProxySettings::file, u"--group"_s, KdeProxySettings::group,
                                          u"--key"_s, key, values.value(key) });
        }
        return;
    }
    // Read, edit and replace the file as the user: a new file beside it, then a rename, so that
    // a reader sees the old settings or the new ones.
    const QString home = m_context.configHomeOf(m_uid);
    const QString path = home + u'/' + KdeProxySettings::file;
    const QByteArray current = run(u"/bin/sh"_s, { u"-c"_s, u"[ -e \"$1\" ] || exit 0; exec /bin/cat -- \"$1\""_s, u"sh"_s, path });
    const QByteArray next = KdeProxySettings::withValues(current, values);
    // umask 077 keeps the staged file and any directory mkdir creates private to the user. The new
    // content arrives on stdin into "<path>.palvex-new", and the && chain stops at the first
    // failing step.
    run(u"/bin/sh"_s,
        { u"-c"_s, u"umask 077; /bin/mkdir -p -- \"$1\" && /bin/cat > \"$2.palvex-new\" && /bin/mv -f -- \"$2.palvex-new\" \"$2\""_s,
          u"sh"_s, home, path },
        next);
}

void KdeProxyBackend::announce() const
{
    // KIO's workers read their proxy settings again (Plasma 5's name, then Plasma 6's); with no
    // running session nobody listens, and the file is what counts.
    for (const QString &member : { u"reparseSlaveConfiguration"_s, u"reparseWorkerConfiguration"_s }) {
        // The first failed signal is logged and ends the loop without rethrowing, so a missing
        // session never fails a commit, and the Plasma 6 name is not sent after a failed Plasma 5
        // one.
        try {
            run(m_tools.dbusSend, { u"--session"_s, u"--type=signal"_s, u"/KIO/Scheduler"_s, u"org.kde.KIO.Scheduler."_s + member, u"string:"_s });
        } catch (const ProxyBackendError &error) {
            helperLog(u"KIO was not told of the proxy change: "_s + error.message);
            return;
        }
    }
}

QList<NetworkService> KdeProxyBackend::copyServices()
{
    // Lists the service only when the user asked, or when the daemon's backup holds it; `enabled`
    // shows which.
    if (!m_peer && !backedUp())
        return {};
    NetworkService service;
    service.id = serviceId(m_uid);
    service.name = u"KDE ("_s + DesktopTool::nameOf(m_uid) + u')';
    service.enabled = m_peer;
    m_read = readValues();
    service.proxies = KdeProxySettings::fromValues(*m_read).toConfiguration();
    return { service };
}

void KdeProxyBackend::setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration)
{
    // Only "kde:<uid>" is accepted, e.g. "kde:1000" for uid 1000.
    if (serviceId != KdeProxyBackend::serviceId(m_uid))
        throw ProxyBackendError { u"no network service \""_s + serviceId + u'"' };
    m_pending = configuration;
}

void KdeProxyBackend::commit()
{
    // Both are cleared first, so a commit with nothing pending still drops the cached read, and
    // any later commit reads afresh.
    const std::optional<ProxyConfiguration> pending = std::exchange(m_pending, std::nullopt);
    std::optional<QMap<QString, QString>> read = std::exchange(m_read, std::nullopt);
    if (!pending)
        return;
    const GnomeProxySettings wanted = GnomeProxySettings::fromConfiguration(*pending);
    const QMap<QString, QString> values = KdeProxySettings::toValues(wanted);
    const QMap<QString, QString> current = read ? *std::move(read) : readValues();
    // Skipped only when both the decoded settings and the raw ProxyType text already match.
    if (KdeProxySettings::fromValues(current) == wanted && current.value(u"ProxyType"_s) == values.value(u"ProxyType"_s))
        return;
    // Readers see each key as it is written: the type goes to none while the entries change
    // (unless it is none already), and to its new value last.
    QMap<QString, QString> entries = values;
    entries.remove(u"ProxyType"_s);
    bool entriesDiffer = false;
    for (auto e = entries.cbegin(); e != entries.cend(); ++e)
        entriesDiffer = entriesDiffer || current.value(e.key()) != e.value();
    // An absent ProxyType counts as "0". Current type "1" with a changed host writes "0", then the
    // entries, then the new type; current type "0" writes the entries, then the type.
    if (entriesDiffer && current.value(u"ProxyType"_s, u"0"_s) != u"0")
        writeValues({ { u"ProxyType"_s, u"0"_s } });
    writeValues(entries);
    writeValues({ { u"ProxyType"_s, values.value(u"ProxyType"_s) } });
    // Verification reads afresh rather than from the cache, and KIO is told only after it passes.
    if (!(KdeProxySettings::fromValues(readValues()) == wanted))
        throw ProxyBackendError { u"the KDE proxy settings of user %1 were not stored"_s.arg(m_uid) };
    announce();
}

ProxyConfiguration KdeProxyBackend::normalised(const ProxyConfiguration &configuration) const
{
    // Round-trips through the gnome settings and the KDE values, giving what a commit would store
    // and read back.
    return KdeProxySettings::fromValues(KdeProxySettings::toValues(GnomeProxySettings::fromConfiguration(configuration))).toConfiguration();
}
