// Core's event stream: the follower that replaces polling while a window is visible, the handling
// of each event, and the snapshot refresh that traffic events start.
#include "engine/Core.h"

#include "Platform/Clock.h"
#include "api/APISession.h"
#include "api/LogEvent.h"
#include "api/WireDecoding.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {

// Sleeps on a precise timer; a cancelled token ends the sleep at once.
QCoro::Task<> sleepUnlessCancelled(std::chrono::milliseconds delay, CancelToken token)
{
    // The cancel callback restarts the timer with zero delay, so the awaited timeout fires at
    // once.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    token.onCancel(&timer, [&timer] { timer.start(0); });
    // This is checked after the callback is registered, so a cancellation made before the sleep
    // also ends it.
    if (token.isCancelled())
        co_return;
    timer.start(delay);
    co_await qCoro(&timer, &QTimer::timeout);
}

// Decode errors are not caught here, so they propagate out of the stream's frame handling.
template<class T> T decodePayload(const SSEFrame &frame)
{
    return Wire::decode<T>(frame.data.toUtf8());
}

} // namespace

// Events are followed only for the same run, while it is running, and while the window is visible.
bool Core::followsStream(const QUuid &run) const
{
    return m_run->monitoringID() == run && state().kind() == CoreState::Kind::running && m_live->windowVisible();
}

// Without an event task from the live data, nothing is followed. Each pass opens the stream on its
// own client, which copies the token directory and the time-outs. Any end of the stream, normal or
// failed, falls back to polling. The loop then waits a backoff based on how long the stream lived,
// and reconnects while followsStream holds.
QCoro::Task<> Core::followEvents(APIClient api)
{
    const std::optional<TaskHandle> handle = m_live->eventTask();
    if (!handle)
        co_return;
    QPointer<Core> self(this);
    const CancelToken token = handle->token;
    const QUuid run = m_run->monitoringID();
    // The stream has a session of its own, so it never holds one of the polls' connections.
    std::optional<APIClient> stream = APIClient::make(api.port(), api.host(), APISession::events());
    if (!stream)
        co_return;
    stream->tokenDirectory = api.tokenDirectory;
    stream->timeouts = api.timeouts;
    CoreDurations::EventBackoff backoff = m_services.durations.eventBackoff();

    for (;;) {
        if (!self || token.isCancelled() || !followsStream(run))
            co_return;
        const auto started = m_services.clock->monotonicNow();
        // The stream may outlive Core (its reply ends on the event loop): the callbacks check.
        // Built as locals first: GCC 12 mishandles temporaries inside a co_await expression.
        std::function<QCoro::Task<>()> opened = [self, run, api, token]() {
            // Throwing Cancelled when Core is gone ends the stream instead of calling into a
            // destroyed object.
            if (!self)
                throw Cancelled {};
            return self->eventStreamOpened(run, api, token);
        };
        std::function<QCoro::Task<>(SSEFrame)> receive = [self, run, api, token](SSEFrame frame) {
            if (!self)
                throw Cancelled {};
            return self->eventArrived(run, std::move(frame), api, token);
        };
        try {
            QCoro::Task<> following = stream->events(std::move(opened), std::move(receive), token);
            co_await following;
        } catch (...) {
            // Every end of the stream leads to the same fallback.
        }
        // Visibility is not checked here, so the fallback to polling still runs after the window
        // hides. The loop then stops at its next check.
        if (!self || token.isCancelled() || m_run->monitoringID() != run)
            co_return;
        {
            const ChangeBatch batch(m_batcher);
            // What a root core logged while the stream was open came through the stream.
            if (m_run->rootPID() && eventsConnected())
                m_run->skipRootLogToEnd();
            m_live->fallBackToPolling();
        }
        // The lifetime is measured from before the stream opened and feeds the backoff: a
        // long-lived stream resets the wait to the first delay.
        const auto lived = m_services.clock->monotonicNow() - started;
        QCoro::Task<> waiting = sleepUnlessCancelled(backoff.next(lived), token);
        co_await waiting;
        if (!self || token.isCancelled())
            co_return;
    }
}

// Once the stream opens, the rates are taken from events. Both lists are then fetched once, so
// they start complete before single open and close events update them.
QCoro::Task<> Core::eventStreamOpened(QUuid run, APIClient api, CancelToken token)
{
    if (token.isCancelled() || !followsStream(run))
        throw Cancelled {};
    QPointer<Core> self(this);
    {
        const ChangeBatch batch(m_batcher);
        m_live->switchRateSource(true);
    }
    QCoro::Task<> recent = refreshConnections(api);
    co_await recent;
    if (!self)
        throw Cancelled {};
    QCoro::Task<> active = refreshActiveConnections(api);
    co_await active;
}

QCoro::Task<> Core::eventArrived(QUuid run, SSEFrame frame, APIClient api, CancelToken token)
{
    if (token.isCancelled() || !followsStream(run))
        throw Cancelled {};
    QCoro::Task<> handling = receiveEvent(std::move(frame), std::move(api));
    co_await handling;
}

QCoro::Task<> Core::receiveEvent(SSEFrame frame, APIClient api)
{
    // A cancelled event task ends the stream through the thrown Cancelled.
    if (const std::optional<TaskHandle> &task = m_live->eventTask(); task && task->token.isCancelled())
        throw Cancelled {};
    const ChangeBatch batch(m_batcher);
    if (frame.event == u"traffic"_s) {
        // Decoded only while the stream feeds the rates.
        if (!m_live->rateSource().connected)
            co_return;
        // The request list is refreshed only when applyTrafficEvent returns true.
        if (m_live->applyTrafficEvent(decodePayload<TrafficEvent>(frame)))
            refreshEventSnapshots(api);
    } else if (frame.event == u"conn_open"_s) {
        m_live->connectionOpened(decodePayload<ActiveConnection>(frame));
    } else if (frame.event == u"conn_close"_s) {
        m_live->connectionClosed(decodePayload<ActiveConnection>(frame).id);
    } else if (frame.event == u"log"_s) {
        const LogEvent event = decodePayload<LogEvent>(frame);
        // timeMs is clamped to INT64_MAX before the signed cast, so a huge value cannot overflow.
        // It is shown as local HH:mm:ss.
        const QString time = QDateTime::fromMSecsSinceEpoch(qint64(std::min<quint64>(event.timeMs, quint64(INT64_MAX))), Qt::UTC)
                                 .toLocalTime()
                                 .toString(u"HH:mm:ss"_s);
        // The last argument is false only for ERROR lines.
        const LogLine line = appendLog(time, event.level, event.message, event.level != u"ERROR"_s);
        m_live->markRequestsDirty();
        // Without the connection API, the request list is built from the connections that log
        // lines describe.
        if (!m_live->usesConnectionAPI())
            if (std::optional<Connection> connection = CoreRun::connection(line))
                m_live->appendRequests({ std::move(*connection) });
    }
    co_return;
}

void Core::refreshEventSnapshots(APIClient api)
{
    // Only one snapshot refresh runs at a time, and only while the window is visible and the core
    // is running. The stored task makes later traffic events skip while it runs.
    if (m_live->eventRefreshRunning() || !m_live->windowVisible() || state().kind() != CoreState::Kind::running)
        return;
    const QUuid run = m_run->monitoringID();
    // The dirty flag is read once here and passed down, so the recent list is fetched only if it
    // was set at this moment.
    const bool dirty = m_live->takeRequestsDirty();
    const TaskHandle task;
    m_live->setEventRefreshTask(task);
    runEventSnapshots(std::move(api), run, dirty, task);
}

// The active list is fetched only when someone observes it, and the recent list only when it was
// dirty. A cancellation returns early without clearing the stored task.
QCoro::Task<> Core::runEventSnapshots(APIClient api, QUuid run, bool requestsDirty, TaskHandle task)
{
    QPointer<Core> self(this);
    if (!m_live->activeConnectionObservers().isEmpty()) {
        QCoro::Task<> active = refreshActiveConnections(api);
        co_await active;
        if (!self || task.token.isCancelled())
            co_return;
    }
    if (requestsDirty) {
        QCoro::Task<> recent = refreshConnections(api);
        co_await recent;
        if (!self || task.token.isCancelled())
            co_return;
    }
    // The task is cleared only if the same run is still monitored.
    if (m_run->monitoringID() == run)
        m_live->setEventRefreshTask(std::nullopt);
}
