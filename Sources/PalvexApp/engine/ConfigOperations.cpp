/*
 * Keeps the profile path and the per-subscription traffic ledger, announcing them through two
 * change groups and writing both to the settings. A reset of the traffic runs as
 * `beginSubscriptionTrafficReset`, an optional baseline from the running core, and then
 * `finishSubscriptionTrafficReset`. The begin step sets a flag that makes
 * `recordSubscriptionTraffic` ignore input. The finish step replaces the revision, so a recording
 * started before the reset is dropped.
 */
#include "engine/ConfigOperations.h"

#include "Platform/Clock.h"
#include "api/TransportError.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/SettingsKeys.h"

#include <QPointer>

using namespace Qt::StringLiterals;

ConfigOperations::ConfigOperations(ChangeBatcher &batcher, Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_profile(batcher, [this] { Q_EMIT profileChanged(); })
    , m_subscriptionChanges(batcher, [this] { Q_EMIT subscriptionsChanged(); })
    , m_defaults(&defaults)
{
    // What the settings hold; none of these assignments writes back.
    if (const std::optional<QByteArray> stored = SettingsKeys::subscriptionTraffic.read(defaults))
        if (std::optional<SubscriptionTrafficLedger> ledger = SubscriptionTrafficLedger::fromJson(*stored))
            m_subscriptionTraffic = std::move(*ledger);
}

void ConfigOperations::setConfigPath(QString value)
{
    m_profile.assign(m_configPath, std::move(value));
    // The path is written even when it did not change.
    SettingsKeys::configPath.write(*m_defaults, m_configPath);
}

void ConfigOperations::recordSubscriptionTraffic(
    const QList<TrafficStatsEntry> &nodes, const QString &run, const QDateTime &now, const QUuid &revision)
{
    // Callers pass the revision they captured before their statistics request. A reset finished
    // since then makes that revision stale.
    if (m_resettingSubscriptionTraffic || revision != m_subscriptionTrafficRevision)
        return;
    SubscriptionTrafficLedger ledger = m_subscriptionTraffic;
    ledger.record(nodes, run, now);
    // An unchanged ledger causes neither a signal nor a settings write.
    if (ledger == m_subscriptionTraffic)
        return;
    setSubscriptionTraffic(std::move(ledger));
    saveSubscriptionTraffic();
}

void ConfigOperations::renameSubscriptionTraffic(const QString &oldName, const QString &newName)
{
    // The batch makes the traffic group and the subscription group each emit once, after both
    // values are renamed.
    const ChangeBatch batch(*m_subscriptionChanges.batcher());
    SubscriptionTrafficLedger ledger = m_subscriptionTraffic;
    ledger.rename(oldName, newName);
    setSubscriptionTraffic(std::move(ledger));
    QList<SubscriptionStatus> statuses = m_subscriptions;
    for (SubscriptionStatus &status : statuses)
        if (status.group == oldName)
            status.group = newName;
    setSubscriptions(std::move(statuses));
    saveSubscriptionTraffic();
}

void ConfigOperations::saveSubscriptionTraffic()
{
    SettingsKeys::subscriptionTraffic.write(*m_defaults, m_subscriptionTraffic.toJson());
}

bool ConfigOperations::beginSubscriptionTrafficReset()
{
    if (m_resettingSubscriptionTraffic)
        return false;
    setResettingSubscriptionTraffic(true);
    return true;
}

void ConfigOperations::finishSubscriptionTrafficReset(
    const std::optional<QList<TrafficStatsEntry>> &baseline, const QString &run, const QDateTime &now)
{
    const ChangeBatch batch(*m_subscriptionChanges.batcher());
    // A statistics refresh already under way must not record into the new ledger.
    m_subscriptionTrafficRevision = QUuid::createUuid();
    SubscriptionTrafficLedger ledger = m_subscriptionTraffic;
    // The baseline is passed to `record` before `days` is emptied. Only the days are cleared from
    // the ledger.
    if (baseline)
        ledger.record(*baseline, run, now);
    ledger.days.clear();
    setSubscriptionTraffic(std::move(ledger));
    saveSubscriptionTraffic();
    setResettingSubscriptionTraffic(false);
}

QString ConfigOperations::trafficRunIdentity(const CoreRun &run)
{
    // The child's pid is preferred, then the root PID, then the monitoring ID. For example, child
    // pid 4321 gives "pid:4321".
    if (const qint64 pid = run.childPid(); pid > 0)
        return u"pid:"_s + QString::number(pid);
    if (const std::optional<qint32> pid = run.rootPID())
        return u"pid:"_s + QString::number(*pid);
    return run.monitoringID().toString(QUuid::WithoutBraces).toUpper();
}

QCoro::Task<std::optional<QString>> ConfigOperations::resetSubscriptionTraffic()
{
    // A reset already under way makes this call return no message, as a success would.
    if (!beginSubscriptionTrafficReset())
        co_return std::nullopt;
    QPointer<ConfigOperations> self(this);
    // The run is captured here so that a different run after the await can be detected.
    const QUuid run = m_run->monitoringID();

    std::optional<QList<TrafficStatsEntry>> baseline;
    const std::optional<APIClient> client = m_core.api();
    // Without a running core or an API client, the reset goes on with no baseline.
    if (m_run->state().kind() == CoreState::Kind::running && client) {
        std::optional<QString> failure;
        try {
            QCoro::Task<std::optional<TrafficStats>> pending = client->stats();
            // No statistics leaves the baseline empty, but it is not a failure.
            std::optional<TrafficStats> stats = co_await pending;
            if (stats)
                baseline = std::move(stats->nodes);
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
        // `self` is checked before any member is touched after the await.
        if (!self)
            co_return std::nullopt;
        if (failure) {
            abandonSubscriptionTrafficReset();
            co_return failure;
        }
    }
    // A run that changed during the request gets no reset at all.
    if (m_run->monitoringID() != run) {
        abandonSubscriptionTrafficReset();
        co_return subscriptionTrafficStateChanged;
    }
    finishSubscriptionTrafficReset(baseline, trafficRunIdentity(*m_run), m_services->clock->now());
    co_return std::nullopt;
}
