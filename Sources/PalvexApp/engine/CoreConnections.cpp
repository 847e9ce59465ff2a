// Core's connection lists: the refreshes of the recent and the open connections and the commands
// on them. The lists and their merge rules are LiveData's.
#include "engine/Core.h"

#include "api/TransportError.h"

#include "api/WireDecoding.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/json/monotonic_resource.hpp>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using DecodedSnapshot = std::pair<QList<ActiveConnection>, std::exception_ptr>;

// A snapshot of ten thousand connections is megabytes of JSON: it is parsed on a worker thread,
// into one arena freed at once.
DecodedSnapshot decodeActiveSnapshot(const QByteArray &body)
{
    // Any exception thrown while parsing or decoding is caught on the worker thread. It comes back
    // as an exception_ptr with an empty list, so the main thread can rethrow it.
    try {
        // Every JSON node is allocated in this arena, and the whole arena is released when the
        // function returns. Only the decoded list leaves the function.
        boost::json::monotonic_resource arena;
        const boost::json::value value = Wire::parse(body, &arena);
        return { Wire::decodeValue<QList<ActiveConnection>>(value), nullptr };
    } catch (...) {
        return { {}, std::current_exception() };
    }
}

} // namespace

// The run id and the refresh token are taken before the request. After the await, the answer is
// dropped if Core is gone, the core is no longer running, another run is monitored, or a newer
// recent refresh has begun. A null answer switches the request list to requests read from the log.
QCoro::Task<> Core::refreshConnections(APIClient api)
{
    if (!m_live->usesConnectionAPI())
        co_return;
    QPointer<Core> self(this);
    const QUuid run = m_run->monitoringID();
    const QUuid token = m_live->beginRecentRefresh();
    std::optional<QList<Connection>> snapshot;
    try {
        QCoro::Task<std::optional<QList<Connection>>> pending = api.connections();
        std::optional<QList<Connection>> answer = co_await pending;
        snapshot = std::move(answer);
    } catch (...) {
        // A failed request leaves the current list as it is and reports nothing.
        co_return; // tried again on the next occasion
    }
    if (!self || state().kind() != CoreState::Kind::running || m_run->monitoringID() != run
        || !m_live->isCurrentRecentRefresh(token))
        co_return;
    // The batch holds back the change announcements until the snapshot is applied, so views
    // receive one signal per group.
    const ChangeBatch batch(m_batcher);
    if (snapshot)
        m_live->applyRecentSnapshot(std::move(*snapshot));
    else
        m_live->useLogDerivedRequests(logs());
}

// A transport or decode failure is kept as text and handed to failActiveRefresh, but only when the
// result is still current.
QCoro::Task<> Core::refreshActiveConnections(APIClient api)
{
    QPointer<Core> self(this);
    const QUuid run = m_run->monitoringID();
    const QUuid token = m_live->beginActiveRefresh();
    std::optional<QList<ActiveConnection>> snapshot;
    QString failure;
    try {
        QCoro::Task<QByteArray> pending = api.request("GET", u"/v1/connections/active"_s, api.timeouts.standard);
        const QByteArray body = co_await pending;
        // The body is decoded on a thread-pool thread, and the coroutine resumes on the main
        // thread once the future finishes.
        QFuture<DecodedSnapshot> decoding = QtConcurrent::run(decodeActiveSnapshot, body);
        DecodedSnapshot decoded = co_await decoding;
        // The exception is rethrown so that a decode error and a transport error both become
        // failure text in the catch below.
        if (decoded.second)
            std::rethrow_exception(decoded.second);
        snapshot = std::move(decoded.first);
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    if (state().kind() == CoreState::Kind::running && m_run->monitoringID() == run && m_live->isCurrentActiveRefresh(token)) {
        const ChangeBatch batch(m_batcher);
        if (snapshot)
            m_live->applyActiveSnapshot(*snapshot);
        else
            m_live->failActiveRefresh(failure);
    }
    // This runs whenever Core still exists, even when the result was dropped as stale, so every
    // refresh that was begun is also ended.
    m_live->endActiveRefresh(token);
}

// The observer is recorded even when switching off. An immediate refresh happens only when
// switching on while the window is visible, the core is running, and an API client exists.
void Core::observeActiveConnections(bool on, const QString &source)
{
    m_live->observeActiveConnections(on, source);
    if (!on || !m_live->windowVisible() || state().kind() != CoreState::Kind::running)
        return;
    if (const std::optional<APIClient> client = api())
        refreshActiveConnections(*client);
}

void Core::clearConnections()
{
    const ChangeBatch batch(m_batcher);
    m_live->clearConnections();
}

// The command is ignored unless the core is running and api() yields a client.
void Core::closeConnection(quint64 id)
{
    if (state().kind() != CoreState::Kind::running)
        return;
    if (const std::optional<APIClient> client = api())
        closeConnectionTask(*client, id);
}

QCoro::Task<> Core::closeConnectionTask(APIClient api, quint64 id)
{
    QPointer<Core> self(this);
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
    // On failure, only the prefixed message is published and the list stays as it is. On success,
    // the connection is removed and any earlier error is cleared.
    if (failure) {
        setLastActionError(LiveData::closeConnectionFailed + *failure);
        co_return;
    }
    m_live->connectionClosed(id);
    setLastActionError(std::nullopt);
}

// The command is ignored unless the core is running and api() yields a client.
void Core::closeAllConnections()
{
    if (state().kind() != CoreState::Kind::running)
        return;
    if (const std::optional<APIClient> client = api())
        closeAllConnectionsTask(*client);
}

QCoro::Task<> Core::closeAllConnectionsTask(APIClient api)
{
    QPointer<Core> self(this);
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
        setLastActionError(LiveData::closeAllConnectionsFailed + *failure);
        co_return;
    }
    // Instead of clearing the list locally, the active list is fetched again from the core. The
    // error is cleared afterwards only if Core survived that refresh.
    QCoro::Task<> refresh = refreshActiveConnections(api);
    co_await refresh;
    if (self)
        setLastActionError(std::nullopt);
}
