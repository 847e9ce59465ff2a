/*
 * Finds who listens on a TCP port by joining the kernel's socket tables with each process's open
 * descriptors. collectListeningInodes gathers inode → uid for listening sockets from tcp and tcp6.
 * listeners then walks /proc/<pid>/fd and names each process holding one of those sockets through
 * SystemProcessProbe. Each other user with sockets that matched no process gets one owner entry.
 * That entry is filled in from m_likelyHolder when a process of that user with that name is found.
 */
#include "Platform/PortOwners.h"

#include "Platform/ProcessProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The st column value that marks a listening socket.
constexpr QByteArrayView listenState = "0A";

// Socket inodes in one /proc/net/tcp table that listen on `port`, with the uid owning each.
void collectListeningInodes(const QString &table, quint16 port, QHash<QByteArray, uint> &inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the header
        // The columns are slot, local address, remote address and state, then queues, timer and
        // retransmits, then uid at index 7, timeout, and inode at index 9.
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 10 || fields[3] != listenState)
            continue;
        const QByteArray &local = fields[1];
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        // The port is the hex after the last colon: "0100007F:1F90" gives 0x1F90, which is 8080.
        const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (!ok || localPort != port)
            continue;
        const uint uid = fields[7].toUInt(&ok);
        // Inode "0" is never looked for.
        if (fields[9] != "0" && ok)
            inodes.insert(fields[9], uid);
    }
}

QString userName(uint uid)
{
    passwd entry {};
    passwd *found = nullptr;
    char buffer[4096];
    // The 4096-byte buffer holds the entry's strings. An error, including an entry too large for
    // the buffer, or an unknown uid gives an empty name.
    if (::getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

QList<PortOwner> ProcPortOwners::listeners(quint16 port) const
{
    QHash<QByteArray, uint> inodes;
    collectListeningInodes(m_procRoot + u"/net/tcp"_s, port, inodes);
    collectListeningInodes(m_procRoot + u"/net/tcp6"_s, port, inodes);
    if (inodes.isEmpty())
        return {};

    QHash<QString, uint> targets; // "socket:[inode]" → its uid
    for (auto it = inodes.cbegin(); it != inodes.cend(); ++it)
        targets.insert(u"socket:["_s + QString::fromLatin1(it.key()) + u']', it.value());
    QSet<QString> matched;

    const SystemProcessProbe probe(m_procRoot);
    QList<PortOwner> owners;
    const QStringList entries = QDir(m_procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid < 1)
            continue;
        const QString fdDir = m_procRoot + u'/' + entry + u"/fd"_s;
        // Socket links point at no real file, so only QDir::System lists them. A process whose fd
        // folder cannot be read yields no entries and is passed over.
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        std::optional<uint> uid;
        for (const QString &fd : fds) {
            // symLinkTarget turns a relative target such as "socket:[12345]" into an absolute
            // path, so only its last segment is compared.
            const QString target = QFile::symLinkTarget(fdDir + u'/' + fd).section(u'/', -1);
            const auto socket = targets.constFind(target);
            if (socket != targets.cend()) {
                // A process holding several of the sockets is still one owner, with the uid of the
                // last socket matched.
                uid = *socket;
                matched.insert(target);
            }
        }
        if (!uid)
            continue;
        std::optional<QString> name = probe.commandName(pid_t(pid));
        if (!name)
            continue; // gone meanwhile
        owners.append(PortOwner { std::move(*name), pid, uid, userName(*uid) });
    }
    // Sockets no readable process holds: another user's. Each such user once.
    const uid_t self = ::getuid();
    QSet<uint> others;
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        // Unmatched sockets of this process's own user give no owner. Several unmatched sockets of
        // one uid collapse into one entry.
        if (!matched.contains(it.key()) && it.value() != self)
            others.insert(it.value());
    }
    for (const uint uid : std::as_const(others)) {
        PortOwner owner { QString(), 0, uid, userName(uid) };
        if (!m_likelyHolder.isEmpty()) {
            // The first process in listing order that runs as that uid under that name is taken.
            // If none is found, the owner keeps pid 0 and an empty process name.
            for (const QString &entry : entries) {
                bool ok = false;
                const qint64 pid = entry.toLongLong(&ok);
                if (ok && pid > 0 && probe.ownerUid(pid_t(pid)) == uid_t(uid)
                    && probe.commandName(pid_t(pid)) == m_likelyHolder) {
                    owner.process = m_likelyHolder;
                    owner.pid = pid;
                    break;
                }
            }
        }
        owners.append(owner);
    }
    // Owners without a pid sort first. std::sort is not stable, so several such owners come in no
    // fixed order.
    std::sort(owners.begin(), owners.end(), [](const PortOwner &a, const PortOwner &b) { return a.pid < b.pid; });
    return owners;
}
