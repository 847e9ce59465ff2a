#include "system/SystemdCompatibilityHelper.h"

#include "system/HelperClient.h"
#include "system/InstallFiles.h"
#include "system/UnitFile.h"
#include "system/UnixSocketTable.h"

#include "Platform/PrivilegedRunner.h"

#include "PalvexHelperShared/HelperInfo.h"
#include "PalvexHelperShared/HelperSocketClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString daemonPlaceholder = u"@PALVEX_HELPER_EXEC@"_s;
const QString environmentPlaceholder = u"@PALVEX_HELPER_ENVIRONMENT@"_s;
const QString recordedDaemon = u"# installed daemon "_s;
const QString recordedCore = u"# installed core "_s;

QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// Root's, not writable by group or others; executables with u+x, other files world-readable.
bool protectedFile(const struct stat &st, bool executable)
{
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
        return false;
    return executable ? (st.st_mode & S_IXUSR) != 0 : (st.st_mode & S_IROTH) != 0;
}

bool protectedFile(const QString &path, bool executable)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && protectedFile(st, executable);
}

// What the install's record says of a file, and what identifies the file it saw: its inode and
// change time, which any replacement, copy over it or change of mode moves on.
struct Recorded {
    QString digest;
    QString identity;
};

QString identityOf(const struct stat &st)
{
    return QString::number(st.st_ino) + u' ' + QString::number(st.st_ctim.tv_sec) + u'.'
        + QString::number(st.st_ctim.tv_nsec).rightJustified(9, u'0');
}

// Lines of "<digest> <inode> <seconds>.<nanoseconds> <path>", as the install script writes them.
QHash<QString, Recorded> readRecord(const QString &path)
{
    QHash<QString, Recorded> record;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return record;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.split(u' ');
        if (words.size() >= 4)
            record.insert(line.section(u' ', 3), { words[0], words[1] + u' ' + words[2] });
    }
    return record;
}

// Whether the one who asks can tell that a file is what the install put in place: by its content
// where they can read it, by the install's record where an ordinary user cannot (the executables
// are root's alone; polkitd keeps its rules folder to itself). A file they cannot even see is
// judged by the record's digest alone: only root changes these files, and root sees them.
bool knownSame(const QString &path, bool executable, const QString &wanted, const QHash<QString, Recorded> &record,
    const std::function<bool(const QByteArray &)> &sameContent)
{
    struct stat st {};
    const bool seen = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (!seen && errno != EACCES)
        return false;
    if (seen && !protectedFile(st, executable))
        return false;
    QFile file(path);
    if (seen && file.open(QIODevice::ReadOnly) && !sameContent(file.readAll()))
        return false;
    struct stat folder {};
    const bool othersRead = seen && (st.st_mode & S_IROTH) != 0
        && ::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder) == 0 && (folder.st_mode & S_IXOTH) != 0;
    if (othersRead)
        return true;
    const auto recorded = record.constFind(path);
    if (recorded == record.constEnd() || recorded->digest != wanted)
        return false;
    return !seen || recorded->identity == identityOf(st);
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

QString contentDigest(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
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

// One connection attempt to a Unix socket, made without waiting; closed when it goes.
struct SocketAttempt {
    explicit SocketAttempt(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address {};
        if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path)
            return;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        if (!connected)
            error = errno;
    }
    ~SocketAttempt()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SocketAttempt(const SocketAttempt &) = delete;
    SocketAttempt &operator=(const SocketAttempt &) = delete;

    int fd = -1;
    bool connected = false;
    int error = 0; // connect()'s errno when it failed; 0 when there was no socket to try
};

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

namespace InstallFiles {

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

} // namespace InstallFiles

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

using InstallFiles::hasLineBreak;
using InstallFiles::templates;
using InstallFiles::tunnelInstances;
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
        lines << u"/usr/bin/test \"$(/usr/bin/sha256sum "_s + quoted(staged(file)) + u" | /usr/bin/cut -c1-64)\" = "_s
                + quoted(contentDigest(file.content));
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
    // The record of what is now in place, written after the last rename (a rename moves the
    // file's change time on) and put in place as one file.
    const QString record = quoted(S + u"/installed-files"_s);
    const auto recordLine = [&](const QString &digest, const QString &target) -> QString {
        return u"printf '%s %s %s\\n' "_s + quoted(digest) + u" \"$(/usr/bin/stat -c '%i %.9Z' "_s + quoted(target)
            + u")\" "_s + quoted(target);
    };
    lines << u"{"_s << u"    "_s + recordLine(daemonDigest, l.installedDaemon())
          << u"    "_s + recordLine(coreDigest, l.installedCore());
    for (const File &file : plan.files)
        lines << u"    "_s + recordLine(contentDigest(file.content), file.target);
    lines << u"} >"_s + record << u"/bin/chmod 644 "_s + record
          << u"/bin/mv -f "_s + record + u' ' + quoted(l.installedRecord());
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
    const QHash<QString, Recorded> record = readRecord(l.installedRecord());
    const auto executable = [&](const QString &path, const QString &wanted) {
        return knownSame(path, true, wanted, record,
            [&](const QByteArray &) { return PalvexHelperInfo::fileDigest(path) == wanted; });
    };
    QStringList parts;
    if (!executable(l.installedDaemon(), *daemon))
        parts << u"daemon"_s;
    if (!executable(l.installedCore(), *core))
        parts << u"core"_s;
    if (installedPin != *pin)
        parts << u"pin"_s;
    bool units = false;
    bool rules = false;
    for (const InstallPlan::File &file : plan->files) {
        // Other digests alone count as the parts they name, not as other units.
        const auto sameContent = [&](QByteArray content) {
            for (const auto &[was, is] : { std::pair { installedPin, *pin }, { installedDaemon, *daemon }, { installedCore, *core } }) {
                if (PalvexHelperInfo::pinnedRequirement(was))
                    content.replace(was.toLatin1(), is.toLatin1());
            }
            return content == file.content;
        };
        if (knownSame(file.target, false, contentDigest(file.content), record, sameContent))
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
    // The socket table first: a daemon that sees a connection checks and logs its peer. A
    // connect only where the table cannot tell (a listener of another network namespace); a
    // full backlog (EAGAIN) still means a listener.
    if (UnixSocketTable::listenerAt(m_locations.daemonSocket).found == UnixSocketTable::Found::listener)
        return true;
    const SocketAttempt attempt(m_locations.daemonSocket);
    return attempt.connected || attempt.error == EAGAIN;
}

std::optional<SocketListener> SystemdCompatibilityHelper::socketListener() const
{
    const InstallLocations &l = m_locations;
    // Whoever holds the listening socket, the earliest started first (the one that called
    // listen(), as a connected socket's peer would name it), found without a connection the
    // daemon would check and log as a refused client.
    std::optional<qint64> pid;
    if (const UnixSocketTable::Listening table = UnixSocketTable::listenerAt(l.daemonSocket); table.found == UnixSocketTable::Found::listener) {
        const QList<qint64> holders = UnixSocketTable::holders(l.procRoot, table.socketInode);
        if (!holders.isEmpty())
            pid = holders.first();
    }
    if (!pid) {
        HelperSocketClient socket;
        QString error;
        if (socket.connectTo(l.daemonSocket, HelperSocketClient::Clock::now() + m_answerLimit, &error))
            pid = socket.peerPid();
    }
    if (!pid || *pid <= 0)
        return std::nullopt;
    SocketListener listener;
    listener.pid = *pid;
    const QString process = l.procRoot + u'/' + QString::number(*pid);
    // The kernel's own text of the link ("<path> (deleted)"), not a path cleaned up by Qt.
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(process + u"/exe"_s).constData(), target.data(), size_t(target.size()));
    if (length > 0 && length < target.size())
        listener.executable = QFile::decodeName(target.left(length));
    // The fields after the command name, which may itself hold ") ".
    const QByteArray stat = contentOf(process + u"/stat"_s).value_or(QByteArray());
    const qsizetype fieldsAt = stat.lastIndexOf(") ");
    if (fieldsAt >= 0)
        listener.startTime = QString::fromLatin1(stat.mid(fieldsAt + 2).split(' ').value(19));
    if (listener.executable.isEmpty() || listener.startTime.isEmpty())
        return listener;
    // What it runs, by content: the file behind the link, even when no name leads to it any more.
    const std::optional<QString> running = PalvexHelperInfo::fileDigest(process + u"/exe"_s);
    const std::optional<QString> bundled = PalvexHelperInfo::fileDigest(l.bundleDaemon());
    const QString recorded = readRecord(l.installedRecord()).value(l.installedDaemon()).digest;
    listener.ours = running && ((bundled && *running == *bundled) || *running == recorded);
    return listener;
}

CompatibilityHelper::Connection SystemdCompatibilityHelper::connection() const
{
    // A bare connect succeeds before the listener has looked at the peer: only a request tells.
    // One deadline covers both: a connect waits for as long as the listener's queue is full.
    const HelperSocketClient::Clock::time_point deadline = HelperSocketClient::Clock::now() + m_answerLimit;
    HelperSocketClient socket;
    QString error;
    if (!socket.connectTo(m_locations.daemonSocket, deadline, &error))
        return error == u"timed out"_s ? Connection::queueFull : Connection::answers;
    HelperProtocol::Request hello;
    hello.method = HelperProtocol::Method::Hello;
    const std::optional<HelperProtocol::Reply> reply = socket.call(hello, deadline, &error);
    // Closed (or reset, our request unread) without a reply; a daemon that is merely slow is not
    // said to refuse.
    if (!reply && error != u"timed out"_s && !error.startsWith(u"malformed"_s))
        return Connection::refused;
    return Connection::answers;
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

QStringList SystemdCompatibilityHelper::coreUsers(QStringList *tunnels, std::optional<qint64> listener) const
{
    const InstallLocations &l = m_locations;
    const QDir proc(l.procRoot);
    const QStringList pids = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QHash<QString, bool> daemons; // pid → an enhanced-mode instance
    // The file each process runs is compared with the installed daemon by device and inode, as
    // the install script's stop does (-ef): the link's text names a path in the process's own
    // mount namespace, and a replaced file's old inode, neither of which that stop ends.
    struct stat daemonFile {};
    const bool installed = ::stat(QFile::encodeName(l.installedDaemon()).constData(), &daemonFile) == 0;
    if (!installed && !listener) {
        if (tunnels)
            tunnels->clear();
        return {};
    }
    for (const QString &pid : pids) {
        struct stat running {};
        const bool isListener = listener && pid == QString::number(*listener);
        if (!isListener
            && (!installed || ::stat(QFile::encodeName(proc.filePath(pid + u"/exe"_s)).constData(), &running) != 0
                || running.st_dev != daemonFile.st_dev || running.st_ino != daemonFile.st_ino))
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
