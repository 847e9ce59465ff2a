// Core's traffic ledger: where the feed's statistics samples go, and the subscription traffic
// ledger's reset and rename. The machinery is ConfigOperations'.
#include "engine/Core.h"

#include "Platform/Clock.h"
#include "api/TransportError.h"
#include "engine/LiveFeed.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// Which run the ledger's samples belong to: the core's pid, else the poll run's identity.
QString trafficRunIdentity(const CoreRun &run)
{
    if (const qint64 pid = run.childPid(); pid > 0)
        return u"pid:"_s + QString::number(pid);
    if (const std::optional<qint32> pid = run.rootPID())
        return u"pid:"_s + QString::number(*pid);
    return run.monitoringID().toString(QUuid::WithoutBraces).toUpper();
}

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
        m_config.recordSubscriptionTraffic(nodes, trafficRunIdentity(m_run), m_clock.now(), revision);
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

QCoro::Task<std::optional<QString>> Core::resetSubscriptionTraffic()
{
    if (!m_config->beginSubscriptionTrafficReset())
        co_return std::nullopt;
    QPointer<Core> self(this);
    const QUuid run = m_run->monitoringID();

    std::optional<QList<TrafficStatsEntry>> baseline;
    const std::optional<APIClient> client = api();
    if (state().kind() == CoreState::Kind::running && client) {
        std::optional<QString> failure;
        try {
            QCoro::Task<std::optional<TrafficStats>> pending = client->stats();
            std::optional<TrafficStats> stats = co_await pending;
            if (stats)
                baseline = std::move(stats->nodes);
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
        if (!self)
            co_return std::nullopt;
        if (failure) {
            m_config->abandonSubscriptionTrafficReset();
            co_return failure;
        }
    }
    if (m_run->monitoringID() != run) {
        m_config->abandonSubscriptionTrafficReset();
        co_return ConfigOperations::subscriptionTrafficStateChanged;
    }
    const ChangeBatch batch(m_batcher);
    m_config->finishSubscriptionTrafficReset(baseline, trafficRunIdentity(*m_run), m_services.clock->now());
    co_return std::nullopt;
}

void Core::renameSubscriptionTraffic(const QString &oldName, const QString &newName)
{
    const ChangeBatch batch(m_batcher);
    m_config->renameSubscriptionTraffic(oldName, newName);
}
