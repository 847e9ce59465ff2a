// The connection lists of the live data: the recent requests and the open connections, their
// snapshots, the changes events make between snapshots, and the per-connection rates.
#include "engine/LiveData.h"

#include "Platform/Clock.h"
#include "engine/CoreRun.h"

#include <algorithm>

namespace {

// The order of the open connections: start time, then id, both unsigned.
bool startsBefore(const ActiveConnection &a, const ActiveConnection &b)
{
    return a.startMs != b.startMs ? a.startMs < b.startMs : a.id < b.id;
}

// Whether a snapshot is already a list in that order with each id once, as the core sends it.
bool inStartOrder(const QList<ActiveConnection> &snapshot)
{
    for (qsizetype i = 1; i < snapshot.size(); ++i)
        if (!startsBefore(snapshot.at(i - 1), snapshot.at(i)))
            return false;
    QSet<quint64> ids;
    ids.reserve(snapshot.size());
    for (const ActiveConnection &connection : snapshot)
        ids.insert(connection.id);
    return ids.size() == snapshot.size();
}

// The change from `before` to `after` as rows trimmed from the front, rows appended and rows that
// stayed with other values; none when the rows that stay are not in the same order.
std::optional<RequestsDelta> recentDelta(const QList<Connection> &before, const QList<Connection> &after)
{
    if (before.isEmpty() || after.isEmpty())
        return std::nullopt;
    // The first row kept is where the new list begins; the rows before it were trimmed.
    qsizetype trimmed = 0;
    while (trimmed < before.size() && before.at(trimmed).id != after.first().id)
        ++trimmed;
    if (trimmed == before.size())
        return std::nullopt;
    const qsizetype stayed = before.size() - trimmed;
    if (stayed > after.size())
        return std::nullopt;
    RequestsDelta delta;
    delta.trimmed = trimmed;
    delta.appended = after.size() - stayed;
    for (qsizetype i = 0; i < stayed; ++i) {
        const Connection &was = before.at(trimmed + i);
        const Connection &is = after.at(i);
        if (was.id != is.id)
            return std::nullopt;
        if (!(was == is))
            delta.changed.append(is.id);
    }
    return delta;
}

} // namespace

void LiveData::applyRecentSnapshot(QList<Connection> snapshot)
{
    const ChangeBatch batch(*m_connectionsGroup.batcher());
    QList<Connection> kept;
    kept.reserve(snapshot.size());
    for (Connection &connection : snapshot) {
        if (m_clearedConnectionIDs.contains(connection.id))
            continue;
        connection.network = connection.network.toUpper();
        kept.append(std::move(connection));
    }
    if (kept.size() > maxRequests)
        kept.remove(0, kept.size() - maxRequests);
    if (std::optional<RequestsDelta> delta = recentDelta(m_connections, kept)) {
        if (delta->appended > 0 || delta->trimmed > 0 || !delta->changed.isEmpty()) {
            m_connections = std::move(kept);
            m_connectionsGroup.mark();
            Q_EMIT requestsUpdated(*delta);
        }
    } else {
        setConnections(std::move(kept));
    }
    setConnectionsLoaded(true);
}

bool LiveData::recentOpenRecordsMoved() const
{
    if (m_quietTraffic || !m_usesConnectionAPI || m_connections.isEmpty())
        return false;
    // Ids grow with time and the recent list holds the newest: an open connection at or after its
    // first record is in it (or due anyway, as a newly opened one marks the list dirty). An idle
    // one counts only when bytes moved under its policy.
    const qint64 first = m_connections.first().id;
    return std::any_of(m_activeConnections.cbegin(), m_activeConnections.cend(), [this, first](const ActiveConnection &c) {
        return c.id <= quint64(INT64_MAX) && qint64(c.id) >= first
            && (!m_policiesListed || m_movingPolicies.contains(c.policy));
    });
}

LiveData::OpenRecordsRead LiveData::openRecordsRead() const
{
    if (!recentOpenRecordsMoved())
        return OpenRecordsRead::none;
    const qsizetype open = m_activeConnections.size();
    // The core's recent list holds the records cleared here too.
    const qsizetype recent = std::min<qsizetype>(maxRequests, m_connections.size() + m_clearedConnectionIDs.size());
    const bool openIsSmaller = open <= recent;
    const qsizetype records = openIsSmaller ? open : recent;
    if (records > followRecordsPerSecond && m_listsReadAt) {
        const auto interval = std::chrono::milliseconds(records * 1000 / followRecordsPerSecond);
        if (m_clock.monotonicNow() - *m_listsReadAt < interval)
            return OpenRecordsRead::none;
    }
    return openIsSmaller ? OpenRecordsRead::openConnections : OpenRecordsRead::recentList;
}

void LiveData::followOpenRecords()
{
    if (!m_usesConnectionAPI || m_connections.isEmpty() || m_activeConnections.isEmpty())
        return;
    const qint64 first = m_connections.first().id;
    QHash<qint64, const ActiveConnection *> open;
    for (const ActiveConnection &c : std::as_const(m_activeConnections))
        if (c.id <= quint64(INT64_MAX) && qint64(c.id) >= first)
            open.insert(qint64(c.id), &c);
    if (open.isEmpty())
        return;
    // One walk over at most maxRequests ids; a record is written only when its counters differ.
    QList<qint64> changed;
    for (qsizetype i = m_connections.size() - 1; i >= 0 && !open.isEmpty(); --i) {
        const qint64 id = m_connections.at(i).id;
        const auto found = open.constFind(id);
        if (found == open.cend())
            continue;
        const ActiveConnection &c = **found;
        open.erase(found);
        const Connection &record = m_connections.at(i);
        if (record.up == c.up && record.down == c.down)
            continue;
        Connection &edited = m_connections[i];
        edited.up = c.up;
        edited.down = c.down;
        changed.append(id);
    }
    if (changed.isEmpty())
        return;
    std::reverse(changed.begin(), changed.end()); // walked newest first; reported oldest first
    m_connectionsGroup.mark();
    Q_EMIT requestsUpdated(RequestsDelta { 0, 0, false, std::move(changed) });
}

void LiveData::useLogDerivedRequests(const QList<LogLine> &logs)
{
    const ChangeBatch batch(*m_connectionsGroup.batcher());
    m_usesConnectionAPI = false;
    QList<Connection> derived;
    for (const LogLine &line : logs)
        if (std::optional<Connection> connection = CoreRun::connection(line))
            derived.append(std::move(*connection));
    if (derived.size() > maxRequests)
        derived.remove(0, derived.size() - maxRequests);
    // Published even when equal: the list's source changed.
    m_connections = std::move(derived);
    m_connectionsGroup.mark();
    Q_EMIT requestsUpdated(RequestsDelta { 0, 0, true, {} });
    setConnectionsLoaded(true);
}

void LiveData::clearConnections()
{
    const ChangeBatch batch(*m_connectionsGroup.batcher());
    if (m_usesConnectionAPI)
        for (const Connection &connection : std::as_const(m_connections))
            m_clearedConnectionIDs.insert(connection.id);
    setConnections({});
    setConnectionsLoaded(true);
}

QUuid LiveData::beginRecentRefresh()
{
    m_listsReadAt = m_clock.monotonicNow();
    return m_connectionsRefreshID = QUuid::createUuid();
}

QUuid LiveData::beginActiveRefresh()
{
    m_listsReadAt = m_clock.monotonicNow();
    m_activeRefreshID = QUuid::createUuid();
    m_activeSnapshotChanges.clear();
    m_activeRefreshInFlight = true;
    m_activeRefreshQuiet = m_quietTraffic;
    return m_activeRefreshID;
}

void LiveData::applyActiveSnapshot(const QList<ActiveConnection> &snapshot)
{
    const ChangeBatch batch(*m_connectionsGroup.batcher());
    // With no event during the read, a snapshot in order is the list itself: shared, not copied
    // row by row into a table and sorted again.
    if (m_activeSnapshotChanges.isEmpty() && inStartOrder(snapshot))
        publishActiveConnections(snapshot);
    else
        publishActiveConnections(ActiveConnection::reconcile(snapshot, m_activeConnections, m_activeSnapshotChanges));
    setActiveConnectionsLoaded(true);
    followOpenRecords();

    const bool unchangedDuringRead = m_activeSnapshotChanges.isEmpty();
    bool ratesSettled = false;
    const MonotonicTime now = m_clock.monotonicNow();
    if (!m_connectionRatesSampleAt || now - *m_connectionRatesSampleAt >= connectionRatesInterval) {
        // Fed in place; only the rows whose shown rates changed are told.
        QList<quint64> changed;
        m_displayedConnectionRates.reserve(m_activeConnections.size());
        for (const ActiveConnection &connection : std::as_const(m_activeConnections))
            if (m_displayedConnectionRates[connection.id].update(double(connection.rateUp), double(connection.rateDown)))
                changed.append(connection.id);
        m_connectionRatesSampleAt = now;
        ratesSettled = changed.isEmpty() && std::all_of(m_activeConnections.cbegin(), m_activeConnections.cend(),
                                                [](const ActiveConnection &c) { return c.rateUp == 0 && c.rateDown == 0; });
        if (!changed.isEmpty()) {
            m_connectionsGroup.mark();
            Q_EMIT connectionRatesUpdated(changed);
        }
    }
    m_activeAtRest = m_activeRefreshQuiet && unchangedDuringRead && ratesSettled;
    setActiveConnectionsError(std::nullopt);
}

void LiveData::failActiveRefresh(const QString &description)
{
    m_activeAtRest = false;
    setActiveConnectionsError(activeRefreshFailedPrefix + description);
}

void LiveData::endActiveRefresh(const QUuid &token)
{
    if (token != m_activeRefreshID)
        return;
    m_activeRefreshInFlight = false;
    m_activeSnapshotChanges.clear();
}

void LiveData::connectionOpened(ActiveConnection connection)
{
    if (m_activeRefreshInFlight)
        m_activeSnapshotChanges.insert(connection.id);
    m_activeAtRest = false;
    m_requestsDirty = true;
    // One event changes one row: the list is edited in place and the change is told by id, with
    // no copy and no comparison of the whole list.
    const quint64 id = connection.id;
    const auto existing = std::find_if(m_activeConnections.cbegin(), m_activeConnections.cend(),
        [id](const ActiveConnection &c) { return c.id == id; });
    std::optional<qsizetype> oldIndex;
    if (existing != m_activeConnections.cend()) {
        if (*existing == connection)
            return;
        oldIndex = existing - m_activeConnections.cbegin();
        m_activeConnections.removeAt(*oldIndex);
    }
    // After the equal keys, as a stable sort would place an appended entry.
    const auto at = std::upper_bound(m_activeConnections.begin(), m_activeConnections.end(), connection, startsBefore);
    const qsizetype newIndex = at - m_activeConnections.begin();
    m_activeConnections.insert(newIndex, std::move(connection));
    ConnectionsDelta delta;
    if (!oldIndex)
        delta.added = { id };
    else if (*oldIndex == newIndex)
        delta.changed = { id };
    else {
        // The row moves: a model removes it and inserts it at its new place.
        delta.removed = { id };
        delta.added = { id };
    }
    m_connectionsGroup.mark();
    Q_EMIT connectionsUpdated(delta);
}

void LiveData::connectionClosed(quint64 id)
{
    const ChangeBatch batch(*m_connectionsGroup.batcher());
    if (m_activeRefreshInFlight)
        m_activeSnapshotChanges.insert(id);
    m_activeAtRest = false;
    m_requestsDirty = true;
    const auto existing = std::find_if(m_activeConnections.cbegin(), m_activeConnections.cend(),
        [id](const ActiveConnection &c) { return c.id == id; });
    if (existing != m_activeConnections.cend()) {
        m_activeConnections.removeAt(existing - m_activeConnections.cbegin());
        m_connectionsGroup.mark();
        Q_EMIT connectionsUpdated(ConnectionsDelta { {}, { id }, {} });
    }
    if (m_displayedConnectionRates.contains(id)) {
        // Edited in place for the same reason; the group is announced once at the batch's end.
        m_displayedConnectionRates.remove(id);
        m_connectionsGroup.mark();
    }
}

bool LiveData::observeActiveConnections(bool on, const QString &source)
{
    if (on) {
        const bool added = ++m_observerViews[source] == 1;
        m_activeConnectionObservers.insert(source);
        return added;
    }
    const auto found = m_observerViews.find(source);
    if (found == m_observerViews.end())
        return false;
    if (--*found <= 0) {
        m_observerViews.erase(found);
        m_activeConnectionObservers.remove(source);
    }
    return false;
}

bool LiveData::applyTrafficEvent(const TrafficEvent &event)
{
    if (!m_rateSource.connected)
        return false;
    if (m_lastEventTimeMs && *m_lastEventTimeMs >= event.timeMs)
        return false;
    m_lastEventTimeMs = event.timeMs;
    const Traffic counters { event.totalUp, event.totalDown, event.active };
    m_quietTraffic = event.up == 0 && event.down == 0 && m_lastEventTraffic == counters;
    m_lastEventTraffic = counters;
    m_movingPolicies.clear();
    for (const PolicyRate &policy : event.policies)
        if (policy.up != 0 || policy.down != 0)
            m_movingPolicies.insert(policy.policy);
    m_policiesListed = !event.policies.isEmpty();
    if (!m_quietTraffic) {
        // Something moved: the list shown and a read in flight may both be behind.
        m_activeAtRest = false;
        m_activeRefreshQuiet = false;
    }
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::min<quint64>(event.timeMs, quint64(INT64_MAX))), Qt::UTC);
    recordRates(double(event.up), double(event.down), counters, at,
        TrafficStatsSample { event.timeMs, event.up, event.down, event.policies });
    if (m_pollRider && m_clock.monotonicNow() >= m_pollRiderFrom)
        std::exchange(m_pollRider, std::nullopt)->cancel();
    return true;
}

void LiveData::fallBackToPolling()
{
    leaveEventStream();
    if (m_eventRefreshTask)
        m_eventRefreshTask->cancel();
    m_eventRefreshTask.reset();
    m_requestsDirty = true;
}
