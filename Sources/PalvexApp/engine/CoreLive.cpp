// Core's face of the live data: the published values of the traffic and connections groups and
// the commands on the connection lists, each handed to LiveData or its feeder, LiveFeed.
#include "engine/Core.h"

#include "engine/LiveData.h"
#include "engine/LiveFeed.h"

// Each accessor returns what m_live gives under the same name. Each follower or command returns or
// runs what m_feed does with the same arguments, with the client and frame moved along. Core holds
// none of these values in this file, so changing how one is computed or fed means changing
// LiveData or LiveFeed.
const std::optional<Traffic> &Core::traffic() const
{
    return m_live->traffic();
}

const DisplayedRates &Core::displayedRates() const
{
    return m_live->displayedRates();
}

const QList<TrafficRatePoint> &Core::rateHistory() const
{
    return m_live->rateHistory();
}

const std::optional<TrafficStats> &Core::stats() const
{
    return m_live->stats();
}

bool Core::statsFallback() const
{
    return m_live->statsFallback();
}

const QList<TrafficRatePoint> &Core::statsHistory() const
{
    return m_live->statsHistory();
}

const std::optional<QString> &Core::statsError() const
{
    return m_live->statsError();
}

bool Core::eventsConnected() const
{
    return m_live->eventsConnected();
}

const QList<Connection> &Core::connections() const
{
    return m_live->connections();
}

const QList<ActiveConnection> &Core::activeConnections() const
{
    return m_live->activeConnections();
}

const std::optional<QString> &Core::activeConnectionsError() const
{
    return m_live->activeConnectionsError();
}

bool Core::activeConnectionsLoaded() const
{
    return m_live->activeConnectionsLoaded();
}

bool Core::connectionsLoaded() const
{
    return m_live->connectionsLoaded();
}

const QHash<quint64, DisplayedRates> &Core::displayedConnectionRates() const
{
    return m_live->displayedConnectionRates();
}

// MARK: - Feeding and commands

QCoro::Task<> Core::followEvents(APIClient api)
{
    return m_feed->followEvents(std::move(api));
}

// The frame and the run's client go on together to LiveFeed.
QCoro::Task<> Core::receiveEvent(SSEFrame frame, APIClient api)
{
    return m_feed->receiveEvent(std::move(frame), std::move(api));
}

QCoro::Task<> Core::refreshConnections(APIClient api)
{
    return m_feed->refreshConnections(std::move(api));
}

QCoro::Task<> Core::refreshActiveConnections(APIClient api)
{
    return m_feed->refreshActiveConnections(std::move(api));
}

// `on` and `source` go unchanged to LiveFeed, which decides what observing means.
void Core::observeActiveConnections(bool on, const QString &source)
{
    m_feed->observeActiveConnections(on, source);
}

void Core::clearConnections()
{
    m_feed->clearConnections();
}

// The id is passed through to LiveFeed without any check here.
void Core::closeConnection(quint64 id)
{
    m_feed->closeConnection(id);
}

void Core::closeAllConnections()
{
    m_feed->closeAllConnections();
}
