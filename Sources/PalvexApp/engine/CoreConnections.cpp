// Core's connection lists: the refreshes of the recent and the open connections and the commands
// on them. The lists and their merge rules are LiveData's.
#include "engine/Core.h"

#include "api/TransportError.h"

#include <QPointer>

QCoro::Task<> Core::refreshConnections(APIClient api)
{
    if (!m_live->usesConnectionAPI())
        co_return;
    QPointer<Core> self(this);
    const QUuid run = m_run->monitoringID();
    const QUuid token = m_live->beginRecentRefresh();
    std::optional<QList<Connection>> snapshot;
    try {
        std::optional<QList<Connection>> answer = co_await api.connections();
        snapshot = std::move(answer);
    } catch (...) {
        co_return; // tried again on the next occasion
    }
    if (!self || state().kind() != CoreState::Kind::running || m_run->monitoringID() != run
        || !m_live->isCurrentRecentRefresh(token))
        co_return;
    const ChangeBatch batch(m_batcher);
    if (snapshot)
        m_live->applyRecentSnapshot(std::move(*snapshot));
    else
        m_live->useLogDerivedRequests(logs());
}

QCoro::Task<> Core::refreshActiveConnections(APIClient api)
{
    QPointer<Core> self(this);
    const QUuid run = m_run->monitoringID();
    const QUuid token = m_live->beginActiveRefresh();
    std::optional<QList<ActiveConnection>> snapshot;
    QString failure;
    try {
        QList<ActiveConnection> answer = co_await api.activeConnections();
        snapshot = std::move(answer);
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
    m_live->endActiveRefresh(token);
}

void Core::observeActiveConnections(bool on, const QString &source)
{
    m_live->observeActiveConnections(on, source);
    if (!on || !windowVisible() || state().kind() != CoreState::Kind::running)
        return;
    if (const std::optional<APIClient> client = api())
        refreshActiveConnections(*client);
}

void Core::clearConnections()
{
    const ChangeBatch batch(m_batcher);
    m_live->clearConnections();
}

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
        co_await api.closeConnection(id);
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    const ChangeBatch batch(m_batcher);
    if (failure) {
        setLastActionError(closeConnectionFailed + *failure);
        co_return;
    }
    m_live->connectionClosed(id);
    setLastActionError(std::nullopt);
}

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
        co_await api.closeAllConnections();
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure) {
        setLastActionError(closeAllConnectionsFailed + *failure);
        co_return;
    }
    co_await refreshActiveConnections(api);
    if (self)
        setLastActionError(std::nullopt);
}
