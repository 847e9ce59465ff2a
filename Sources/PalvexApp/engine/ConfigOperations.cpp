#include "engine/ConfigOperations.h"

#include "engine/SettingsKeys.h"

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
    SettingsKeys::configPath.write(*m_defaults, m_configPath);
}

void ConfigOperations::recordSubscriptionTraffic(
    const QList<TrafficStatsEntry> &nodes, const QString &run, const QDateTime &now, const QUuid &revision)
{
    if (m_resettingSubscriptionTraffic || revision != m_subscriptionTrafficRevision)
        return;
    SubscriptionTrafficLedger ledger = m_subscriptionTraffic;
    ledger.record(nodes, run, now);
    if (ledger == m_subscriptionTraffic)
        return;
    setSubscriptionTraffic(std::move(ledger));
    saveSubscriptionTraffic();
}

void ConfigOperations::renameSubscriptionTraffic(const QString &oldName, const QString &newName)
{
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
    if (baseline)
        ledger.record(*baseline, run, now);
    ledger.days.clear();
    setSubscriptionTraffic(std::move(ledger));
    saveSubscriptionTraffic();
    setResettingSubscriptionTraffic(false);
}
