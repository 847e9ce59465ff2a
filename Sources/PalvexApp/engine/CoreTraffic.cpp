// Core's traffic commands: the poll's traffic and statistics samples, the latter credited to the
// subscription traffic ledger. The machinery is LiveData's and ConfigOperations'.
#include "engine/Core.h"

#include "Platform/Clock.h"
#include "api/TransportError.h"
#include "engine/ConfigOperations.h"
#include "engine/LiveData.h"

#include <QPointer>

using namespace Qt::StringLiterals;

QCoro::Task<> Core::sampleTraffic(APIClient api)
{
    QCoro::Task<> sampling = m_live->sampleTraffic(std::move(api));
    co_await sampling;
}

QCoro::Task<> Core::sampleStats(APIClient api)
{
    QPointer<Core> self(this);
    const QUuid ledgerRevision = m_config->subscriptionTrafficRevision();
    QCoro::Task<std::optional<QList<TrafficStatsEntry>>> sampling = m_live->sampleStats(std::move(api));
    std::optional<QList<TrafficStatsEntry>> nodes = co_await sampling;
    if (!self || !nodes)
        co_return;
    m_config->recordSubscriptionTraffic(*nodes, ConfigOperations::trafficRunIdentity(*m_run), m_services.clock->now(), ledgerRevision);
}
