/*
 * Keeps LiveData fed from the core's control API. It follows the server-sent event stream and
 * turns traffic, open, close and log frames into LiveData updates, and it reads the recent and
 * active connection snapshots when the events say either may have changed. followEvents loops
 * while the run, its monitoring id and a visible window last, and between reconnects it falls back
 * to polling and backs off. After every await, each coroutine checks a QPointer to itself, the
 * run's monitoring id and, for snapshots, a refresh token, so a result for an ended run, a deleted
 * feed or a superseded refresh is dropped. The commands and the DNS and route reads go through the
 * current control API client.
 */
#include "engine/LiveFeed.h"

#include "Platform/Clock.h"
#include "Platform/Sleep.h"
#include "api/APIError.h"
#include "api/APISession.h"
#include "api/LogEvent.h"
#include "api/TransportError.h"
#include "api/WireDecoding.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreRun.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreServices.h"
#include "engine/LiveData.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/json/monotonic_resource.hpp>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Decodes a frame's text data, taken as UTF-8 bytes, into the wire type T.
template<class T> T decodePayload(const SSEFrame &frame)
{
    return Wire::decode<T>(frame.data.toUtf8());
}

using DecodedSnapshot = std::pair<QList<ActiveConnection>, std::exception_ptr>;

// A snapshot of ten thousand connections is megabytes of JSON: it is parsed on a worker thread,
// into one arena freed at once.
DecodedSnapshot decodeActiveSnapshot(const QByteArray &body)
{
    // The failure comes back as an exception_ptr beside an empty list, not as a throw out of the
    // worker; refreshActiveConnections rethrows it on its own side.
    try {
        // The decoded QList owns its rows, so it outlives the arena, which is released whole when
        // the function returns.
        boost::json::monotonic_resource arena;
        const boost::json::value value = Wire::parse(body, &arena);
        return { Wire::decodeValue<QList<ActiveConnection>>(value), nullptr };
    } catch (...) {
        return { {}, std::current_exception() };
    }
}

} // namespace

// The feed only keeps references, so every object passed here must outlive it.
LiveFeed::LiveFeed(ChangeBatcher &batcher, LiveData &live, CoreRun &run, const ControlAPISource &api,
    StatsLedger &ledger, const CoreServices &services, QObject *parent)
    : QObject(parent)
    , m_batcher(batcher)
    , m_live(live)
    , m_run(run)
    , m_api(api)
    , m_ledger(ledger)
    , m_services(services)
{
}

bool LiveFeed::running() const
{
    // True only in the running state; starting or stopping cores get no snapshot reads or
    // commands.
    return m_run.state().kind() == CoreState::Kind::running;
}

bool LiveFeed::followsStream(const QUuid &run) const
{
    // All three must hold: a new run, a stopped core or the last window hidden each ends the
    // follower and makes its callbacks throw Cancelled.
    return m_run.monitoringID() == run && running() && m_live.windowVisible();
}

// MARK: - Event stream

QCoro::Task<> LiveFeed::followEvents(APIClient api)
{
    // The handle is set with setEventTask before this coroutine starts; without one there is
    // nothing to follow.
    const std::optional<TaskHandle> handle = m_live.eventTask();
    if (!handle)
        co_return;
    QPointer<LiveFeed> self(this);
    // The token is copied, so cancelling that handle still ends this loop after the slot has been
    // reset.
    const CancelToken token = handle->token;
    // The run id captured here is compared on every pass; a new run gets a new id and this loop
    // returns.
    const QUuid run = m_run.monitoringID();
    // The stream has a session of its own, so it never holds one of the polls' connections.
    std::optional<APIClient> stream = APIClient::make(api.port(), api.host(), APISession::events());
    if (!stream)
        co_return;
    // The stream client takes the same token directory and timeouts as the polls' client.
    stream->tokenDirectory = api.tokenDirectory;
    stream->timeouts = api.timeouts;
    // The backoff state lives across reconnects and is told each time how long the last stream
    // stayed open.
    CoreDurations::EventBackoff backoff = m_services.durations.eventBackoff();

    for (;;) {
        if (!self || token.isCancelled() || !followsStream(run))
            co_return;
        const auto started = m_services.clock->monotonicNow();
        // The stream may outlive the feed (its reply ends on the event loop): the callbacks check.
        // Built as locals first: GCC 12 mishandles temporaries inside a co_await expression.
        std::function<QCoro::Task<>()> opened = [self, run, api, token]() {
            // Throwing Cancelled from a callback ends stream->events, and the catch below takes it
            // like any other end.
            if (!self)
                throw Cancelled {};
            return self->eventStreamOpened(run, api, token);
        };
        std::function<QCoro::Task<>(SSEFrame)> receive = [self, run, api, token](SSEFrame frame) {
            if (!self)
                throw Cancelled {};
            return self->eventArrived(run, std::move(frame), api, token);
        };
        // Set before the stream opens: log lines read from the output meanwhile also arrive as
        // stream echoes, which receiveEvent drops through takeStreamEcho.
        m_run.expectStreamEcho();
        try {
            QCoro::Task<> following = stream->events(std::move(opened), std::move(receive), token);
            co_await following;
        } catch (...) {
            // Every end of the stream leads to the same fallback.
        }
        // A cancelled follower or a changed run leaves LiveData alone: fallBackToPolling runs only
        // for the stream's own run.
        if (!self || token.isCancelled() || m_run.monitoringID() != run)
            co_return;
        {
            const ChangeBatch batch(m_batcher);
            // What a root core logged while the stream was open came through the stream.
            if (m_run.rootPID() && m_live.eventsConnected())
                m_run.skipRootLogToEnd();
            m_live.fallBackToPolling();
        }
        // How long the stream lived, from just before it was opened until it ended, goes into the
        // backoff's next wait.
        const auto lived = m_services.clock->monotonicNow() - started;
        QCoro::Task<> waiting = sleepUnlessCancelled(backoff.next(lived), token);
        co_await waiting;
        // The wait may end through cancellation, so the same checks run again before the next
        // connection.
        if (!self || token.isCancelled())
            co_return;
    }
}

QCoro::Task<> LiveFeed::eventStreamOpened(QUuid run, APIClient api, CancelToken token)
{
    // Thrown inside the stream's open callback, this aborts the connection before any state
    // changes.
    if (token.isCancelled() || !followsStream(run))
        throw Cancelled {};
    QPointer<LiveFeed> self(this);
    {
        // The switch publishes in its own batch, closed before the reads below await.
        const ChangeBatch batch(m_batcher);
        m_live.switchRateSource(true);
    }
    // The recent list is read first, then the open connections; self is checked between them
    // because the feed may be deleted during the first read.
    QCoro::Task<> recent = refreshConnections(api);
    co_await recent;
    if (!self)
        throw Cancelled {};
    QCoro::Task<> active = refreshActiveConnections(api);
    co_await active;
}

QCoro::Task<> LiveFeed::eventArrived(QUuid run, SSEFrame frame, APIClient api, CancelToken token)
{
    if (token.isCancelled() || !followsStream(run))
        throw Cancelled {};
    QCoro::Task<> handling = receiveEvent(std::move(frame), std::move(api));
    co_await handling;
}

QCoro::Task<> LiveFeed::receiveEvent(SSEFrame frame, APIClient api)
{
    // Checks the handle now in the slot, which may have been cancelled while this frame was
    // waiting.
    if (const std::optional<TaskHandle> &task = m_live.eventTask(); task && task->token.isCancelled())
        throw Cancelled {};
    // One batch per frame, so a log line and the request row derived from it publish as one
    // change.
    const ChangeBatch batch(m_batcher);
    if (frame.skipped) {
        // A skipped traffic event is followed by the next within a second; anything else is
        // caught up from the snapshots.
        if (frame.event != u"traffic"_s)
            m_live.eventSkipped();
        co_return;
    }
    if (frame.event == u"traffic"_s) {
        // Decoded only while the stream feeds the rates.
        if (!m_live.rateSource().connected)
            co_return;
        // Snapshot reads are paced by traffic events: they start only when an event was newer and
        // the stream is the rate source.
        if (m_live.applyTrafficEvent(decodePayload<TrafficEvent>(frame)))
            refreshEventSnapshots(api);
    } else if (frame.event == u"conn_open"_s) {
        m_live.connectionOpened(decodePayload<ActiveConnection>(frame));
    } else if (frame.event == u"conn_close"_s) {
        // The close payload is decoded whole, but only its id is used.
        m_live.connectionClosed(decodePayload<ActiveConnection>(frame).id);
    } else if (frame.event == u"log"_s) {
        const LogEvent event = decodePayload<LogEvent>(frame);
        // Read from the output already while the stream was being opened.
        if (m_run.takeStreamEcho(event.level, event.message)) {
            m_live.markRequestsDirty();
            co_return;
        }
        // timeMs is unsigned; a value above INT64_MAX, such as 2^63, is clamped to INT64_MAX so
        // the cast to qint64 cannot turn negative.
        const QString time = QDateTime::fromMSecsSinceEpoch(qint64(std::min<quint64>(event.timeMs, quint64(INT64_MAX))), Qt::UTC)
                                 .toLocalTime()
                                 .toString(u"HH:mm:ss"_s);
        const LogLine line = m_run.appendLog(time, event.level, event.message, event.level != u"ERROR"_s);
        m_live.markRequestsDirty();
        // When the control API keeps no connection list, a log line that describes a connection
        // becomes a request row directly.
        if (!m_live.usesConnectionAPI())
            if (std::optional<Connection> connection = CoreRun::connection(line))
                m_live.appendRequests({ std::move(*connection) });
    }
    co_return;
}

void LiveFeed::refreshEventSnapshots(APIClient api)
{
    // One snapshot refresh at a time, and none while every window is hidden or the core is not
    // running.
    if (m_live.eventRefreshRunning() || !m_live.windowVisible() || !running())
        return;
    // An unchanged list of thousands of connections is megabytes to read and decode each second.
    bool active = !m_live.activeConnectionObservers().isEmpty() && !m_live.activeConnectionsAtRest();
    // The recent list is read again after an open, a close or a log line.
    bool recent = m_live.requestsDirty();
    // Either read brings the recent list's open records up to date; without one, they catch up
    // by the smaller list, less often as it grows.
    if (!active && !recent) {
        // With no other reason to read, openRecordsRead picks the smaller list or none, by its
        // pacing rule.
        switch (m_live.openRecordsRead()) {
        case LiveData::OpenRecordsRead::none:
            return;
        case LiveData::OpenRecordsRead::openConnections:
            active = true;
            break;
        case LiveData::OpenRecordsRead::recentList:
            recent = true;
            break;
        }
    }
    const QUuid run = m_run.monitoringID();
    // The flag is cleared before the read starts, so a log line arriving during the read sets it
    // again and causes another read at the next traffic event.
    m_live.takeRequestsDirty();
    // A fresh handle in the slot marks the refresh as running; the coroutine is started without
    // being awaited and clears the slot itself when done.
    const TaskHandle task;
    m_live.setEventRefreshTask(task);
    runEventSnapshots(std::move(api), run, active, recent, task);
}

QCoro::Task<> LiveFeed::runEventSnapshots(APIClient api, QUuid run, bool active, bool recent, TaskHandle task)
{
    QPointer<LiveFeed> self(this);
    // The open connections are read before the recent list, and after each read a deleted feed or
    // cancelled handle stops the rest.
    if (active) {
        QCoro::Task<> reading = refreshActiveConnections(api);
        co_await reading;
        if (!self || task.token.isCancelled())
            co_return;
    }
    if (recent) {
        QCoro::Task<> reading = refreshConnections(api);
        co_await reading;
        if (!self || task.token.isCancelled())
            co_return;
    }
    // Clearing the slot lets the next traffic event start another refresh.
    if (m_run.monitoringID() == run)
        m_live.setEventRefreshTask(std::nullopt);
}

// MARK: - Snapshots

QCoro::Task<> LiveFeed::refreshConnections(APIClient api)
{
    // A core whose recent list comes from its log has nothing to read here.
    if (!m_live.usesConnectionAPI())
        co_return;
    QPointer<LiveFeed> self(this);
    const QUuid run = m_run.monitoringID();
    // A later refresh replaces this token, and this result is then dropped as stale.
    const QUuid token = m_live.beginRecentRefresh();
    std::optional<QList<Connection>> snapshot;
    try {
        QCoro::Task<std::optional<QList<Connection>>> pending = api.connections();
        std::optional<QList<Connection>> answer = co_await pending;
        snapshot = std::move(answer);
    } catch (...) {
        // A failed read leaves the list and its error as they were.
        co_return; // tried again on the next occasion
    }
    if (!self || !running() || m_run.monitoringID() != run || !m_live.isCurrentRecentRefresh(token))
        co_return;
    const ChangeBatch batch(m_batcher);
    // An empty answer means the core keeps no recent list, so for the rest of the run it is built
    // from the log's lines.
    if (snapshot)
        m_live.applyRecentSnapshot(std::move(*snapshot));
    else
        m_live.useLogDerivedRequests(m_run.logs());
}

QCoro::Task<> LiveFeed::refreshActiveConnections(APIClient api)
{
    QPointer<LiveFeed> self(this);
    const QUuid run = m_run.monitoringID();
    const QUuid token = m_live.beginActiveRefresh();
    std::optional<QList<ActiveConnection>> snapshot;
    QString failure;
    try {
        // Only the raw body is read here; parsing runs on a worker through QtConcurrent, and
        // awaiting its future keeps the event loop free.
        QCoro::Task<QByteArray> pending = api.request("GET", u"/v1/connections/active"_s, api.timeouts.standard);
        const QByteArray body = co_await pending;
        QFuture<DecodedSnapshot> decoding = QtConcurrent::run(decodeActiveSnapshot, body);
        DecodedSnapshot decoded = co_await decoding;
        // Rethrown on this side, so the catch below turns a parse error into the same failure text
        // as a transport error.
        if (decoded.second)
            std::rethrow_exception(decoded.second);
        snapshot = std::move(decoded.first);
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    // Only a refresh that is still the newest, for the same running run, changes the list or its
    // error.
    if (running() && m_run.monitoringID() == run && m_live.isCurrentActiveRefresh(token)) {
        const ChangeBatch batch(m_batcher);
        if (snapshot)
            m_live.applyActiveSnapshot(*snapshot);
        else
            m_live.failActiveRefresh(failure);
    }
    // Pairs with beginActiveRefresh above, whether the result was applied or dropped.
    m_live.endActiveRefresh(token);
}

// MARK: - Commands

void LiveFeed::observeActiveConnections(bool on, const QString &source)
{
    // The observer is recorded even while hidden or stopped; a read starts only when one is added
    // and the window is shown with the core running.
    m_live.observeActiveConnections(on, source);
    if (!on || !m_live.windowVisible() || !running())
        return;
    if (const std::optional<APIClient> client = m_api.currentAPI())
        refreshActiveConnections(*client);
}

void LiveFeed::clearConnections()
{
    const ChangeBatch batch(m_batcher);
    m_live.clearConnections();
}

void LiveFeed::closeConnection(quint64 id)
{
    // Without a running core or a current client the command is dropped and commandFinished is not
    // emitted.
    if (!running())
        return;
    if (const std::optional<APIClient> client = m_api.currentAPI())
        closeConnectionTask(*client, id);
}

QCoro::Task<> LiveFeed::closeConnectionTask(APIClient api, quint64 id)
{
    QPointer<LiveFeed> self(this);
    std::optional<QString> failure;
    try {
        QCoro::Task<> pending = api.closeConnection(id);
        co_await pending;
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    const ChangeBatch batch(m_batcher);
    if (failure) {
        // The failure text carries the command's prefix, and the list is left unchanged.
        Q_EMIT commandFinished(LiveData::closeConnectionFailed + *failure);
        co_return;
    }
    // After a successful close the row is removed at once rather than waiting for a close event or
    // snapshot.
    m_live.connectionClosed(id);
    Q_EMIT commandFinished(std::nullopt);
}

void LiveFeed::closeAllConnections()
{
    if (!running())
        return;
    if (const std::optional<APIClient> client = m_api.currentAPI())
        closeAllConnectionsTask(*client);
}

QCoro::Task<> LiveFeed::closeAllConnectionsTask(APIClient api)
{
    QPointer<LiveFeed> self(this);
    std::optional<QString> failure;
    try {
        QCoro::Task<> pending = api.closeAllConnections();
        co_await pending;
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure) {
        Q_EMIT commandFinished(LiveData::closeAllConnectionsFailed + *failure);
        co_return;
    }
    // After close-all the open list is read again instead of removing rows locally, and
    // commandFinished follows that read.
    QCoro::Task<> refresh = refreshActiveConnections(api);
    co_await refresh;
    if (self)
        Q_EMIT commandFinished(std::nullopt);
}

void LiveFeed::setWindowVisible(bool visible, const QString &source)
{
    // The batch lets the stop of the event stream that hiding may cause publish as one change.
    const ChangeBatch batch(m_batcher);
    m_live.setWindowVisible(visible, source);
}

void LiveFeed::watchRates(bool on, const QString &source)
{
    m_live.watchRates(on, source);
}

// MARK: - Samples

QCoro::Task<> LiveFeed::sampleTraffic(APIClient api)
{
    QCoro::Task<> sampling = m_live.sampleTraffic(std::move(api));
    co_await sampling;
}

QCoro::Task<> LiveFeed::sampleStats(APIClient api)
{
    QPointer<LiveFeed> self(this);
    // The ledger revision is read before the request starts and passed with the reply's nodes,
    // tying the record to the revision current when it began.
    const QUuid ledgerRevision = m_ledger.revision();
    QCoro::Task<std::optional<QList<TrafficStatsEntry>>> sampling = m_live.sampleStats(std::move(api));
    std::optional<QList<TrafficStatsEntry>> nodes = co_await sampling;
    // No nodes means the refresh was not applied, so the ledger records nothing.
    if (!self || !nodes)
        co_return;
    m_ledger.record(*nodes, ledgerRevision);
}

// MARK: - The control API's reads

QCoro::Task<DNSCache> LiveFeed::dnsCache(CancelToken cancel)
{
    const std::optional<APIClient> api = m_api.currentAPI();
    // Without a client the caller gets an APIError with the no-control-API message; route also
    // requires a running core.
    if (!api)
        throw APIError { ConfigOperations::noControlAPIMessage, std::nullopt };
    co_return co_await api->dnsCache(std::move(cancel));
}

QCoro::Task<DNSFlushResult> LiveFeed::flushDNS(CancelToken cancel)
{
    const std::optional<APIClient> api = m_api.currentAPI();
    if (!api)
        throw APIError { ConfigOperations::noControlAPIMessage, std::nullopt };
    co_return co_await api->flushDNS(std::move(cancel));
}

QCoro::Task<RouteResult> LiveFeed::route(QString target)
{
    const std::optional<APIClient> api = m_api.currentAPI();
    if (!api || !running())
        throw APIError { ConfigOperations::notRunningMessage, std::nullopt };
    // Any failure of the route read is captured and rethrown through rethrowAsAPIError outside the
    // handler.
    std::exception_ptr failure;
    try {
        RouteResult result = co_await api->route(std::move(target));
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowAsAPIError(failure);
}
