#include "Platform/PortOwners.h"

#include "Platform/ProcessProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView listenState = "0A";

// Socket inodes in one /proc/net/tcp table that listen on `port`.
void collectListeningInodes(const QString &table, quint16 port, QSet<QByteArray> &inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the header
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 10 || fields[3] != listenState)
            continue;
        const QByteArray &local = fields[1];
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (!ok || localPort != port)
            continue;
        if (fields[9] != "0")
            inodes.insert(fields[9]);
    }
}

} // namespace

QList<PortOwner> ProcPortOwners::listeners(quint16 port) const
{
    QSet<QByteArray> inodes;
    collectListeningInodes(m_procRoot + u"/net/tcp"_s, port, inodes);
    collectListeningInodes(m_procRoot + u"/net/tcp6"_s, port, inodes);
    if (inodes.isEmpty())
        return {};

    QSet<QString> targets;
    for (const QByteArray &inode : std::as_const(inodes))
        targets.insert(u"socket:["_s + QString::fromLatin1(inode) + u']');

    const SystemProcessProbe probe(m_procRoot);
    QList<PortOwner> owners;
    const QStringList entries = QDir(m_procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid < 1)
            continue;
        const QString fdDir = m_procRoot + u'/' + entry + u"/fd"_s;
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        bool owns = false;
        for (const QString &fd : fds) {
            if (targets.contains(QFile::symLinkTarget(fdDir + u'/' + fd).section(u'/', -1))) {
                owns = true;
                break;
            }
        }
        if (!owns)
            continue;
        std::optional<QString> name = probe.commandName(pid_t(pid));
        if (!name)
            continue; // gone meanwhile
        owners.append(PortOwner { std::move(*name), pid });
    }
    std::sort(owners.begin(), owners.end(), [](const PortOwner &a, const PortOwner &b) { return a.pid < b.pid; });
    return owners;
}
