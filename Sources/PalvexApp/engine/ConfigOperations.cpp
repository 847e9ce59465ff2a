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
