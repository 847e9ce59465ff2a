#include "system/SystemdCompatibilityHelper.h"

#include "system/HelperClient.h"
#include "system/UnitFile.h"

#include "Platform/PrivilegedRunner.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString daemonPlaceholder = u"@PALVEX_HELPER_EXEC@"_s;
const QString environmentPlaceholder = u"@PALVEX_HELPER_ENVIRONMENT@"_s;
const QString tunnelInstances = u"dev.palvex.Palvex.tunnel@*.service"_s;
const QString recordedDaemon = u"# installed daemon "_s;
const QString recordedCore = u"# installed core "_s;

QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// Root's, not writable by group or others; executables with u+x, other files world-readable.
bool protectedFile(const QString &path, bool executable)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
        return false;
    return executable ? (st.st_mode & S_IXUSR) != 0 : (st.st_mode & S_IROTH) != 0;
}

// The value of a unit line as systemd reads it: quotes and escapes removed, "%%" back to "%".
QString unitUnquoted(QString value)
{
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
        QString out;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == u'\\' && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        value = out;
    }
    return value.replace(u"%%"_s, u"%"_s);
}

// The bundle's templates of one kind: name → content.
QList<std::pair<QString, QByteArray>> templates(const QString &directory)
{
    QList<std::pair<QString, QByteArray>> found;
    const QDir dir(directory);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            found.append({ name, file.readAll() });
    }
    return found;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

std::optional<QByteArray> contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The Environment= assignments of a service unit, as systemd reads them.
QHash<QString, QString> unitEnvironment(const UnitFile &unit)
{
    QHash<QString, QString> environment;
    for (const QString &line : unit.values(u"Service"_s, u"Environment"_s)) {
        const QString assignment = unitUnquoted(line);
        const qsizetype equals = assignment.indexOf(u'=');
        if (equals > 0)
            environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return environment;
}

// A word for a shell command line: as it is when it needs no quotes.
QString shellWord(const QString &word)
{
    static const QString plain = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./=:@%+,-"_s;
    for (const QChar c : word) {
        if (!plain.contains(c))
            return InstallScript::quoted(word);
    }
    return word.isEmpty() ? u"''"_s : word;
}

QString userName(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    QByteArray buffer(16384, Qt::Uninitialized);
    if (::getpwuid_r(uid, &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString();
}

} // namespace

namespace InstallScript {

QString quoted(const QString &text)
{
    QString out = text;
    out.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + out + u'\'';
}

QString unitQuoted(const QString &text)
{
    QString out = text;
    out.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s).replace(u"%"_s, u"%%"_s);
    return u'"' + out + u'"';
}

} // namespace InstallScript

using InstallScript::quoted;

QString InstallLocations::serviceUnit() const
{
    return unitDirectory + u'/' + PalvexHelperInfo::serviceUnitName;
}

QString InstallLocations::socketUnit() const
{
    return unitDirectory + u'/' + PalvexHelperInfo::socketUnitName;
}

InstallLocations InstallLocations::forApplication(const AppPaths &paths, const QString &bundle)
{
    InstallLocations locations;
    locations.bundle = resolved(bundle);
    locations.installPrefix = paths.installPrefix;
    locations.helperDirectory = paths.helperInstallDirectory;
    locations.unitDirectory = paths.systemdUnitDirectory;
    locations.polkitDirectory = paths.polkitRulesDirectory;
    locations.polkitActionsDirectory = paths.polkitActionsDirectory;
    locations.daemonSocket = paths.helperSocket;
    locations.temporaryRoot = QDir::tempPath();
    return locations;
}

ServiceResult<InstallPlan> InstallPlan::make(const InstallLocations &l, const QString &daemonDigest,
    const QString &coreDigest, const QString &clientDigest, const QString &stageId, const QString &temporaryDirectory,
    const QString &templatesFrom)
{
    const QString templateBundle = templatesFrom.isEmpty() ? l.bundle : templatesFrom;
    const ServiceError invalid { InstallerTexts::invalidParameters };
    for (const QString &digest : { daemonDigest, coreDigest, clientDigest }) {
        if (!PalvexHelperInfo::pinnedRequirement(digest))
            return invalid;
    }
    const QUuid stage = QUuid::fromString(stageId);
    if (stage.isNull() || stage.toString(QUuid::WithoutBraces) != stageId.toLower())
        return invalid;
    const QString stageDirectory = l.helperDirectory + u"/.install-"_s + stageId;
    // The stage path stands outside quotes when the trap runs: it must hold no blank or quote.
    if (stageDirectory.contains(u' ') || stageDirectory.contains(u'\'') || stageDirectory.contains(u'"'))
        return invalid;
    for (const QString &path : { l.bundle, l.helperDirectory, l.unitDirectory, l.polkitDirectory, l.polkitActionsDirectory,
             l.systemctl, l.systemdRunDirectory, l.procRoot, temporaryDirectory }) {
        if (hasLineBreak(path))
            return invalid;
    }

    InstallPlan plan;
    const QString environment = QStringList {
        u"Environment="_s + InstallScript::unitQuoted(u"PALVEX_HELPER_CORE="_s + l.installedCore()),
        u"Environment="_s + InstallScript::unitQuoted(u"PALVEX_HELPER_CLIENT="_s + l.applicationExecutable()),
        u"Environment="_s + InstallScript::unitQuoted(u"PALVEX_HELPER_CLIENT_CDHASH="_s + clientDigest),
        u"Environment="_s + InstallScript::unitQuoted(u"PALVEX_HELPER_PROXY_BACKEND=gnome"_s),
    }.join(u'\n');
    for (const auto &[name, content] : templates(templateBundle + u"/Resources/systemd"_s)) {
        QString text = QString::fromUtf8(content);
        text.replace(daemonPlaceholder, InstallScript::unitQuoted(l.installedDaemon()));
        text.replace(environmentPlaceholder, environment);
        // The digests the install checked, where anyone can read them: the executables are root's
        // alone, and the application compares its bundle with them.
        if (name == PalvexHelperInfo::serviceUnitName)
            text.prepend(recordedDaemon + daemonDigest + u'\n' + recordedCore + coreDigest + u'\n');
        plan.files.append({ name, l.unitDirectory + u'/' + name, text.toUtf8() });
    }
    for (const auto &[name, content] : templates(templateBundle + u"/Resources/polkit"_s))
        plan.files.append({ name, l.polkitDirectory + u'/' + name, content });
    if (!l.polkitActionsDirectory.isEmpty())
        for (const auto &[name, content] : templates(templateBundle + u"/Resources/polkit-actions"_s))
            plan.files.append({ name, l.polkitActionsDirectory + u'/' + name, content });
    for (const File &file : plan.files) {
        if (hasLineBreak(file.name))
            return invalid;
    }

    const QString systemctl = quoted(l.systemctl);
    const QString S = stageDirectory;
    // Each new file waits beside its target under a name no reader takes (systemd and polkit read
    // only their own suffixes), so that putting it in place is a rename.
    const auto staged = [&](const File &file) -> QString {
        return QFileInfo(file.target).path() + u"/."_s + file.name + u".new-"_s + stageId;
    };
    QStringList leftovers { quoted(S) };
    for (const File &file : plan.files)
        leftovers << quoted(staged(file));
    const QString daemon = quoted(l.installedDaemon());
    QStringList lines { u"set -eu"_s };
    lines << u"/usr/bin/test ! -L "_s + quoted(l.helperDirectory) << u"/usr/bin/test ! -L "_s + daemon
          << u"/usr/bin/test ! -L "_s + quoted(l.installedCore());
    for (const File &file : plan.files)
        lines << u"/usr/bin/test ! -L "_s + quoted(file.target);
    lines << u"/usr/bin/install -d -o root -g root -m 755 "_s + quoted(l.helperDirectory)
          << u"/usr/bin/install -d -o root -g root -m 700 "_s + quoted(S)
          << u"cleanup() { /bin/rm -rf "_s + leftovers.join(u' ') + u"; }"_s
          << u"trap cleanup EXIT"_s
          << u"/usr/bin/install -o root -g root -m 500 "_s + quoted(l.bundleDaemon()) + u' ' + quoted(S + u"/PalvexHelper"_s)
          // The tunnel unit runs the core as its user, who must be able to execute (not read) it.
          << u"/usr/bin/install -o root -g root -m 511 "_s + quoted(l.bundleCore()) + u' ' + quoted(S + u"/palvex"_s);
    for (const File &file : plan.files)
        lines << u"/usr/bin/install -o root -g root -m 644 "_s + quoted(temporaryDirectory + u'/' + file.name) + u' '
                + quoted(staged(file));
    lines << u"/usr/bin/test \"$(/usr/bin/sha256sum "_s + quoted(S + u"/PalvexHelper"_s) + u" | /usr/bin/cut -c1-40)\" = "_s
                + quoted(daemonDigest)
          << u"/usr/bin/test \"$(/usr/bin/sha256sum "_s + quoted(S + u"/palvex"_s) + u" | /usr/bin/cut -c1-40)\" = "_s
                + quoted(coreDigest);
    for (const File &file : plan.files) {
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex());
        lines << u"/usr/bin/test \"$(/usr/bin/sha256sum "_s + quoted(staged(file)) + u" | /usr/bin/cut -c1-64)\" = "_s
                + quoted(digest);
    }
    // The old daemon stops before anything of it is replaced: the service manager's, then one
    // started by hand (its enhanced-mode instances are restarted below instead). Its cores end
    // with it.
    const QString managed = u"/usr/bin/test -d "_s + quoted(l.systemdRunDirectory);
    lines << u"if "_s + managed + u"; then "_s + systemctl + u" disable --now "_s + PalvexHelperInfo::socketUnitName + u' '
                + PalvexHelperInfo::serviceUnitName + u" || true; fi"_s
          // -ef compares the file each process runs with the installed daemon, without a process
          // per entry of /proc (a busy machine has thousands).
          << u"old() { for p in "_s + quoted(l.procRoot) + u"/[0-9]*; do if [ \"$p/exe\" -ef "_s + daemon
                + u" ]; then [ \"$(/usr/bin/tr '\\0' '\\n' <\"$p/cmdline\" | /usr/bin/sed -n 2p)\" = tunnel ] || echo \"${p##*/}\"; fi; done; }"_s
          << u"pids=$(old)"_s
          << u"if [ -n \"$pids\" ]; then kill -TERM $pids 2>/dev/null || true; n=0;"_s
                u" while [ $n -lt 50 ] && [ -n \"$(old)\" ]; do /bin/sleep 0.1; n=$((n + 1)); done;"_s
                u" pids=$(old); [ -z \"$pids\" ] || kill -KILL $pids 2>/dev/null || true; fi"_s
          << u"/bin/mv -f "_s + quoted(S + u"/PalvexHelper"_s) + u' ' + daemon
          << u"/bin/mv -f "_s + quoted(S + u"/palvex"_s) + u' ' + quoted(l.installedCore());
    for (const File &file : plan.files)
        lines << u"/bin/mv -f -T "_s + quoted(staged(file)) + u' ' + quoted(file.target);
    lines << u"if "_s + managed + u"; then"_s << u"    "_s + systemctl + u" daemon-reload"_s
          << u"    "_s + systemctl + u" enable --now "_s + PalvexHelperInfo::socketUnitName
          << u"    "_s + systemctl + u" enable "_s + PalvexHelperInfo::serviceUnitName
          << u"    "_s + systemctl + u" try-restart '"_s + tunnelInstances + u"' || true"_s << u"fi"_s;
    plan.script = lines.join(u'\n');
    return plan;
}

ServiceResult<InstallPlan> InstallPlan::forBundle(const InstallLocations &l, const QString &source,
    const QString &temporaryDirectory)
{
    const std::optional<QString> daemonDigest = PalvexHelperInfo::fileDigest(source + u"/bin/PalvexHelper"_s);
    const std::optional<QString> coreDigest = PalvexHelperInfo::fileDigest(source + u"/Resources/palvex"_s);
    const std::optional<QString> clientDigest = PalvexHelperInfo::fileDigest(source + u"/bin/Palvex"_s);
    if (!daemonDigest || !coreDigest || !clientDigest)
        return ServiceError { InstallerTexts::unreadable };
    return make(l, *daemonDigest, *coreDigest, *clientDigest, QUuid::createUuid().toString(QUuid::WithoutBraces),
        temporaryDirectory, source);
}

ServiceResult<> InstallPlan::writeFiles(const QString &temporaryDirectory) const
{
    for (const File &file : files) {
        QSaveFile out(temporaryDirectory + u'/' + file.name);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.content) != file.content.size() || !out.commit())
            return ServiceError { out.errorString() };
    }
    return {};
}

SystemdCompatibilityHelper::SystemdCompatibilityHelper(InstallLocations locations, HelperClient &client,
    PrivilegedRunner &privileged, std::function<QCoro::Task<ServiceResult<>>()> unregisterManaged)
    : m_locations(std::move(locations))
    , m_client(client)
    , m_privileged(privileged)
    , m_unregisterManaged(std::move(unregisterManaged))
{
}

bool SystemdCompatibilityHelper::installed() const
{
    const InstallLocations &l = m_locations;
    if (!protectedFile(l.serviceUnit(), false) || !protectedFile(l.socketUnit(), false)
        || !protectedFile(l.installedDaemon(), true) || !protectedFile(l.installedCore(), true))
        return false;
    const std::optional<UnitFile> service = UnitFile::read(l.serviceUnit());
    if (!service)
        return false;
    const std::optional<QString> exec = service->value(u"Service"_s, u"ExecStart"_s);
    if (!exec || unitUnquoted(*exec) != l.installedDaemon())
        return false;
    const QHash<QString, QString> environment = unitEnvironment(*service);
    return environment.value(u"PALVEX_HELPER_CORE"_s) == l.installedCore()
        && PalvexHelperInfo::pinnedRequirement(environment.value(u"PALVEX_HELPER_CLIENT_CDHASH"_s)).has_value();
}

QStringList SystemdCompatibilityHelper::differences() const
{
    const InstallLocations &l = m_locations;
    const QStringList everything { u"daemon"_s, u"core"_s, u"pin"_s, u"units"_s, u"rules"_s };
    // The temporary directory is only named in the script, which is not run.
    const ServiceResult<InstallPlan> plan = InstallPlan::forBundle(l, l.bundle, l.temporaryRoot);
    const std::optional<QString> daemon = PalvexHelperInfo::fileDigest(l.bundleDaemon());
    const std::optional<QString> core = PalvexHelperInfo::fileDigest(l.bundleCore());
    const std::optional<QString> pin = PalvexHelperInfo::fileDigest(l.applicationExecutable());
    if (!plan || !daemon || !core || !pin)
        return everything;

    // What the installed service unit says: the pin, and the digests the install checked.
    QString installedPin;
    QString installedDaemon;
    QString installedCore;
    const QByteArray serviceText = contentOf(l.serviceUnit()).value_or(QByteArray());
    if (const std::optional<UnitFile> service = UnitFile::parse(serviceText))
        installedPin = unitEnvironment(*service).value(u"PALVEX_HELPER_CLIENT_CDHASH"_s);
    for (const QString &line : QString::fromUtf8(serviceText).split(u'\n')) {
        if (line.startsWith(recordedDaemon))
            installedDaemon = line.mid(recordedDaemon.size()).trimmed();
        else if (line.startsWith(recordedCore))
            installedCore = line.mid(recordedCore.size()).trimmed();
    }
    // An executable is compared by its own digest where it can be read (root), else by the one
    // its install recorded (the install checked it, and only root changes these files).
    const auto same = [](const QString &path, const QString &recorded, const QString &wanted) {
        if (!protectedFile(path, true))
            return false;
        if (QFileInfo(path).isReadable())
            return PalvexHelperInfo::fileDigest(path) == wanted;
        return recorded == wanted;
    };
    QStringList parts;
    if (!same(l.installedDaemon(), installedDaemon, *daemon))
        parts << u"daemon"_s;
    if (!same(l.installedCore(), installedCore, *core))
        parts << u"core"_s;
    if (installedPin != *pin)
        parts << u"pin"_s;
    bool units = false;
    bool rules = false;
    for (const InstallPlan::File &file : plan->files) {
        std::optional<QByteArray> content = protectedFile(file.target, false) ? contentOf(file.target) : std::nullopt;
        // Other digests alone count as the parts they name, not as other units.
        if (content) {
            for (const auto &[was, is] : { std::pair { installedPin, *pin }, { installedDaemon, *daemon }, { installedCore, *core } }) {
                if (PalvexHelperInfo::pinnedRequirement(was))
                    content->replace(was.toLatin1(), is.toLatin1());
            }
        }
        if (content == file.content)
            continue;
        (file.target.startsWith(l.unitDirectory + u'/') ? units : rules) = true;
    }
    if (units)
        parts << u"units"_s;
    if (rules)
        parts << u"rules"_s;
    return parts;
}

bool SystemdCompatibilityHelper::managed() const
{
    const QFileInfo run(m_locations.systemdRunDirectory);
    return run.isDir() && !run.isSymLink();
}

bool SystemdCompatibilityHelper::listening() const
{
    const QByteArray path = QFile::encodeName(m_locations.daemonSocket);
    sockaddr_un address {};
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog (EAGAIN) still means a listener.
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 || errno == EAGAIN;
    ::close(fd);
    return live;
}

QString SystemdCompatibilityHelper::startByHand() const
{
    if (!installed())
        return QString();
    const std::optional<UnitFile> service = UnitFile::read(m_locations.serviceUnit());
    if (!service)
        return QString();
    // The unit's environment, in the unit's order; the daemon binds its own socket.
    QStringList words { u"env"_s, u"-i"_s };
    for (const QString &line : service->values(u"Service"_s, u"Environment"_s))
        words << shellWord(unitUnquoted(line));
    words << shellWord(m_locations.installedDaemon());
    return words.join(u' ');
}

QStringList SystemdCompatibilityHelper::coreUsers(QStringList *tunnels) const
{
    const InstallLocations &l = m_locations;
    const QDir proc(l.procRoot);
    const QStringList pids = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QHash<QString, bool> daemons; // pid → an enhanced-mode instance
    // The file each process runs is compared with the installed daemon by device and inode, as
    // the install script's stop does (-ef): the link's text names a path in the process's own
    // mount namespace, and a replaced file's old inode, neither of which that stop ends.
    struct stat daemonFile {};
    if (::stat(QFile::encodeName(l.installedDaemon()).constData(), &daemonFile) != 0) {
        if (tunnels)
            tunnels->clear();
        return {};
    }
    for (const QString &pid : pids) {
        struct stat running {};
        if (::stat(QFile::encodeName(proc.filePath(pid + u"/exe"_s)).constData(), &running) != 0
            || running.st_dev != daemonFile.st_dev || running.st_ino != daemonFile.st_ino)
            continue;
        const QList<QByteArray> arguments = contentOf(proc.filePath(pid + u"/cmdline"_s)).value_or(QByteArray()).split('\0');
        daemons.insert(pid, arguments.value(1) == "tunnel");
    }
    QStringList stopped;
    QStringList restarted;
    for (const QString &pid : pids) {
        const QByteArray status = contentOf(proc.filePath(pid + u"/status"_s)).value_or(QByteArray());
        QString name;
        QString parent;
        QString uid;
        for (const QByteArray &line : status.split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("PPid:"))
                parent = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("Uid:"))
                uid = QString::fromUtf8(line.mid(4).trimmed().split('\t').value(0));
        }
        if (name != u"palvex" || !daemons.contains(parent))
            continue;
        const QString user = userName(uid_t(uid.toUInt())) + u" (uid "_s + uid + u')';
        QStringList &list = daemons.value(parent) ? restarted : stopped;
        if (!list.contains(user))
            list << user;
    }
    stopped.sort();
    restarted.sort();
    if (tunnels)
        *tunnels = restarted;
    return stopped;
}

QCoro::Task<ServiceResult<>> SystemdCompatibilityHelper::installFiles()
{
    const InstallLocations &l = m_locations;
    if (resolved(l.bundle) != resolved(l.installPrefix))
        co_return ServiceError { InstallerTexts::wrongLocation };

    const QString temporary = l.temporaryRoot + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(temporary) || !QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        QDir(temporary).removeRecursively();
        co_return ServiceError { u"cannot create "_s + temporary };
    }
    const ServiceResult<InstallPlan> plan = InstallPlan::forBundle(l, l.bundle, temporary);
    if (!plan) {
        QDir(temporary).removeRecursively();
        co_return plan.error();
    }
    const ServiceResult<> written = plan->writeFiles(temporary);
    if (!written) {
        QDir(temporary).removeRecursively();
        co_return written.error();
    }
    ServiceResult<> outcome;
    if (m_unregisterManaged) {
        ServiceResult<> unregistered = co_await m_unregisterManaged();
        outcome = std::move(unregistered);
    }
    if (outcome) {
        const QStringList command { u"/bin/sh"_s, u"-c"_s, plan->script };
        const ServiceResult<QString> ran = co_await m_privileged.run(command);
        if (!ran)
            outcome = ran.error();
    }
    // Without a service manager nothing started the daemon: there is nothing to ask yet.
    if (outcome && managed()) {
        ServiceResult<> answered = co_await m_client.checkReady();
        outcome = std::move(answered);
    }
    QDir(temporary).removeRecursively();
    co_return outcome;
}

QCoro::Task<ServiceResult<>> SystemdCompatibilityHelper::install()
{
    const ServiceResult<> installed = co_await installFiles();
    if (!installed)
        co_return installed;
    if (managed())
        co_return ServiceResult<> {};
    // A daemon started by hand answers only when one was started after the install.
    m_client.dropConnection();
    if (listening()) {
        const ServiceResult<> answered = co_await m_client.checkReady();
        if (answered)
            co_return ServiceResult<> {};
    }
    co_return ServiceError { InstallerTexts::noServiceManager + u'\n' + startByHand() };
}

QCoro::Task<ServiceResult<InstallOutcome>> SystemdCompatibilityHelper::replace()
{
    InstallOutcome outcome;
    outcome.replaced = differences();
    if (!outcome.replaced.isEmpty()) {
        const InstallLocations &l = m_locations;
        outcome.fresh = !QFileInfo::exists(l.installedDaemon()) && !QFileInfo::exists(l.serviceUnit());
        QStringList tunnels;
        outcome.stoppedCores = coreUsers(&tunnels);
        if (managed())
            outcome.restartedTunnels = tunnels;
        else
            outcome.stoppedCores << tunnels;
        const ServiceResult<> installed = co_await installFiles();
        if (!installed)
            co_return installed.error();
    }
    if (!managed() && !listening())
        outcome.startByHand = startByHand();
    co_return outcome;
}

QCoro::Task<ServiceResult<>> SystemdCompatibilityHelper::uninstall()
{
    if (!installed())
        co_return ServiceResult<> {};
    if (m_unregisterManaged) {
        const ServiceResult<> unregistered = co_await m_unregisterManaged();
        if (!unregistered)
            co_return unregistered;
    }
    const InstallLocations &l = m_locations;
    // Every unit and rule the install rendered from the bundle (the tunnel's template too), and the
    // daemon's own two units even if this bundle no longer carries them.
    QStringList targets { quoted(l.serviceUnit()), quoted(l.socketUnit()) };
    for (const auto &[name, content] : templates(l.bundle + u"/Resources/systemd"_s)) {
        const QString target = quoted(l.unitDirectory + u'/' + name);
        if (!targets.contains(target))
            targets << target;
    }
    for (const auto &[name, content] : templates(l.bundle + u"/Resources/polkit"_s))
        targets << quoted(l.polkitDirectory + u'/' + name);
    if (!l.polkitActionsDirectory.isEmpty())
        for (const auto &[name, content] : templates(l.bundle + u"/Resources/polkit-actions"_s))
            targets << quoted(l.polkitActionsDirectory + u'/' + name);
    const QString systemctl = quoted(l.systemctl);
    const QString script = QStringList {
        u"set -eu"_s,
        systemctl + u" disable --now "_s + PalvexHelperInfo::socketUnitName + u' ' + PalvexHelperInfo::serviceUnitName + u" || true"_s,
        u"/bin/rm -f "_s + targets.join(u' '),
        systemctl + u" daemon-reload"_s,
        u"/bin/rm -rf "_s + quoted(l.helperDirectory),
    }.join(u'\n');
    const QStringList command { u"/bin/sh"_s, u"-c"_s, script };
    const ServiceResult<QString> ran = co_await m_privileged.run(command);
    if (!ran)
        co_return ran.error();
    co_return ServiceResult<> {};
}
