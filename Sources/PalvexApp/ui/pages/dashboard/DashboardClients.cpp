/*
 * Groups active connections into one row per source host, with the number of connections and the
 * upload and download sums. Sums that would overflow stop at the largest quint64 value. The rows
 * are sorted by ScalarOrder on the host key.
 */
#include "DashboardClients.h"

#include "DashboardHost.h"
#include "DashboardTexts.h"

#include "Platform/ScalarOrder.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace {

// For a = max − 10 and b = 20, room is 10; b exceeds it, so the result is max instead of a wrapped
// small number.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    const quint64 room = std::numeric_limits<quint64>::max() - a;
    return b > room ? std::numeric_limits<quint64>::max() : a + b;
}

} // namespace

namespace DashboardClients {

// A missing or empty source address falls into the single noSource group.
QString sourceKey(const ActiveConnection &connection)
{
    if (!connection.src || connection.src->isEmpty())
        return DashboardTexts::noSource;
    return DashboardHost::of(*connection.src);
}

// rowOf maps each key to its index in clients, so one pass appends a row when a key first appears
// and adds to that row every later time.
QList<DashboardClient> aggregate(const QList<ActiveConnection> &connections)
{
    QList<DashboardClient> clients;
    QHash<QString, qsizetype> rowOf;
    for (const ActiveConnection &connection : connections) {
        const QString key = sourceKey(connection);
        auto found = rowOf.constFind(key);
        if (found == rowOf.cend()) {
            found = rowOf.insert(key, clients.size());
            clients.append(DashboardClient { key });
        }
        DashboardClient &client = clients[*found];
        ++client.count;
        client.up = saturatingAdd(client.up, connection.up);
        client.down = saturatingAdd(client.down, connection.down);
    }
    std::sort(clients.begin(), clients.end(), before);
    return clients;
}

bool before(const DashboardClient &a, const DashboardClient &b)
{
    return ScalarOrder::less(a.id, b.id);
}

} // namespace DashboardClients
