/*
 * Turns a core's "address in use" error into a message that names whoever holds the port. message
 * parses the port from the error text, owners lists the port's listeners through PortOwners on a
 * pool thread, and describe writes one line per owner. Processes of the current user are told
 * apart from those of other users. No port in the text, or no owners found, gives no message.
 */
#include "system/ListenConflict.h"

#include "system/SystemProxy.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ListenConflict {

QCoro::Task<QList<Owner>> owners(const PortOwners &portOwners, quint16 port)
{
    // Only a pointer is captured, so the caller's PortOwners must outlive the await.
    const PortOwners *source = &portOwners;
    // Named: GCC 12 destroys a capturing lambda made inside a co_await twice.
    auto read = [source, port] { return source->listeners(port); };
    QList<Owner> found = co_await QtConcurrent::run(read);
    co_return found;
}

std::optional<quint16> port(const QString &coreError)
{
    if (!coreError.contains(u"AddrInUse"_s))
        return std::nullopt;
    const qsizetype on = coreError.indexOf(u" on "_s);
    if (on < 0)
        return std::nullopt;
    // Skips the four characters of " on ".
    const qsizetype start = on + 4;
    const qsizetype end = coreError.indexOf(u": AddrInUse"_s, start);
    if (end < 0)
        return std::nullopt;
    const std::optional<SystemProxy::Endpoint> endpoint
        = SystemProxy::split(coreError.mid(start, end - start));
    if (!endpoint)
        return std::nullopt;
    return static_cast<quint16>(endpoint->port);
}

std::optional<QString> describe(quint16 port, const QList<Owner> &owners, uint self)
{
    if (owners.isEmpty())
        return std::nullopt;
    const QString head = u"端口 "_s + QString::number(port) + u" 已被"_s;
    QStringList lines;
    for (const Owner &owner : owners) {
        // An owner with no known uid is treated like the current user's own process.
        if (!owner.uid || *owner.uid == self) {
            lines.append(head + u' ' + owner.process + u'(' + QString::number(owner.pid) + u") 占用"_s);
            continue;
        }
        // Another user's: they cannot quit it, so it is named as theirs.
        const QString uid = u"uid "_s + QString::number(*owner.uid);
        // Shown as "name (uid N)" when a user name is known, otherwise as "uid N" alone.
        const QString user = owner.user.isEmpty() ? uid : owner.user + u" ("_s + uid + u')';
        const QString theirs = head + u"另一位用户 "_s + user + u" 的"_s;
        if (owner.process == coreName)
            lines.append(theirs + u" Palvex 内核占用（进程 "_s + QString::number(owner.pid) + u"）"_s);
        else if (!owner.process.isEmpty())
            lines.append(theirs + u' ' + owner.process + u'(' + QString::number(owner.pid) + u") 占用"_s);
        else
            lines.append(theirs + u"程序占用"_s);
    }
    return lines.join(u'\n');
}

std::optional<QString> describe(quint16 port, const QList<Owner> &owners)
{
    // Compares against this process's real uid.
    return describe(port, owners, uint(::getuid()));
}

QCoro::Task<std::optional<QString>> message(const PortOwners &portOwners, QString coreError)
{
    const std::optional<quint16> conflictPort = port(coreError);
    if (!conflictPort)
        co_return std::nullopt;
    const QList<Owner> found = co_await owners(portOwners, *conflictPort);
    // Any owner list, even an empty one, goes to describe, which returns nothing for an empty
    // list.
    co_return describe(*conflictPort, found);
}

} // namespace ListenConflict
