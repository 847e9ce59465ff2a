// Core's traffic ledger: where the feed's statistics samples go. The machinery is ConfigOperations'.
#include "engine/Core.h"

#include "Platform/Clock.h"
#include "api/TransportError.h"
#include "engine/ConfigOperations.h"
#include "engine/LiveFeed.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The ledger of the active profile's subscriptions, samples credited to the current run.
class SubscriptionStatsLedger final : public StatsLedger {
public:
    SubscriptionStatsLedger(ConfigOperations &config, const CoreRun &run, const Clock &clock)
        : m_config(config), m_run(run), m_clock(clock)
    {
    }
    QUuid revision() const override { return m_config.subscriptionTrafficRevision(); }
    void record(const QList<TrafficStatsEntry> &nodes, const QUuid &revision) override
    {
        m_config.recordSubscriptionTraffic(nodes, ConfigOperations::trafficRunIdentity(m_run), m_clock.now(), revision);
    }

private:
    ConfigOperations &m_config;
    const CoreRun &m_run;
    const Clock &m_clock;
};

} // namespace

std::unique_ptr<StatsLedger> Core::makeStatsLedger()
{
    return std::make_unique<SubscriptionStatsLedger>(*m_config, *m_run, *m_services.clock);
}
