// Sets the state of a Core's concern objects directly, past the operations that normally write
// it: for tests and for the screenshot tool, which show a Core in a given state. Use it on a Core
// that runs no core of its own (constructed without the clearing up at launch, nothing started):
// the values are published through the usual group signals, but no operation runs behind them.
// Views never use it; they read Core and call its commands.
#pragma once

#include "api/PublicIPInfo.h"
#include "api/TestResults.h"
#include "api/PolicyGroup.h"
#include "api/SubscriptionModels.h"
#include "config/ConfigSummary.h"
#include "engine/Core.h"
#include "engine/CoreRun.h"
#include "engine/TakeoverState.h"
#include "engine/LiveData.h"
#include "engine/SubscriptionTrafficLedger.h"

#include <QProcess>

#include <utility>

struct CoreStateInjector {
    explicit CoreStateInjector(const Core &core);

    // The concern objects themselves, for their operations (a tick of the poll loop, a traffic
    // tick, an update of the open connections).
    CoreRun &run() const { return *m_run; }
    LiveData &live() const { return *m_live; }
    Routing &routing() const { return *m_routing; }
    Latency &latency() const { return *m_latency; }
    PublicIP &publicIP() const { return *m_publicIP; }
    TakeoverState &takeover() const { return *m_takeover; }
    ConfigOperations &config() const { return *m_config; }

    // CoreRun.
    void setState(Core::State value) { run().setState(std::move(value)); }
    void setPrivileged(bool value) { run().setPrivileged(value); }
    void setDiscovering(bool value) { run().setDiscovering(value); }
    void setRestarting(bool value) { run().setRestarting(value); }
    void setProcess(QProcess *process) { run().setProcess(process); }
    void setRootPID(std::optional<qint32> pid) { run().setRootPID(pid); }
    void setNetworkExtensionActive(bool active) { run().setNetworkExtensionActive(active); }
    void setStopping(bool stopping) { run().m_stopping = stopping; }
    void setRunningSummary(std::optional<ConfigSummary> summary) { run().m_runningSummary = std::move(summary); }
    void setMonitoringID(const QUuid &id) { run().m_monitoringID = id; }
    // Text the core wrote to its output, read as the run reads it.
    void coreOutput(const QString &text) { run().ingest(text); }
    void cancelPollTask() { run().m_pollTask->cancel(); }
    // What the poll loop runs instead of Routing's restore of the preferences and read of the
    // groups (for tests that watch the loop without a routing).
    void replaceRoutingRefreshes(std::function<QCoro::Task<>(APIClient)> restorePreferences,
        std::function<QCoro::Task<bool>(APIClient)> refreshPolicies)
    {
        run().m_hooks.restoreRoutingPreferences = std::move(restorePreferences);
        run().m_hooks.refreshPolicies = std::move(refreshPolicies);
    }
    // Starts a poll run for the state set here, as a start or the clearing up would.
    void startPollRun() { run().startPollRun(); }
    // A root core found at launch, recorded as the clearing up records one.
    void adoptRoot(qint32 pid)
    {
        const ChangeBatch batch(*run().m_status.batcher());
        setRootPID(pid);
        run().m_rootViaHelper = false;
        setPrivileged(true);
        setState(Core::State::running());
    }
    // LiveData's machinery.
    void addActiveConnectionObserver(const QString &source) { live().addActiveConnectionObserver(source); }
    void setEventTask(std::optional<TaskHandle> task) { live().setEventTask(std::move(task)); }
    void useConnectionAPI(bool uses) { live().useConnectionAPI(uses); }
    // LiveData.
    void setTraffic(std::optional<Traffic> value) { live().setTraffic(std::move(value)); }
    void setDisplayedRates(DisplayedRates value) { live().setDisplayedRates(std::move(value)); }
    void setRateHistory(QList<TrafficRatePoint> value) { live().setRateHistory(std::move(value)); }
    void setStats(std::optional<TrafficStats> value) { live().setStats(std::move(value)); }
    void setStatsFallback(bool value) { live().setStatsFallback(value); }
    void setStatsHistory(QList<TrafficRatePoint> value) { live().setStatsHistory(std::move(value)); }
    void setStatsError(std::optional<QString> value) { live().setStatsError(std::move(value)); }
    void setEventsConnected(bool value) { live().setEventsConnected(value); }
    void setConnections(QList<Connection> value) { live().setConnections(std::move(value)); }
    // New requests at the end, the oldest past the cap trimmed, as the event stream brings them.
    void appendRequests(QList<Connection> value) { live().appendRequests(std::move(value)); }
    void setActiveConnections(QList<ActiveConnection> value) { live().publishActiveConnections(std::move(value)); }
    void setActiveConnectionsError(std::optional<QString> value) { live().setActiveConnectionsError(std::move(value)); }
    void setActiveConnectionsLoaded(bool value) { live().setActiveConnectionsLoaded(value); }
    void setConnectionsLoaded(bool value) { live().setConnectionsLoaded(value); }
    void setDisplayedConnectionRates(LiveData::ConnectionRateMap value) { live().setDisplayedConnectionRates(std::move(value)); }
    // Routing (out of line, so that this header needs none of the three concerns' headers).
    void setGroups(QList<PolicyGroup> value);
    void setPoliciesLoaded(bool value);
    void setMode(QString value);
    void setGlobalRoute(std::optional<GlobalRoute> value);
    void setChangingMode(bool value);
    void setChangingGlobalRoute(bool value);
    void setGroupPendingOptions(QHash<QString, QSet<QString>> value);
    void setBatchPendingNodes(QSet<QString> value);
    // Latency.
    void setTestingNodes(QSet<QString> value);
    void setNodeTests(QHash<QString, NodeTestResult> value);
    void setNodeLatencies(QHash<QString, int> value);
    void setAutomaticLatencyRemaining(int value);
    void setAutomaticLatencyTotal(int value);
    void setTestingGroups(QSet<QString> value);
    void setTestingTotal(int value);
    void setAutomaticLatencyEnabled(bool value);
    // Applies one finished batch of an automatic pass, as the pass does (for measurements of it).
    void applyAutomaticBatch(const QList<std::pair<QString, NodeTestResult>> &results);
    // A test result was applied: what the core reports meanwhile is older than the local results.
    void noteMeasurementApplied();
    // PublicIP.
    void setPublicIPAddresses(QHash<IPFamily, PublicIPInfo> value);
    void setLoadingIPFamilies(QSet<IPFamily> value);
    void setIpInfoErrors(QHash<IPFamily, QString> value);
    // TakeoverState.
    void setSystemProxyOn(bool value) { takeover().setSystemProxyOn(value); }
    void setSettingSystemProxy(bool value) { takeover().setSettingSystemProxy(value); }
    void setSettingEnhancedMode(bool value) { takeover().setSettingEnhancedMode(value); }
    void setPendingTakeover(std::optional<PendingTakeover> value) { takeover().setPendingTakeover(std::move(value)); }
    void setValidatingStart(bool value) { takeover().setValidatingStart(value); }
    void setOtherSystemProxy(std::optional<QString> value) { takeover().setOtherSystemProxy(std::move(value)); }
    // ConfigOperations.
    void setSummary(ConfigSummary value);
    void setConfigPath(QString value);
    void setProfileNames(QStringList value);
    void setSwitchingProfile(std::optional<QString> value);
    void setReloading(bool value);
    void setUpdatingProxyChain(bool value);
    void setSettingIPv6(bool value);
    void setCatalogNodes(QList<SubscriptionNode> value);
    void setCatalogGroups(QList<PolicyGroup> value);
    void setCatalogError(std::optional<QString> value);
    void setCatalogUnreadable(bool value);
    void setLoadingCatalog(bool value);
    void setSubscriptions(QList<SubscriptionStatus> value);
    void setSubscriptionNotices(QList<SubscriptionNotice> value);
    void setUpdatingSubscriptions(bool value);
    void setSubscriptionTraffic(SubscriptionTrafficLedger value);
    void setResettingSubscriptionTraffic(bool value);

private:
    CoreRun *m_run;
    LiveData *m_live;
    Routing *m_routing;
    Latency *m_latency;
    PublicIP *m_publicIP;
    TakeoverState *m_takeover;
    ConfigOperations *m_config;
};
