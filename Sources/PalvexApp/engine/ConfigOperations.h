// Configuration operations: the active profile and the profile list (saves, switching, reloads,
// edits of the profile's settings) and the subscriptions (their nodes and groups, updates, change
// notices, counted traffic). Core owns one; its groups are "profile" and "subscriptions".
#pragma once

#include "api/PolicyGroup.h"
#include "api/SubscriptionModels.h"
#include "config/ConfigSummary.h"
#include "engine/ChangeGroup.h"
#include "engine/LiveTypes.h"
#include "engine/SubscriptionTrafficLedger.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class Defaults;

class ConfigOperations : public QObject {
    Q_OBJECT

public:
    // `defaults` receives configPath on every assignment.
    ConfigOperations(ChangeBatcher &batcher, Defaults &defaults, QObject *parent = nullptr);

    // Profile group.
    const ConfigSummary &summary() const { return m_summary; }
    const QString &configPath() const { return m_configPath; }
    const QStringList &profileNames() const { return m_profileNames; }
    const std::optional<QString> &switchingProfile() const { return m_switchingProfile; }
    bool reloading() const { return m_reloading; }
    bool updatingProxyChain() const { return m_updatingProxyChain; }
    bool settingIPv6() const { return m_settingIPv6; }

    // Subscriptions group.
    const QList<SubscriptionNode> &catalogNodes() const { return m_catalogNodes; }
    const QList<PolicyGroup> &catalogGroups() const { return m_catalogGroups; }
    const std::optional<QString> &catalogError() const { return m_catalogError; }
    bool loadingCatalog() const { return m_loadingCatalog; }
    const QList<SubscriptionStatus> &subscriptions() const { return m_subscriptions; }
    const QList<SubscriptionNotice> &subscriptionNotices() const { return m_subscriptionNotices; }
    bool updatingSubscriptions() const { return m_updatingSubscriptions; }
    const SubscriptionTrafficLedger &subscriptionTraffic() const { return m_subscriptionTraffic; }
    bool resettingSubscriptionTraffic() const { return m_resettingSubscriptionTraffic; }
    // Replaced by every reset of the ledger: a statistics refresh that began under another revision
    // must not record into it.
    const QUuid &subscriptionTrafficRevision() const { return m_subscriptionTrafficRevision; }

    // Credits a statistics snapshot to the ledger and saves it when that changed anything; skipped
    // while a reset runs or after one ran since `revision` was read.
    void recordSubscriptionTraffic(
        const QList<TrafficStatsEntry> &nodes, const QString &run, const QDateTime &now, const QUuid &revision);
    // Moves a subscription's counted traffic and its shown status to its new name, and saves.
    void renameSubscriptionTraffic(const QString &oldName, const QString &newName);
    // A reset of the ledger: begin answers false while one runs already; finish starts the ledger
    // afresh from `baseline` (the core's current node totals, when it gave them), keeping the
    // aliases; abandon leaves the ledger as it was. Both end the reset.
    bool beginSubscriptionTrafficReset();
    void finishSubscriptionTrafficReset(
        const std::optional<QList<TrafficStatsEntry>> &baseline, const QString &run, const QDateTime &now);
    void abandonSubscriptionTrafficReset() { setResettingSubscriptionTraffic(false); }
    // Writes the ledger to the settings as JSON.
    void saveSubscriptionTraffic();

Q_SIGNALS:
    void profileChanged();
    void subscriptionsChanged();

private:
    friend class Core;
    friend class Latency;
    friend struct CoreStateInjector;

    void setSummary(ConfigSummary value) { m_profile.assign(m_summary, std::move(value)); }
    // Writes the path to the settings on every assignment, an unchanged one too: the store may
    // have been changed meanwhile.
    void setConfigPath(QString value);
    void setProfileNames(QStringList value) { m_profile.assign(m_profileNames, std::move(value)); }
    void setSwitchingProfile(std::optional<QString> value) { m_profile.assign(m_switchingProfile, std::move(value)); }
    void setReloading(bool value) { m_profile.assign(m_reloading, value); }
    void setUpdatingProxyChain(bool value) { m_profile.assign(m_updatingProxyChain, value); }
    void setSettingIPv6(bool value) { m_profile.assign(m_settingIPv6, value); }

    void setCatalogNodes(QList<SubscriptionNode> value) { m_subscriptionChanges.assign(m_catalogNodes, std::move(value)); }
    void setCatalogGroups(QList<PolicyGroup> value) { m_subscriptionChanges.assign(m_catalogGroups, std::move(value)); }
    void setCatalogError(std::optional<QString> value) { m_subscriptionChanges.assign(m_catalogError, std::move(value)); }
    void setLoadingCatalog(bool value) { m_subscriptionChanges.assign(m_loadingCatalog, value); }
    void setSubscriptions(QList<SubscriptionStatus> value)
    {
        m_subscriptionChanges.assign(m_subscriptions, std::move(value));
    }
    void setSubscriptionNotices(QList<SubscriptionNotice> value)
    {
        m_subscriptionChanges.assign(m_subscriptionNotices, std::move(value));
    }
    void setUpdatingSubscriptions(bool value) { m_subscriptionChanges.assign(m_updatingSubscriptions, value); }
    void setSubscriptionTraffic(SubscriptionTrafficLedger value)
    {
        m_subscriptionChanges.assign(m_subscriptionTraffic, std::move(value));
    }
    void setResettingSubscriptionTraffic(bool value)
    {
        m_subscriptionChanges.assign(m_resettingSubscriptionTraffic, value);
    }

    ChangeGroup m_profile;
    ChangeGroup m_subscriptionChanges;
    Defaults *m_defaults;

    ConfigSummary m_summary; // of the empty text until the active profile is read
    QString m_configPath;
    QStringList m_profileNames;
    std::optional<QString> m_switchingProfile;
    bool m_reloading = false;
    bool m_updatingProxyChain = false;
    bool m_settingIPv6 = false;

    QList<SubscriptionNode> m_catalogNodes;
    QList<PolicyGroup> m_catalogGroups;
    std::optional<QString> m_catalogError;
    bool m_loadingCatalog = false;
    QList<SubscriptionStatus> m_subscriptions;
    QList<SubscriptionNotice> m_subscriptionNotices;
    bool m_updatingSubscriptions = false;
    SubscriptionTrafficLedger m_subscriptionTraffic;
    bool m_resettingSubscriptionTraffic = false;

    QUuid m_subscriptionTrafficRevision = QUuid::createUuid();
    QUuid m_catalogRevision = QUuid::createUuid();
    std::optional<QDateTime> m_catalogLoadedAt;
};
