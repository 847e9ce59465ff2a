#include "KdeProxyBackend.h"

#include "HelperLog.h"

#include "PalvexHelperShared/KdeProxySettings.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <pwd.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

std::optional<uid_t> uidOf(const QString &serviceId)
{
    bool ok = false;
    const uint uid = serviceId.startsWith(u"kde:") ? serviceId.mid(4).toUInt(&ok) : 0;
    return ok ? std::optional<uid_t>(uid_t(uid)) : std::nullopt;
}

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
    tools.write = firstInstalled({ "kwriteconfig6", "kwriteconfig5" });
    tools.read = firstInstalled({ "kreadconfig6", "kreadconfig5" });
    return tools;
}

KdeProxyBackend::KdeProxyBackend(std::function<QStringList()> backedUpServices, QString sessionBus, QString configHome, Tools tools)
    : m_backedUpServices(std::move(backedUpServices))
    , m_sessionBus(std::move(sessionBus))
    , m_configHome(std::move(configHome))
    , m_tools(std::move(tools))
{
}

void KdeProxyBackend::open(std::optional<uid_t> peerUid)
{
    m_peerUid = peerUid;
    m_pending.clear();
}

QString KdeProxyBackend::busAddress(uid_t uid) const
{
    return m_sessionBus.isEmpty() ? u"unix:path=/run/user/%1/bus"_s.arg(uid) : m_sessionBus;
}

QString KdeProxyBackend::configHome(uid_t uid) const
{
    if (!m_configHome.isEmpty())
        return m_configHome;
    const passwd *pw = ::getpwuid(uid);
    return (pw ? QFile::decodeName(pw->pw_dir) : u"/"_s) + u"/.config"_s;
}

QStringList KdeProxyBackend::awaitedPaths() const
{
    // The file needs no session; the signal after it is best effort.
    return {};
}

QByteArray KdeProxyBackend::run(uid_t uid, const QString &program, const QStringList &arguments, const QByteArray &input) const
{
    const passwd *pw = ::getpwuid(uid);
    QProcessEnvironment env;
    env.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
    env.insert(u"HOME"_s, pw ? QFile::decodeName(pw->pw_dir) : u"/"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, configHome(uid));
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress(uid));
    env.insert(u"XDG_RUNTIME_DIR"_s, u"/run/user/%1"_s.arg(uid));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QStringList argv { u"--reuid=%1"_s.arg(uid), u"--regid=%1"_s.arg(pw ? pw->pw_gid : uid) };
    argv << (pw ? u"--init-groups"_s : u"--clear-groups"_s);
    argv << u"--"_s << program << arguments;
    QProcess p;
    p.setProcessEnvironment(env);
    if (input.isNull())
        p.setStandardInputFile(QProcess::nullDevice());
    p.start(u"/usr/bin/setpriv"_s, argv);
    if (!p.waitForStarted(int(kRunLimit.count())))
        throw ProxyBackendError { u"can't run "_s + program + u": "_s + p.errorString() };
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    if (!p.waitForFinished(int(kRunLimit.count()))) {
        p.kill();
        p.waitForFinished(1000);
        throw ProxyBackendError { program + u" timed out"_s };
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        throw ProxyBackendError { u"%1 failed for user %2: %3"_s.arg(QFileInfo(program).fileName()).arg(uid).arg(
            err.isEmpty() ? QString::number(p.exitCode()) : err) };
    }
    return p.readAllStandardOutput();
}

QMap<QString, QString> KdeProxyBackend::readValues(uid_t uid) const
{
    if (!m_tools.read.isEmpty()) {
        QMap<QString, QString> values;
        for (const QString &key : KdeProxySettings::keys) {
            QByteArray out = run(uid, m_tools.read, { u"--file"_s, KdeProxySettings::file, u"--group"_s, KdeProxySettings::group, u"--key"_s, key });
            if (out.endsWith('\n'))
                out.chop(1);
            values.insert(key, QString::fromUtf8(out));
        }
        return values;
    }
    // A missing file reads as empty; any other failure is one.
    const QString path = configHome(uid) + u'/' + KdeProxySettings::file;
    const QByteArray text = run(uid, u"/bin/sh"_s, { u"-c"_s, u"[ -e \"$1\" ] || exit 0; exec /bin/cat -- \"$1\""_s, u"sh"_s, path });
    return KdeProxySettings::readGroup(text);
}

void KdeProxyBackend::writeValues(uid_t uid, const QMap<QString, QString> &values) const
{
    if (!m_tools.write.isEmpty()) {
        for (const QString &key : KdeProxySettings::keys) {
            if (values.contains(key))
                run(uid, m_tools.write, { u"--file"_s, KdeProxySettings::file, u"--group"_s, KdeProxySettings::group,
                                          u"--key"_s, key, values.value(key) });
        }
        return;
    }
    // Read, edit and replace the file as the user: a new file beside it, then a rename, so that
    // a reader sees the old settings or the new ones.
    const QString home = configHome(uid);
    const QString path = home + u'/' + KdeProxySettings::file;
    const QByteArray current = run(uid, u"/bin/sh"_s, { u"-c"_s, u"[ -e \"$1\" ] || exit 0; exec /bin/cat -- \"$1\""_s, u"sh"_s, path });
    const QByteArray next = KdeProxySettings::withValues(current, values);
    run(uid, u"/bin/sh"_s,
        { u"-c"_s, u"umask 077; /bin/mkdir -p -- \"$1\" && /bin/cat > \"$2.palvex-new\" && /bin/mv -f -- \"$2.palvex-new\" \"$2\""_s,
          u"sh"_s, home, path },
        next);
}

void KdeProxyBackend::announce(uid_t uid) const
{
    // KIO's workers read their proxy settings again (Plasma 5's name, then Plasma 6's); with no
    // running session nobody listens, and the file is what counts.
    for (const QString &member : { u"reparseSlaveConfiguration"_s, u"reparseWorkerConfiguration"_s }) {
        try {
            run(uid, m_tools.dbusSend, { u"--session"_s, u"--type=signal"_s, u"/KIO/Scheduler"_s, u"org.kde.KIO.Scheduler."_s + member, u"string:"_s });
        } catch (const ProxyBackendError &error) {
            helperLog(u"KIO was not told of the proxy change: "_s + error.message);
            return;
        }
    }
}

QList<NetworkService> KdeProxyBackend::copyServices()
{
    QList<uid_t> uids;
    if (m_peerUid)
        uids.append(*m_peerUid);
    const QStringList backedUp = m_backedUpServices ? m_backedUpServices() : QStringList();
    for (const QString &id : backedUp) {
        if (const auto uid = uidOf(id); uid && !uids.contains(*uid))
            uids.append(*uid);
    }
    QList<NetworkService> services;
    for (uid_t uid : uids) {
        const passwd *pw = ::getpwuid(uid);
        NetworkService service;
        service.id = serviceId(uid);
        service.name = u"KDE ("_s + (pw ? QFile::decodeName(pw->pw_name) : QString::number(uid)) + u')';
        service.enabled = m_peerUid && *m_peerUid == uid;
        service.proxies = KdeProxySettings::fromValues(readValues(uid)).toConfiguration();
        services.append(service);
    }
    return services;
}

void KdeProxyBackend::setConfiguration(const QString &serviceId, const ProxyConfiguration &configuration)
{
    if (!uidOf(serviceId))
        throw ProxyBackendError { u"no network service \""_s + serviceId + u'"' };
    m_pending.insert(serviceId, configuration);
}

void KdeProxyBackend::commit()
{
    const auto pending = std::exchange(m_pending, {});
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        const uid_t uid = *uidOf(it.key());
        const GnomeProxySettings wanted = GnomeProxySettings::fromConfiguration(it.value());
        const QMap<QString, QString> values = KdeProxySettings::toValues(wanted);
        const QMap<QString, QString> current = readValues(uid);
        if (KdeProxySettings::fromValues(current) == wanted && current.value(u"ProxyType"_s) == values.value(u"ProxyType"_s))
            continue;
        // Readers see each key as it is written: the type goes to none while the entries change
        // (unless it is none already), and to its new value last.
        QMap<QString, QString> entries = values;
        entries.remove(u"ProxyType"_s);
        bool entriesDiffer = false;
        for (auto e = entries.cbegin(); e != entries.cend(); ++e)
            entriesDiffer = entriesDiffer || current.value(e.key()) != e.value();
        if (entriesDiffer && current.value(u"ProxyType"_s, u"0"_s) != u"0")
            writeValues(uid, { { u"ProxyType"_s, u"0"_s } });
        writeValues(uid, entries);
        writeValues(uid, { { u"ProxyType"_s, values.value(u"ProxyType"_s) } });
        if (!(KdeProxySettings::fromValues(readValues(uid)) == wanted))
            throw ProxyBackendError { u"the KDE proxy settings of user %1 were not stored"_s.arg(uid) };
        announce(uid);
    }
}

ProxyConfiguration KdeProxyBackend::normalised(const ProxyConfiguration &configuration) const
{
    return KdeProxySettings::fromValues(KdeProxySettings::toValues(GnomeProxySettings::fromConfiguration(configuration))).toConfiguration();
}
