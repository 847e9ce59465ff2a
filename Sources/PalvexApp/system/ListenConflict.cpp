#include "system/ListenConflict.h"

#include "system/SystemProxy.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace ListenConflict {

QCoro::Task<QList<Owner>> owners(const PortOwners &portOwners, quint16 port)
{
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

std::optional<QString> describe(quint16 port, const QList<Owner> &owners)
{
    if (owners.isEmpty())
        return std::nullopt;
    QStringList lines;
    for (const Owner &owner : owners)
        lines.append(u"端口 "_s + QString::number(port) + u" 已被 "_s + owner.process + u'('
            + QString::number(owner.pid) + u") 占用"_s);
    return lines.join(u'\n');
}

QCoro::Task<std::optional<QString>> message(const PortOwners &portOwners, QString coreError)
{
    const std::optional<quint16> conflictPort = port(coreError);
    if (!conflictPort)
        co_return std::nullopt;
    const QList<Owner> found = co_await owners(portOwners, *conflictPort);
    co_return describe(*conflictPort, found);
}

} // namespace ListenConflict
