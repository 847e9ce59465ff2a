// The live data of a run: traffic totals and rates, statistics, the recent requests and the open
// connections, with the traffic poll and the state of the feeds (window visibility, observers,
// the event task). LiveFeed feeds it from the event stream and the connection snapshots. Core
// owns one; views read it through Core's properties and connect to its groups: traffic
// (totals, rates, statistics) and connections (both lists and their flags). The lists also publish
// what changed, so that a model can insert, remove and update rows instead of resetting.
#pragma once

#include "api/APIClient.h"
#include "api/ActiveConnection.h"
#include "api/Connection.h"
#include "api/Traffic.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreTask.h"
#include "engine/LiveTypes.h"
#include "engine/LogLine.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// What one update of the open connections changed, by connection id: the ids of new rows, of rows
// that went away and of rows whose values changed, each in the order of the list they come from.
struct ConnectionsDelta {
    QList<quint64> added;
    QList<quint64> removed;
    QList<quint64> changed;

    bool isEmpty() const { return added.isEmpty() && removed.isEmpty() && changed.isEmpty(); }
    bool operator==(const ConnectionsDelta &) const = default;

    // The difference from `before` to `after`; ids are unique within each list.
    static ConnectionsDelta between(const QList<ActiveConnection> &before, const QList<ActiveConnection> &after);
};

// What one update of the recent requests changed: rows appended at the end, rows trimmed from the
// front (trimmed first, then appended) and the ids of rows that stayed with new values (an open
// connection's counters), in list order. A replacement of the whole list (cleared, or read anew in
// another order) says so instead.
struct RequestsDelta {
    qsizetype appended = 0;
    qsizetype trimmed = 0;
    bool replaced = false;
    QList<qint64> changed;

    // Only values changed (counters, a late program name): the same rows in the same order.
    bool valuesOnly() const { return !replaced && appended == 0 && trimmed == 0; }
    bool operator==(const RequestsDelta &) const = default;
};

class Clock;

class LiveData : public QObject {
    Q_OBJECT

public:
    using ConnectionRateMap = QHash<quint64, DisplayedRates>;
    using MonotonicTime = std::chrono::steady_clock::time_point;

    // Most recent requests the list keeps.
    static constexpr int maxRequests = 2000;
    // Bounds of the histories: the live chart's points, the statistics' window and points, and
    // the per-policy samples.
    static constexpr int maxRatePoints = 60;
    static constexpr qint64 statsWindowMs = 600'000;
    static constexpr int maxStatsPoints = 600;
    static constexpr int maxPolicySamples = 600;
    static inline const QString statsFailedPrefix = QStringLiteral("统计刷新失败：");

    // `clock` dates the chart points and measures the poll intervals; `runIdentity` reads the
    // identity of the current poll run, which a result must still match to be applied.
    LiveData(ChangeBatcher &batcher, const Clock &clock, std::function<QUuid()> runIdentity, QObject *parent = nullptr);

    // Traffic group.
    const std::optional<Traffic> &traffic() const { return m_traffic; }
    const DisplayedRates &displayedRates() const { return m_displayedRates; }
    const QList<TrafficRatePoint> &rateHistory() const { return m_rateHistory; }
    const std::optional<TrafficStats> &stats() const { return m_stats; }
    bool statsFallback() const { return m_statsFallback; }
    const QList<TrafficRatePoint> &statsHistory() const { return m_statsHistory; }
    const std::optional<QString> &statsError() const { return m_statsError; }
    bool eventsConnected() const { return m_eventsConnected; }

    // Connections group.
    const QList<Connection> &connections() const { return m_connections; }
    const QList<ActiveConnection> &activeConnections() const { return m_activeConnections; }
    const std::optional<QString> &activeConnectionsError() const { return m_activeConnectionsError; }
    bool activeConnectionsLoaded() const { return m_activeConnectionsLoaded; }
    bool connectionsLoaded() const { return m_connectionsLoaded; }
    const ConnectionRateMap &displayedConnectionRates() const { return m_displayedConnectionRates; }

    // The machinery's own state.
    bool windowVisible() const { return m_windowVisible; }
    const QSet<QString> &visibleWindows() const { return m_visibleWindows; }
    const QSet<QString> &activeConnectionObservers() const { return m_activeConnectionObservers; }
    const LiveRateSource &rateSource() const { return m_rateSource; }
    bool usesConnectionAPI() const { return m_usesConnectionAPI; }
    bool requestsDirty() const { return m_requestsDirty; }
    bool eventStreamFollowed() const { return m_eventTask.has_value(); }
    const QList<TrafficStatsSample> &policyRateHistory() const { return m_policyRateHistory; }
    bool trafficPollInFlight() const { return m_trafficPollTask.has_value(); }

    // Operations of the run and of Core.

    // One poll of the traffic counters while the event stream does not feed the rates: the rate
    // is the change of the counters since the previous poll over the monotonic time between them.
    // A failure changes nothing; the next tick tries again.
    QCoro::Task<> sampleTraffic(APIClient api);
    // Applies one rate sample (from a poll or a traffic event): totals, smoothed rates, the chart
    // and the statistics window, and with `statsSample` the per-policy history.
    void recordRates(double up, double down, Traffic traffic, QDateTime at, std::optional<TrafficStatsSample> statsSample);
    // Switches the rate source between the traffic poll and the event stream; every switch makes
    // the samples in flight stale and starts the poll from an empty baseline.
    void switchRateSource(bool eventsFeed);
    // One refresh of the statistics, merged with the live totals and rate history. Returns the
    // reply's nodes when the refresh was applied, for the subscription traffic ledger.
    QCoro::Task<std::optional<QList<TrafficStatsEntry>>> sampleStats(APIClient api, CancelToken cancel = {});
    // The synchronous end of a refresh: publishes the reply (none: the core has no statistics)
    // merged with the live totals; `startedUnder` is the rate source when the request began.
    std::optional<QList<TrafficStatsEntry>> applyStats(std::optional<TrafficStats> reply, const LiveRateSource &startedUnder);

    // Recent connections. A snapshot of the control API: cleared ids hidden, the network upper
    // case, the last maxRequests kept, published only when it differs, as rows trimmed, appended
    // and changed when the rows that stay keep their order.
    void applyRecentSnapshot(QList<Connection> snapshot);
    // The recent list (from the control API) holds a connection that is still open, and the last
    // traffic event saw bytes move under that connection's policy: its counters on screen may be
    // behind.
    bool recentOpenRecordsMoved() const;
    // How those records catch up, if at all, at this traffic event. The control API has no
    // question narrower than either list: the open connections (their counters are the records'
    // counters, followOpenRecords) or the recent list itself (its open records carry live
    // counters), whichever holds fewer records. A read of more than followRecordsPerSecond
    // records comes at most once per (records ÷ followRecordsPerSecond) seconds since any read
    // of either list (a full recent list every 8 s), so ten thousand open connections and one
    // moving cost the core and the application little more than they cost at rest.
    enum class OpenRecordsRead { none, openConnections, recentList };
    static constexpr qsizetype followRecordsPerSecond = 250;
    OpenRecordsRead openRecordsRead() const;
    // The core keeps no recent list: for the rest of the run it is made of the log's connection lines.
    void useLogDerivedRequests(const QList<LogLine> &logs);
    // Empties the recent list; API records stay hidden for the rest of the run.
    void clearConnections();
    // A new token for a refresh of the recent list; a refresh applies only while its token is the newest.
    QUuid beginRecentRefresh();
    bool isCurrentRecentRefresh(const QUuid &token) const { return token == m_connectionsRefreshID; }

    // Active connections. begin starts a refresh and returns its token; while it is in flight,
    // the ids that events and closes change are noted, and the merge lets them win over the
    // snapshot. The per-connection rates are fed at most every connectionRatesInterval.
    static constexpr std::chrono::milliseconds connectionRatesInterval { 750 };
    static inline const QString activeRefreshFailedPrefix = QStringLiteral("活动连接刷新失败：");
    static inline const QString closeConnectionFailed = QStringLiteral("断开连接失败：");
    static inline const QString closeAllConnectionsFailed = QStringLiteral("全部断开失败：");
    QUuid beginActiveRefresh();
    bool isCurrentActiveRefresh(const QUuid &token) const { return token == m_activeRefreshID; }
    void applyActiveSnapshot(const QList<ActiveConnection> &snapshot);
    void failActiveRefresh(const QString &description);
    void endActiveRefresh(const QUuid &token);
    // An event opened or closed a connection; the list stays sorted by (start, id).
    void connectionOpened(ActiveConnection connection);
    void connectionClosed(quint64 id);
    // A view showing the active list comes (true) or goes; views are counted per source, so two
    // views of one source keep it registered until both left. Answers whether `source` is newly
    // registered.
    bool observeActiveConnections(bool on, const QString &source);

    // Event stream. A traffic event applies when it is newer than the last one and the stream is
    // the rate source; answers whether it applied.
    bool applyTrafficEvent(const TrafficEvent &event);
    // The open connections are at rest: the last snapshot was read while the traffic events saw
    // nothing move, no event opened or closed a connection since that read began, and every rate
    // it showed was already zero on screen. As long as the events stay quiet, reading the list
    // again would give the same list: the refresh after a quiet event is skipped.
    bool activeConnectionsAtRest() const { return m_activeAtRest && m_quietTraffic; }
    void markRequestsDirty() { m_requestsDirty = true; }
    // The stream passed over an event too large to read (an open, a close or a log line of a
    // megabyte-long name): both lists are read again at the next traffic event, as after a
    // reconnect, since either may now lack what it told.
    void eventSkipped()
    {
        m_activeAtRest = false;
        m_requestsDirty = true;
    }
    bool takeRequestsDirty() { return std::exchange(m_requestsDirty, false); }
    // The snapshot refresh after a traffic event: one at a time.
    bool eventRefreshRunning() const { return m_eventRefreshTask.has_value(); }
    void setEventRefreshTask(std::optional<TaskHandle> task) { m_eventRefreshTask = std::move(task); }
    const std::optional<TaskHandle> &eventTask() const { return m_eventTask; }
    // The stream dropped: the rates come from the poll again and the recent list is due.
    void fallBackToPolling();

    // The poll loop sleeps through idle ticks until `wake` trips: the first traffic event from
    // `earliest` on trips it, so that the next tick shares that event's wake-up, and so does a
    // window shown or a change of who watches the rates, which the sleep did not foresee. None
    // clears it.
    void setPollRider(std::optional<CancelToken> wake, MonotonicTime earliest = {})
    {
        m_pollRider = std::move(wake);
        m_pollRiderFrom = earliest;
    }
    // Visibility of a window ("main" or "dashboard"); hiding the last one stops the event stream.
    void setWindowVisible(bool visible, const QString &source);
    // Someone shows the live speeds without a window (the tray): while the window is hidden the
    // rates are sampled not only every tenth poll tick but every tick while traffic moves and
    // every fifth while it rests.
    void watchRates(bool on, const QString &source);
    bool ratesWatched() const { return !m_rateWatchers.isEmpty(); }
    // The last samples saw no traffic either way: the tray's speeds may be sampled less often.
    bool ratesAtRest() const;
    // One traffic sample: the totals, the smoothed rates and the chart's new point, published as
    // one change of the traffic group.
    void publishTrafficTick(std::optional<Traffic> traffic, DisplayedRates rates, QList<TrafficRatePoint> history);
    // Appends requests at the end, dropping the oldest past maxRequests.
    void appendRequests(QList<Connection> requests);
    // Replaces the open connections; connectionsUpdated tells which rows changed.
    void publishActiveConnections(QList<ActiveConnection> connections);
    // The event stream ended: the rates come from the traffic poll again.
    void leaveEventStream();
    // Forgets what a run's statistics and rates measured; the totals stay.
    void resetStats();
    // Cancels the stream follower and its snapshot refresh; the rates come from the poll again.
    void stopEventStream();
    // What the end of a run clears: the event stream and the open connections.
    void endRun();
    // A new poll run starts: the connection list is asked from the control API again.
    void beginRun();
    // Whether the control API keeps the connection list; if not, the core's output feeds the
    // recent requests. Each start asks the API again.
    void useConnectionAPI(bool uses) { m_usesConnectionAPI = uses; }
    // The event follower's slot: it takes its cancellation token from the handle set here.
    void setEventTask(std::optional<TaskHandle> task) { m_eventTask = std::move(task); }
    // Cancels the stream follower, its snapshot refresh and the traffic poll (quitting, run ended).
    void cancelTasks();

Q_SIGNALS:
    void trafficChanged();
    void connectionsChanged();
    // For each change of activeConnections, as soon as the list holds it (connectionsChanged may
    // follow later, at the end of a batch).
    void connectionsUpdated(const ConnectionsDelta &delta);
    // The ids of open connections whose shown rates changed, as soon as the rates hold them.
    void connectionRatesUpdated(const QList<quint64> &ids);
    // For each change of connections (the recent requests), likewise.
    void requestsUpdated(const RequestsDelta &delta);

private:
    friend class Core;
    friend struct CoreStateInjector;

    void setTraffic(std::optional<Traffic> value) { m_trafficGroup.assign(m_traffic, std::move(value)); }
    void setDisplayedRates(DisplayedRates value) { m_trafficGroup.assign(m_displayedRates, std::move(value)); }
    void setRateHistory(QList<TrafficRatePoint> value) { m_trafficGroup.assign(m_rateHistory, std::move(value)); }
    void setStats(std::optional<TrafficStats> value) { m_trafficGroup.assign(m_stats, std::move(value)); }
    void setStatsFallback(bool value) { m_trafficGroup.assign(m_statsFallback, value); }
    void setStatsHistory(QList<TrafficRatePoint> value) { m_trafficGroup.assign(m_statsHistory, std::move(value)); }
    void setStatsError(std::optional<QString> value) { m_trafficGroup.assign(m_statsError, std::move(value)); }
    void setEventsConnected(bool value) { m_trafficGroup.assign(m_eventsConnected, value); }
    void setConnections(QList<Connection> value);
    // Ends the poll loop's sleep now.
    void wakePoll();
    void setActiveConnectionsError(std::optional<QString> value)
    {
        m_connectionsGroup.assign(m_activeConnectionsError, std::move(value));
    }
    void setActiveConnectionsLoaded(bool value) { m_connectionsGroup.assign(m_activeConnectionsLoaded, value); }
    void setConnectionsLoaded(bool value) { m_connectionsGroup.assign(m_connectionsLoaded, value); }
    void setDisplayedConnectionRates(ConnectionRateMap value);
    void addActiveConnectionObserver(const QString &source) { observeActiveConnections(true, source); }
    // Copies the counters of the open connections onto their recent records, told as changed rows.
    void followOpenRecords();

    const Clock &m_clock;
    std::function<QUuid()> m_runIdentity;
    ChangeGroup m_trafficGroup;
    ChangeGroup m_connectionsGroup;

    // Traffic group.
    std::optional<Traffic> m_traffic;
    DisplayedRates m_displayedRates;
    QList<TrafficRatePoint> m_rateHistory;
    std::optional<TrafficStats> m_stats;
    bool m_statsFallback = false;
    QList<TrafficRatePoint> m_statsHistory;
    std::optional<QString> m_statsError;
    bool m_eventsConnected = false;

    // Connections group.
    QList<Connection> m_connections;
    QList<ActiveConnection> m_activeConnections;
    std::optional<QString> m_activeConnectionsError;
    bool m_activeConnectionsLoaded = false;
    bool m_connectionsLoaded = false;
    ConnectionRateMap m_displayedConnectionRates;

    // Windows and the feeds.
    QSet<QString> m_visibleWindows { QStringLiteral("main") };
    bool m_windowVisible = true;
    QSet<QString> m_activeConnectionObservers;
    QSet<QString> m_rateWatchers;
    QHash<QString, int> m_observerViews; // views registered per source
    std::optional<TaskHandle> m_eventTask;
    std::optional<TaskHandle> m_eventRefreshTask;
    LiveRateSource m_rateSource;
    std::optional<TaskHandle> m_trafficPollTask; // yields a Traffic or fails
    std::optional<std::pair<Traffic, MonotonicTime>> m_pollBaseline;
    std::optional<quint64> m_lastEventTimeMs;
    std::optional<CancelToken> m_pollRider;
    MonotonicTime m_pollRiderFrom;
    QList<TrafficStatsSample> m_policyRateHistory;
    std::optional<MonotonicTime> m_connectionRatesSampleAt;
    QSet<quint64> m_activeSnapshotChanges;
    bool m_activeRefreshInFlight = false;
    // When either list was last asked for: the open records' counters are that fresh.
    std::optional<MonotonicTime> m_listsReadAt;
    // The last traffic event's counters, and whether it moved nothing since the one before.
    std::optional<Traffic> m_lastEventTraffic;
    bool m_quietTraffic = false;
    // The policies the last traffic event saw move; with none listed, any policy may have moved.
    QSet<QString> m_movingPolicies;
    bool m_policiesListed = false;
    // Whether the refresh in flight began while the events were quiet, and whether the last
    // snapshot left the list at rest (see activeConnectionsAtRest).
    bool m_activeRefreshQuiet = false;
    bool m_activeAtRest = false;
    QUuid m_activeRefreshID = QUuid::createUuid();
    QUuid m_connectionsRefreshID = QUuid::createUuid();
    bool m_usesConnectionAPI = true;
    QSet<qint64> m_clearedConnectionIDs;
    bool m_requestsDirty = true;
};

Q_DECLARE_METATYPE(ConnectionsDelta)
Q_DECLARE_METATYPE(RequestsDelta)
