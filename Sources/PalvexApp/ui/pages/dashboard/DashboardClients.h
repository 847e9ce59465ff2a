// The clients tab's rows: the active connections grouped by the host of their source address.
#pragma once

#include "api/ActiveConnection.h"

#include <QList>
#include <QString>

struct DashboardClient {
    QString id; // the source host, or "—" for connections without a source address
    qint64 count = 0;
    quint64 up = 0; // sums that stop at the largest value instead of wrapping
    quint64 down = 0;
    bool operator==(const DashboardClient &) const = default;
};

namespace DashboardClients {

// The source key of a connection: the host of its source address (the port dropped), or "—".
QString sourceKey(const ActiveConnection &connection);
// One row per source key in code-point order ("—" after the addresses), with the number of
// connections and their byte sums.
QList<DashboardClient> aggregate(const QList<ActiveConnection> &connections);
bool before(const DashboardClient &a, const DashboardClient &b);

} // namespace DashboardClients
