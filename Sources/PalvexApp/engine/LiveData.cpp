#include "engine/LiveData.h"

#include "Platform/ReleaseOnWorker.h"

#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Core's order of the open connections: start time, then id.
bool startsBefore(const ActiveConnection &a, const ActiveConnection &b)
{
    return a.startMs != b.startMs ? a.startMs < b.startMs : a.id < b.id;
}

// The difference of two lists both in Core's order, in one walk along both; none when either is
// in another order or a connection's start moved (it would meet itself as gone and new).
std::optional<ConnectionsDelta> walkInOrder(const QList<ActiveConnection> &before, const QList<ActiveConnection> &after)
{
    ConnectionsDelta delta;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < before.size() || j < after.size()) {
        if (i > 0 && i < before.size() && !startsBefore(before.at(i - 1), before.at(i)))
            return std::nullopt;
        if (j > 0 && j < after.size() && !startsBefore(after.at(j - 1), after.at(j)))
            return std::nullopt;
        if (i < before.size() && j < after.size() && before.at(i).id == after.at(j).id) {
            if (before.at(i).startMs != after.at(j).startMs)
                return std::nullopt;
            if (!(before.at(i) == after.at(j)))
                delta.changed.append(after.at(j).id);
            ++i, ++j;
        } else if (j == after.size() || (i < before.size() && startsBefore(before.at(i), after.at(j)))) {
            delta.removed.append(before.at(i++).id);
        } else {
            delta.added.append(after.at(j++).id);
        }
    }
    if (!delta.removed.isEmpty() && !delta.added.isEmpty()) {
        const QSet<quint64> removed(delta.removed.cbegin(), delta.removed.cend());
        for (const quint64 id : std::as_const(delta.added))
            if (removed.contains(id))
                return std::nullopt;
    }
    return delta;
}

} // namespace

ConnectionsDelta ConnectionsDelta::between(const QList<ActiveConnection> &before, const QList<ActiveConnection> &after)
{
    // Core keeps its list in start order: two such lists meet without a table of every id.
    if (std::optional<ConnectionsDelta> walked = walkInOrder(before, after))
        return *std::move(walked);
    ConnectionsDelta delta;
    QHash<quint64, const ActiveConnection *> earlier;
    earlier.reserve(before.size());
    for (const ActiveConnection &connection : before)
        earlier.insert(connection.id, &connection);
    for (const ActiveConnection &connection : after) {
        const auto found = earlier.constFind(connection.id);
        if (found == earlier.cend()) {
            delta.added.append(connection.id);
            continue;
        }
        if (!(**found == connection))
            delta.changed.append(connection.id);
        earlier.erase(found);
    }
    // What is left went away; reported in the order of the earlier list.
    if (!earlier.isEmpty())
        for (const ActiveConnection &connection : before)
            if (earlier.contains(connection.id))
                delta.removed.append(connection.id);
    return delta;
}

LiveData::LiveData(ChangeBatcher &batcher, const Clock &clock, std::function<QUuid()> runIdentity, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_runIdentity(std::move(runIdentity))
    , m_trafficGroup(batcher, [this] { Q_EMIT trafficChanged(); })
    , m_connectionsGroup(batcher, [this] { Q_EMIT connectionsChanged(); })
{
}

void LiveData::setWindowVisible(bool visible, const QString &source)
{
    if (visible)
        m_visibleWindows.insert(source);
    else
        m_visibleWindows.remove(source);
    const bool anyVisible = !m_visibleWindows.isEmpty();
    if (anyVisible == m_windowVisible)
        return;
    m_windowVisible = anyVisible;
    if (anyVisible) {
        wakePoll(); // the next poll tick starts the stream, at once rather than after a hidden sleep
        return;
    }

    // The last window went away: nobody watches the stream; the poll loop restarts it later.
    for (std::optional<TaskHandle> *task : { &m_eventTask, &m_eventRefreshTask }) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    // The poll clears its own slot when it sees the cancellation.
    if (m_trafficPollTask)
        m_trafficPollTask->cancel();
    leaveEventStream();
}

void LiveData::watchRates(bool on, const QString &source)
{
    const bool watched = ratesWatched();
    if (on)
        m_rateWatchers.insert(source);
    else
        m_rateWatchers.remove(source);
    if (watched != ratesWatched())
        wakePoll();
}

bool LiveData::ratesAtRest() const
{
    // Three samples in a row: a pause within a transfer is not taken for rest.
    constexpr qsizetype samples = 3;
    return m_rateHistory.size() >= samples
        && std::all_of(m_rateHistory.cend() - samples, m_rateHistory.cend(),
            [](const TrafficRatePoint &point) { return point.up == 0 && point.down == 0; });
}

void LiveData::wakePoll()
{
    if (m_pollRider)
        std::exchange(m_pollRider, std::nullopt)->cancel();
}

void LiveData::publishTrafficTick(std::optional<Traffic> traffic, DisplayedRates rates, QList<TrafficRatePoint> history)
{
    const ChangeBatch batch(*m_trafficGroup.batcher());
    setTraffic(std::move(traffic));
    setDisplayedRates(std::move(rates));
    setRateHistory(std::move(history));
}

void LiveData::setConnections(QList<Connection> value)
{
    if (m_connectionsGroup.assign(m_connections, std::move(value)))
        Q_EMIT requestsUpdated(RequestsDelta { 0, 0, true, {} });
}

void LiveData::appendRequests(QList<Connection> requests)
{
    if (requests.isEmpty())
        return;
    RequestsDelta delta;
    delta.appended = requests.size();
    m_connections.append(std::move(requests));
    if (m_connections.size() > maxRequests) {
        delta.trimmed = m_connections.size() - maxRequests;
        m_connections.remove(0, delta.trimmed);
    }
    m_connectionsGroup.mark();
    Q_EMIT requestsUpdated(delta);
}

void LiveData::publishActiveConnections(QList<ActiveConnection> connections)
{
    ConnectionsDelta delta = ConnectionsDelta::between(m_activeConnections, connections);
    if (delta.isEmpty()) {
        // Same rows with the same values, already compared once: only the order may differ.
        const bool sameOrder = std::equal(m_activeConnections.cbegin(), m_activeConnections.cend(),
            connections.cbegin(), connections.cend(),
            [](const ActiveConnection &a, const ActiveConnection &b) { return a.id == b.id; });
        if (!sameOrder) {
            std::swap(m_activeConnections, connections);
            m_connectionsGroup.mark();
        }
        releaseOnWorker(std::move(connections));
        return;
    }
    QList<ActiveConnection> before = std::exchange(m_activeConnections, std::move(connections));
    // The rates of a row that went away go with it.
    for (const quint64 id : std::as_const(delta.removed))
        m_displayedConnectionRates.remove(id);
    m_connectionsGroup.mark();
    Q_EMIT connectionsUpdated(delta);
    releaseOnWorker(std::move(before));
}

void LiveData::setDisplayedConnectionRates(ConnectionRateMap value)
{
    if (value == m_displayedConnectionRates)
        return;
    QList<quint64> ids = value.keys();
    for (auto it = m_displayedConnectionRates.cbegin(); it != m_displayedConnectionRates.cend(); ++it)
        if (!value.contains(it.key()))
            ids.append(it.key());
    m_displayedConnectionRates = std::move(value);
    m_connectionsGroup.mark();
    Q_EMIT connectionRatesUpdated(ids);
}

void LiveData::leaveEventStream()
{
    if (!m_rateSource.connected)
        return;
    m_rateSource.connected = false;
    ++m_rateSource.revision;
    // Without the events nothing tells that the list stays as it was.
    m_lastEventTraffic.reset();
    m_quietTraffic = false;
    m_activeAtRest = false;
    setEventsConnected(false);
    m_pollBaseline.reset();
}

void LiveData::resetStats()
{
    const ChangeBatch batch(*m_trafficGroup.batcher());
    leaveEventStream();
    setStats(std::nullopt);
    setStatsFallback(false);
    setStatsHistory({});
    setStatsError(std::nullopt);
    if (m_trafficPollTask)
        m_trafficPollTask->cancel();
    m_trafficPollTask.reset();
    m_pollBaseline.reset();
    m_lastEventTimeMs.reset();
    m_lastEventTraffic.reset();
    m_quietTraffic = false;
    m_activeAtRest = false;
    m_policyRateHistory.clear();
    setDisplayedRates({});
    setDisplayedConnectionRates({});
    m_connectionRatesSampleAt.reset();
    setActiveConnectionsLoaded(false);
    setConnectionsLoaded(false);
}

void LiveData::stopEventStream()
{
    for (std::optional<TaskHandle> *task : { &m_eventTask, &m_eventRefreshTask }) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    leaveEventStream();
}

void LiveData::endRun()
{
    const ChangeBatch batch(*m_trafficGroup.batcher());
    stopEventStream();
    publishActiveConnections({});
    setActiveConnectionsError(std::nullopt);
}

void LiveData::beginRun()
{
    m_usesConnectionAPI = true;
    m_clearedConnectionIDs.clear();
}

void LiveData::cancelTasks()
{
    for (std::optional<TaskHandle> *task : { &m_trafficPollTask, &m_eventTask, &m_eventRefreshTask })
        if (*task)
            (*task)->cancel();
}
