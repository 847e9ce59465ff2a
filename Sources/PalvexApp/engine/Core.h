// The application's one model and command object. It holds everything the views show about the
// core (run state, active profile, live data, policies, subscriptions, takeover, log, problems)
// and runs every operation on it. It lives on the main thread; its long operations are detached
// coroutines that resume there, and the main thread is the only writer of its state.
#pragma once

#include "api/APIClient.h"
#include "api/ActiveConnection.h"
#include "api/Connection.h"
#include "api/PolicyGroup.h"
#include "api/PublicIPInfo.h"
#include "api/RouteModels.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"
#include "config/ConfigSummary.h"
#include "config/ProfileDirectoryMonitor.h"
#include "config/ProfileStore.h"
#include "api/Traffic.h"
#include "Platform/Defaults.h"
#include "engine/CoreServices.h"
#include "engine/CoreTask.h"
#include "engine/E2ELaunch.h"
#include "engine/LiveTypes.h"
#include "engine/LogLine.h"
#include "engine/Pane.h"
#include "engine/ProblemNotice.h"
#include "engine/ProblemReporter.h"
#include "engine/SubscriptionTrafficLedger.h"
#include "system/Takeover.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

class Core : public QObject {
    Q_OBJECT

public:
    // Run state of the core.
    class State {
    public:
        enum class Kind { failed, stopped, starting, running };

        static State failed(QString message) { return State(Kind::failed, std::move(message)); }
        static State stopped() { return State(Kind::stopped); }
        static State starting() { return State(Kind::starting); }
        static State running() { return State(Kind::running); }

        State() = default; // stopped
        Kind kind() const { return m_kind; }
        bool isFailed() const { return m_kind == Kind::failed; }
        // The failure as the views show it; empty for the other cases.
        const QString &message() const { return m_message; }

        // Same case, and for failures the same message character for character.
        bool operator==(const State &) const = default;

    private:
        explicit State(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) { }
        Kind m_kind = Kind::stopped;
        QString m_message;
    };

    using ConnectionRateMap = QHash<quint64, DisplayedRates>;
    using NodeTestMap = QHash<QString, NodeTestResult>;
    using LatencyMap = QHash<QString, int>;
    using PendingOptionsMap = QHash<QString, QSet<QString>>;
    using PublicIPMap = QHash<IPFamily, PublicIPInfo>;
    using IPErrorMap = QHash<IPFamily, QString>;
    using MonotonicTime = std::chrono::steady_clock::time_point;

    Q_PROPERTY(Core::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QList<PolicyGroup> groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(QList<LogLine> logs READ logs NOTIFY logsChanged)
    Q_PROPERTY(QList<Connection> connections READ connections NOTIFY connectionsChanged)
    Q_PROPERTY(QList<ActiveConnection> activeConnections READ activeConnections NOTIFY activeConnectionsChanged)
    Q_PROPERTY(std::optional<QString> activeConnectionsError READ activeConnectionsError NOTIFY activeConnectionsErrorChanged)
    Q_PROPERTY(bool activeConnectionsLoaded READ activeConnectionsLoaded NOTIFY activeConnectionsLoadedChanged)
    Q_PROPERTY(bool connectionsLoaded READ connectionsLoaded NOTIFY connectionsLoadedChanged)
    Q_PROPERTY(bool policiesLoaded READ policiesLoaded NOTIFY policiesLoadedChanged)
    Q_PROPERTY(ConnectionRateMap displayedConnectionRates READ displayedConnectionRates NOTIFY displayedConnectionRatesChanged)
    Q_PROPERTY(bool eventsConnected READ eventsConnected NOTIFY eventsConnectedChanged)
    Q_PROPERTY(QSet<QString> testingNodes READ testingNodes NOTIFY testingNodesChanged)
    Q_PROPERTY(NodeTestMap nodeTests READ nodeTests NOTIFY nodeTestsChanged)
    Q_PROPERTY(LatencyMap nodeLatencies READ nodeLatencies NOTIFY nodeLatenciesChanged)
    Q_PROPERTY(QList<SubscriptionNode> catalogNodes READ catalogNodes NOTIFY catalogNodesChanged)
    Q_PROPERTY(QList<PolicyGroup> catalogGroups READ catalogGroups NOTIFY catalogGroupsChanged)
    Q_PROPERTY(std::optional<QString> catalogError READ catalogError NOTIFY catalogErrorChanged)
    Q_PROPERTY(bool loadingCatalog READ loadingCatalog NOTIFY loadingCatalogChanged)
    Q_PROPERTY(QList<SubscriptionStatus> subscriptions READ subscriptions NOTIFY subscriptionsChanged)
    Q_PROPERTY(QList<SubscriptionNotice> subscriptionNotices READ subscriptionNotices NOTIFY subscriptionNoticesChanged)
    Q_PROPERTY(bool updatingSubscriptions READ updatingSubscriptions NOTIFY updatingSubscriptionsChanged)
    Q_PROPERTY(SubscriptionTrafficLedger subscriptionTraffic READ subscriptionTraffic NOTIFY subscriptionTrafficChanged)
    Q_PROPERTY(bool resettingSubscriptionTraffic READ resettingSubscriptionTraffic NOTIFY resettingSubscriptionTrafficChanged)
    Q_PROPERTY(PendingOptionsMap groupPendingOptions READ groupPendingOptions NOTIFY groupPendingOptionsChanged)
    Q_PROPERTY(QSet<QString> batchPendingNodes READ batchPendingNodes NOTIFY batchPendingNodesChanged)
    Q_PROPERTY(PublicIPMap publicIPAddresses READ publicIPAddresses NOTIFY publicIPAddressesChanged)
    Q_PROPERTY(QSet<IPFamily> loadingIPFamilies READ loadingIPFamilies NOTIFY loadingIPFamiliesChanged)
    Q_PROPERTY(IPErrorMap ipInfoErrors READ ipInfoErrors NOTIFY ipInfoErrorsChanged)
    Q_PROPERTY(ConfigSummary summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(std::optional<QString> lastActionError READ lastActionError NOTIFY lastActionErrorChanged)
    Q_PROPERTY(std::optional<ProblemNotice> problemNotice READ problemNotice NOTIFY problemNoticeChanged)
    Q_PROPERTY(bool systemProxyOn READ systemProxyOn NOTIFY systemProxyOnChanged)
    Q_PROPERTY(bool settingSystemProxy READ settingSystemProxy NOTIFY settingSystemProxyChanged)
    Q_PROPERTY(bool settingEnhancedMode READ settingEnhancedMode NOTIFY settingEnhancedModeChanged)
    Q_PROPERTY(std::optional<PendingTakeover> pendingTakeover READ pendingTakeover NOTIFY pendingTakeoverChanged)
    Q_PROPERTY(bool validatingStart READ validatingStart NOTIFY validatingStartChanged)
    Q_PROPERTY(std::optional<QString> otherSystemProxy READ otherSystemProxy NOTIFY otherSystemProxyChanged)
    Q_PROPERTY(bool privileged READ privileged NOTIFY privilegedChanged)
    Q_PROPERTY(DisplayedRates displayedRates READ displayedRates NOTIFY displayedRatesChanged)
    Q_PROPERTY(std::optional<Traffic> traffic READ traffic NOTIFY trafficChanged)
    Q_PROPERTY(QList<TrafficRatePoint> rateHistory READ rateHistory NOTIFY rateHistoryChanged)
    Q_PROPERTY(std::optional<TrafficStats> stats READ stats NOTIFY statsChanged)
    Q_PROPERTY(bool statsFallback READ statsFallback NOTIFY statsFallbackChanged)
    Q_PROPERTY(QList<TrafficRatePoint> statsHistory READ statsHistory NOTIFY statsHistoryChanged)
    Q_PROPERTY(std::optional<QString> statsError READ statsError NOTIFY statsErrorChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(std::optional<GlobalRoute> globalRoute READ globalRoute NOTIFY globalRouteChanged)
    Q_PROPERTY(std::optional<QString> switchingProfile READ switchingProfile NOTIFY switchingProfileChanged)
    Q_PROPERTY(bool changingMode READ changingMode NOTIFY changingModeChanged)
    Q_PROPERTY(bool changingGlobalRoute READ changingGlobalRoute NOTIFY changingGlobalRouteChanged)
    Q_PROPERTY(int automaticLatencyRemaining READ automaticLatencyRemaining NOTIFY automaticLatencyRemainingChanged)
    Q_PROPERTY(int automaticLatencyTotal READ automaticLatencyTotal NOTIFY automaticLatencyTotalChanged)
    Q_PROPERTY(QSet<QString> testingGroups READ testingGroups NOTIFY testingGroupsChanged)
    Q_PROPERTY(int testingTotal READ testingTotal NOTIFY testingTotalChanged)
    Q_PROPERTY(bool reloading READ reloading NOTIFY reloadingChanged)
    Q_PROPERTY(bool restarting READ restarting NOTIFY restartingChanged)
    Q_PROPERTY(QStringList profileNames READ profileNames NOTIFY profileNamesChanged)
    Q_PROPERTY(std::optional<Pane> requestedPane READ requestedPane NOTIFY requestedPaneChanged)
    Q_PROPERTY(bool autoStart READ autoStart NOTIFY autoStartChanged)
    Q_PROPERTY(QString configPath READ configPath NOTIFY configPathChanged)
    Q_PROPERTY(bool discovering READ discovering NOTIFY discoveringChanged)
    Q_PROPERTY(bool updatingProxyChain READ updatingProxyChain NOTIFY updatingProxyChainChanged)
    Q_PROPERTY(bool settingIPv6 READ settingIPv6 NOTIFY settingIPv6Changed)
    Q_PROPERTY(Core::State displayedCoreState READ displayedCoreState NOTIFY displayedCoreStateChanged)
    Q_PROPERTY(bool coreRunning READ coreRunning NOTIFY coreRunningChanged)

public:
    // Most lines the log keeps.
    static constexpr int maxLines = 2000;

    // Settings keys of Core's store (others: SubscriptionTrafficLedger::defaultsKey,
    // ProblemReporter::resourceFailureProfileKey).
    static inline const QString configPathKey = QStringLiteral("configPath");
    static inline const QString autoStartKey = QStringLiteral("autoStart");
    static inline const QString lastTakeoverModeKey = QStringLiteral("takeover.lastMode");
    static inline const QString beforeEnhancedKey = QStringLiteral("takeover.beforeEnhanced");
    static inline const QString routingModeKeyPrefix = QStringLiteral("routing.mode."); // + profile path
    static inline const QString routingGlobalKeyPrefix = QStringLiteral("routing.global."); // + profile path
    static inline const QString seenSubscriptionChangesKey = QStringLiteral("subscriptions.seenChanges.v1");

    // The profile a first launch writes to defaultConfigPath(): 27 lines, no final line feed.
    static const QString starterConfig;

    // `defaults` is the user's store; a preview attachment uses its own isolated store instead.
    // Without `profilesDirectory` the profiles live in profilesDirectory(). `discoverExisting`
    // asks for the clearing up of cores left by an earlier launch. Never fails: problems end up
    // in lastActionError.
    Core(Defaults &defaults, std::optional<QString> profilesDirectory, std::optional<E2ELaunch> attachment,
        bool discoverExisting, CoreServices services, QObject *parent = nullptr);
    ~Core() override;

    // Published properties. Views read them; Core's own operations write them. From outside, views
    // only clear lastActionError, dismiss problemNotice, reset requestedPane and toggle autoStart.
    // A setter announces a change only when the value changed; the four with side effects are
    // state, lastActionError, configPath and autoStart.
    const Core::State &state() const { return m_state; }
    const QList<PolicyGroup> &groups() const { return m_groups; }
    const QList<LogLine> &logs() const { return m_logs; }
    const QList<Connection> &connections() const { return m_connections; }
    const QList<ActiveConnection> &activeConnections() const { return m_activeConnections; }
    const std::optional<QString> &activeConnectionsError() const { return m_activeConnectionsError; }
    bool activeConnectionsLoaded() const { return m_activeConnectionsLoaded; }
    bool connectionsLoaded() const { return m_connectionsLoaded; }
    bool policiesLoaded() const { return m_policiesLoaded; }
    const ConnectionRateMap &displayedConnectionRates() const { return m_displayedConnectionRates; }
    bool eventsConnected() const { return m_eventsConnected; }
    const QSet<QString> &testingNodes() const { return m_testingNodes; }
    const NodeTestMap &nodeTests() const { return m_nodeTests; }
    const LatencyMap &nodeLatencies() const { return m_nodeLatencies; }
    const QList<SubscriptionNode> &catalogNodes() const { return m_catalogNodes; }
    const QList<PolicyGroup> &catalogGroups() const { return m_catalogGroups; }
    const std::optional<QString> &catalogError() const { return m_catalogError; }
    bool loadingCatalog() const { return m_loadingCatalog; }
    const QList<SubscriptionStatus> &subscriptions() const { return m_subscriptions; }
    const QList<SubscriptionNotice> &subscriptionNotices() const { return m_subscriptionNotices; }
    bool updatingSubscriptions() const { return m_updatingSubscriptions; }
    const SubscriptionTrafficLedger &subscriptionTraffic() const { return m_subscriptionTraffic; }
    bool resettingSubscriptionTraffic() const { return m_resettingSubscriptionTraffic; }
    const PendingOptionsMap &groupPendingOptions() const { return m_groupPendingOptions; }
    const QSet<QString> &batchPendingNodes() const { return m_batchPendingNodes; }
    const PublicIPMap &publicIPAddresses() const { return m_publicIPAddresses; }
    const QSet<IPFamily> &loadingIPFamilies() const { return m_loadingIPFamilies; }
    const IPErrorMap &ipInfoErrors() const { return m_ipInfoErrors; }
    const ConfigSummary &summary() const { return m_summary; }
    const std::optional<QString> &lastActionError() const { return m_lastActionError; }
    const std::optional<ProblemNotice> &problemNotice() const { return m_problemNotice; }
    bool systemProxyOn() const { return m_systemProxyOn; }
    bool settingSystemProxy() const { return m_settingSystemProxy; }
    bool settingEnhancedMode() const { return m_settingEnhancedMode; }
    const std::optional<PendingTakeover> &pendingTakeover() const { return m_pendingTakeover; }
    bool validatingStart() const { return m_validatingStart; }
    const std::optional<QString> &otherSystemProxy() const { return m_otherSystemProxy; }
    bool privileged() const { return m_privileged; }
    const DisplayedRates &displayedRates() const { return m_displayedRates; }
    const std::optional<Traffic> &traffic() const { return m_traffic; }
    const QList<TrafficRatePoint> &rateHistory() const { return m_rateHistory; }
    const std::optional<TrafficStats> &stats() const { return m_stats; }
    bool statsFallback() const { return m_statsFallback; }
    const QList<TrafficRatePoint> &statsHistory() const { return m_statsHistory; }
    const std::optional<QString> &statsError() const { return m_statsError; }
    const QString &mode() const { return m_mode; }
    const std::optional<GlobalRoute> &globalRoute() const { return m_globalRoute; }
    const std::optional<QString> &switchingProfile() const { return m_switchingProfile; }
    bool changingMode() const { return m_changingMode; }
    bool changingGlobalRoute() const { return m_changingGlobalRoute; }
    int automaticLatencyRemaining() const { return m_automaticLatencyRemaining; }
    int automaticLatencyTotal() const { return m_automaticLatencyTotal; }
    const QSet<QString> &testingGroups() const { return m_testingGroups; }
    int testingTotal() const { return m_testingTotal; }
    bool reloading() const { return m_reloading; }
    bool restarting() const { return m_restarting; }
    const QStringList &profileNames() const { return m_profileNames; }
    const std::optional<Pane> &requestedPane() const { return m_requestedPane; }
    bool autoStart() const { return m_autoStart; }
    const QString &configPath() const { return m_configPath; }
    bool discovering() const { return m_discovering; }
    bool updatingProxyChain() const { return m_updatingProxyChain; }
    bool settingIPv6() const { return m_settingIPv6; }

    void setState(Core::State value);
    void setGroups(QList<PolicyGroup> value);
    void setLogs(QList<LogLine> value);
    void setConnections(QList<Connection> value);
    void setActiveConnections(QList<ActiveConnection> value);
    void setActiveConnectionsError(std::optional<QString> value);
    void setActiveConnectionsLoaded(bool value);
    void setConnectionsLoaded(bool value);
    void setPoliciesLoaded(bool value);
    void setDisplayedConnectionRates(ConnectionRateMap value);
    void setEventsConnected(bool value);
    void setTestingNodes(QSet<QString> value);
    void setNodeTests(NodeTestMap value);
    void setNodeLatencies(LatencyMap value);
    void setCatalogNodes(QList<SubscriptionNode> value);
    void setCatalogGroups(QList<PolicyGroup> value);
    void setCatalogError(std::optional<QString> value);
    void setLoadingCatalog(bool value);
    void setSubscriptions(QList<SubscriptionStatus> value);
    void setSubscriptionNotices(QList<SubscriptionNotice> value);
    void setUpdatingSubscriptions(bool value);
    void setSubscriptionTraffic(SubscriptionTrafficLedger value);
    void setResettingSubscriptionTraffic(bool value);
    void setGroupPendingOptions(PendingOptionsMap value);
    void setBatchPendingNodes(QSet<QString> value);
    void setPublicIPAddresses(PublicIPMap value);
    void setLoadingIPFamilies(QSet<IPFamily> value);
    void setIpInfoErrors(IPErrorMap value);
    void setSummary(ConfigSummary value);
    void setLastActionError(std::optional<QString> value);
    void setProblemNotice(std::optional<ProblemNotice> value);
    void setSystemProxyOn(bool value);
    void setSettingSystemProxy(bool value);
    void setSettingEnhancedMode(bool value);
    void setPendingTakeover(std::optional<PendingTakeover> value);
    void setValidatingStart(bool value);
    void setOtherSystemProxy(std::optional<QString> value);
    void setPrivileged(bool value);
    void setDisplayedRates(DisplayedRates value);
    void setTraffic(std::optional<Traffic> value);
    void setRateHistory(QList<TrafficRatePoint> value);
    void setStats(std::optional<TrafficStats> value);
    void setStatsFallback(bool value);
    void setStatsHistory(QList<TrafficRatePoint> value);
    void setStatsError(std::optional<QString> value);
    void setMode(QString value);
    void setGlobalRoute(std::optional<GlobalRoute> value);
    void setSwitchingProfile(std::optional<QString> value);
    void setChangingMode(bool value);
    void setChangingGlobalRoute(bool value);
    void setAutomaticLatencyRemaining(int value);
    void setAutomaticLatencyTotal(int value);
    void setTestingGroups(QSet<QString> value);
    void setTestingTotal(int value);
    void setReloading(bool value);
    void setRestarting(bool value);
    void setProfileNames(QStringList value);
    void setRequestedPane(std::optional<Pane> value);
    void setAutoStart(bool value);
    void setConfigPath(QString value);
    void setDiscovering(bool value);
    void setUpdatingProxyChain(bool value);
    void setSettingIPv6(bool value);

    // The run state the views show: a pending takeover switch shows its outcome at once.
    State displayedCoreState() const;
    // A core runs under this application's control: the tunnel, a preview attachment, a child
    // process or a root process.
    bool coreRunning() const;

    const std::optional<E2ELaunch> &attachment() const { return m_attachment; }
    // The one store of every key above; settings cards read and write their own keys there too.
    Defaults &defaults() const { return *m_defaults; }

    // The legacy single profile, and configPath when the settings name none.
    QString defaultConfigPath() const;
    // Where the profile store keeps the profiles unless told otherwise.
    QString profilesDirectory() const;
    // The pid file and log of a core left running, the root core's log, diagnostics.
    QString logDir() const;
    // The core executable: the bundle's Resources/palvex, else $PALVEX_CORE (whatever it holds),
    // else the build tree's reference core when it is there; none otherwise. Read anew each time.
    std::optional<QString> coreBinary() const;

    // Re-reads the active profile into summary; an unreadable file counts as empty text.
    void refreshSummary();
    // The control API of the current core, made anew on every read: the attached core in preview
    // mode, else 127.0.0.1 and the API port of the running core's profile (of the active profile
    // while none runs). None without a usable api-listen.
    std::optional<APIClient> api() const;

    // The profiles directory and the active profile; none when the directory could not be opened.
    ProfileStore *profileStore() const { return m_profileStore.get(); }
    // Publishes the stored profiles' names when they changed; a failure goes to lastActionError.
    void refreshProfiles();
    const CoreServices &services() const { return m_services; }
    bool windowVisible() const { return m_windowVisible; }
    const std::optional<QString> &takeoverProgress() const { return m_takeoverProgress; }
    bool takeoverWorkerRunning() const { return m_takeoverWorker.has_value(); }

    // Problem reporting: explains the text into problemNotice, without repeating a notice.
    void reportProblem(const QString &text, ProblemReporter::TimePoint now);
    // A downloaded resource is stale: at most once per launch and per profile.
    void reportResourceUpdateProblem(const QString &text);

    // The application log. Every part of the application adds lines through appendLog: lines
    // that coalesce are published together shortly after the first of a burst, the others at
    // once with everything waiting before them. `time` is the core's own time text, if any.
    LogLine appendLog(const std::optional<QString> &time, const QString &level, const QString &message, bool coalesce);
    void clearLogs();
    // The display form of a core time text: "HH:mm:ss" local time for an ISO 8601 date with a
    // zone and without fractions, else the text unchanged.
    static QString shortTime(const QString &coreTime);
    // The profile line a check error text of the core names ("line 12"), or none.
    static std::optional<qint64> errorLine(const QString &text);

    // Visibility of a window ("main" or "dashboard"); hiding the last one stops the event stream.
    void setWindowVisible(bool visible, const QString &source);
    // A recent connection from a core log line, or none when the message is no connection line.
    static std::optional<Connection> connection(const LogLine &line);

    // Filled by the live-data operations; each takes the client of the run it serves.
    virtual QCoro::Task<> restoreRoutingPreferences(APIClient api);
    virtual QCoro::Task<bool> refreshPolicies(APIClient api);
    virtual QCoro::Task<> sampleTraffic(APIClient api);
    virtual QCoro::Task<> refreshConnections(APIClient api);
    virtual QCoro::Task<> refreshActiveConnections(APIClient api);
    virtual QCoro::Task<> sampleStats(APIClient api);
    virtual QCoro::Task<> followEvents(APIClient api);
    void resetStats();
    void savePresentation();
    void cancelAutomaticLatencyTests();

    // Filled by the takeover and configuration operations.
    virtual void refreshSystemProxy();
    virtual void networkEnvironmentChanged();
    virtual void receiveSubscriptions(QList<SubscriptionStatus> subscriptions);
    // Activates the profile at `path`: stores it as configPath and lets problems of the new profile
    // be shown afresh. The profile switch adds its other steps.
    void applyProfilePath(const QString &path);
    virtual QCoro::Task<std::optional<QString>> changeTakeover(TakeoverMode target, bool forceRestart, bool keepCoreOnDisable,
        std::optional<QUuid> reservation, bool restoreFromEnhanced, TakeoverActionsRef actions, TakeoverSystemRef system);

    // The core's life. start() launches the core for the active profile in the way its summary asks
    // (tunnel, root through the daemon, or child process); stop() ends the run and leaves the state
    // to the run's end; restart() stops, waits and starts again; stopForQuit() blocks, bounded, and
    // leaves no core of this application behind. All four return at once but stopForQuit().
    void start(bool resetProblemHistory);
    void stop();
    void restart();
    void stopForQuit();

    // Switches the takeover on once per launch when the setting asks for it: after the clearing
    // up at launch and whenever the main window is shown; does nothing while a core runs.
    void requestAutomaticStart();

Q_SIGNALS:
    void stateChanged();
    void groupsChanged();
    void logsChanged();
    void connectionsChanged();
    void activeConnectionsChanged();
    void activeConnectionsErrorChanged();
    void activeConnectionsLoadedChanged();
    void connectionsLoadedChanged();
    void policiesLoadedChanged();
    void displayedConnectionRatesChanged();
    void eventsConnectedChanged();
    void testingNodesChanged();
    void nodeTestsChanged();
    void nodeLatenciesChanged();
    void catalogNodesChanged();
    void catalogGroupsChanged();
    void catalogErrorChanged();
    void loadingCatalogChanged();
    void subscriptionsChanged();
    void subscriptionNoticesChanged();
    void updatingSubscriptionsChanged();
    void subscriptionTrafficChanged();
    void resettingSubscriptionTrafficChanged();
    void groupPendingOptionsChanged();
    void batchPendingNodesChanged();
    void publicIPAddressesChanged();
    void loadingIPFamiliesChanged();
    void ipInfoErrorsChanged();
    void summaryChanged();
    void lastActionErrorChanged();
    void problemNoticeChanged();
    void systemProxyOnChanged();
    void settingSystemProxyChanged();
    void settingEnhancedModeChanged();
    void pendingTakeoverChanged();
    void validatingStartChanged();
    void otherSystemProxyChanged();
    void privilegedChanged();
    void displayedRatesChanged();
    void trafficChanged();
    void rateHistoryChanged();
    void statsChanged();
    void statsFallbackChanged();
    void statsHistoryChanged();
    void statsErrorChanged();
    void modeChanged();
    void globalRouteChanged();
    void switchingProfileChanged();
    void changingModeChanged();
    void changingGlobalRouteChanged();
    void automaticLatencyRemainingChanged();
    void automaticLatencyTotalChanged();
    void testingGroupsChanged();
    void testingTotalChanged();
    void reloadingChanged();
    void restartingChanged();
    void profileNamesChanged();
    void requestedPaneChanged();
    void autoStartChanged();
    void configPathChanged();
    void discoveringChanged();
    void updatingProxyChainChanged();
    void settingIPv6Changed();
    void displayedCoreStateChanged();
    void coreRunningChanged();
    // Every time a failure text was handed to problem reporting, whether or not it became a notice.
    void problemReported(const QString &text);

private:
    friend struct CoreInspector; // tests read the private fields
    friend struct CoreLifecycle; // starting, stopping and the output of the core's runs
    friend struct CoreStartup; // clearing up at launch, the poll loop and automatic start

    // Assigns and tells whether the value changed.
    template <class T> static bool assign(T &field, T value)
    {
        if (field == value)
            return false;
        field = std::move(value);
        return true;
    }

    // Private fields that change coreRunning go through these, so that it is announced.
    void setProcess(QProcess *process);
    void setRootPID(std::optional<qint32> pid);
    void setNetworkExtensionActive(bool active);
    void noteCoreRunning(bool before);
    void noteDisplayedState(const State &before);

    void writeConfigPath();
    void writeAutoStart();
    // A first launch gets the starter profile at defaultConfigPath(); nothing else is touched.
    void ensureConfigExists();
    void loadNodeTests(const QString &path);
    // Preview mode: whether the attached core runs as root.
    QCoro::Task<> readAttachedPrivilege();
    // The profile store in `directory` (else profilesDirectory()), its names and its monitor.
    void openProfiles(const std::optional<QString> &directory);
    // The directory monitor of the profile store; calls refreshProfiles() on changes.
    void watchProfiles();

    void flushLogs();
    QCoro::Task<> flushLogsLater(CancelToken token);

    // The one place where a run ends, whatever ended it, and the root core's log.
    void exited(int code);
    void followLog();

    // The clearing up at launch and the poll loop of every run.
    QCoro::Task<> clearUpAtLaunch();
    QCoro::Task<> pollLoop();

    // Per-profile cache of what the pages showed, restored when the profile is active again.
    struct Presentation {
        QList<PolicyGroup> groups;
        QList<PolicyGroup> catalogGroups;
        QList<SubscriptionNode> nodes;
        LatencyMap latencies;
        NodeTestMap tests;
        QHash<QString, QDateTime> measuredAt;
        QList<SubscriptionStatus> subscriptions;
        std::optional<GlobalRoute> global;
        QString mode;

        bool operator==(const Presentation &) const = default;
    };

    CoreServices m_services;
    std::unique_ptr<Defaults> m_previewDefaults; // the isolated store of preview mode
    Defaults *m_defaults;
    std::unique_ptr<ProfileStore> m_profileStore;
    std::unique_ptr<ProfileDirectoryMonitor> m_profileDirectoryMonitor;

    // Published.
    Core::State m_state;
    QList<PolicyGroup> m_groups;
    QList<LogLine> m_logs;
    QList<Connection> m_connections;
    QList<ActiveConnection> m_activeConnections;
    std::optional<QString> m_activeConnectionsError;
    bool m_activeConnectionsLoaded { false };
    bool m_connectionsLoaded { false };
    bool m_policiesLoaded { false };
    ConnectionRateMap m_displayedConnectionRates;
    bool m_eventsConnected { false };
    QSet<QString> m_testingNodes;
    NodeTestMap m_nodeTests;
    LatencyMap m_nodeLatencies;
    QList<SubscriptionNode> m_catalogNodes;
    QList<PolicyGroup> m_catalogGroups;
    std::optional<QString> m_catalogError;
    bool m_loadingCatalog { false };
    QList<SubscriptionStatus> m_subscriptions;
    QList<SubscriptionNotice> m_subscriptionNotices;
    bool m_updatingSubscriptions { false };
    SubscriptionTrafficLedger m_subscriptionTraffic;
    bool m_resettingSubscriptionTraffic { false };
    PendingOptionsMap m_groupPendingOptions;
    QSet<QString> m_batchPendingNodes;
    PublicIPMap m_publicIPAddresses;
    QSet<IPFamily> m_loadingIPFamilies;
    IPErrorMap m_ipInfoErrors;
    ConfigSummary m_summary; // of the empty text until the active profile is read
    std::optional<QString> m_lastActionError;
    std::optional<ProblemNotice> m_problemNotice;
    bool m_systemProxyOn { false };
    bool m_settingSystemProxy { false };
    bool m_settingEnhancedMode { false };
    std::optional<PendingTakeover> m_pendingTakeover;
    bool m_validatingStart { false };
    std::optional<QString> m_otherSystemProxy;
    bool m_privileged { false };
    DisplayedRates m_displayedRates;
    std::optional<Traffic> m_traffic;
    QList<TrafficRatePoint> m_rateHistory;
    std::optional<TrafficStats> m_stats;
    bool m_statsFallback { false };
    QList<TrafficRatePoint> m_statsHistory;
    std::optional<QString> m_statsError;
    QString m_mode { QStringLiteral("rule") };
    std::optional<GlobalRoute> m_globalRoute;
    std::optional<QString> m_switchingProfile;
    bool m_changingMode { false };
    bool m_changingGlobalRoute { false };
    int m_automaticLatencyRemaining { 0 };
    int m_automaticLatencyTotal { 0 };
    QSet<QString> m_testingGroups;
    int m_testingTotal { 0 };
    bool m_reloading { false };
    bool m_restarting { false };
    QStringList m_profileNames;
    std::optional<Pane> m_requestedPane;
    bool m_autoStart { false };
    QString m_configPath;
    bool m_discovering { true };
    bool m_updatingProxyChain { false };
    bool m_settingIPv6 { false };

    // Preview mode: attached to a core someone else runs; never starts or stops one.
    const std::optional<E2ELaunch> m_attachment;

    // The core's run.
    std::optional<ConfigSummary> m_runningSummary; // the profile the running core was started with
    QPointer<QProcess> m_process; // the core started as this application's child
    std::optional<qint32> m_rootPID; // a core running as root, started through the daemon or adopted
    bool m_rootViaHelper = false; // the daemon started it for us, so the daemon stops it
    QString m_rootLog; // the root core's log file
    quint64 m_logOffset = 0; // how far m_rootLog has been read
    QString m_pending; // child output not yet ended by a line feed
    std::optional<QString> m_startupError; // last "error:" line of the run
    bool m_stopping = false; // an exit during a stop is no failure
    bool m_networkExtensionActive = false; // the core runs inside the tunnel
    std::optional<TaskHandle> m_pollTask;
    QUuid m_monitoringID = QUuid::createUuid(); // identity of the current run
    bool m_autoStarted = false;
    bool m_privilegedStartInFlight = false; // the daemon was asked to start a core and has not answered

    // The log.
    QList<LogLine> m_pendingLogs;
    std::optional<TaskHandle> m_logFlushTask;
    qint64 m_nextID = 0;

    // Problem notices: recent headlines and the once-per-launch stale-resource notice.
    ProblemReporter m_problems;

    // Takeover and system proxy.
    std::optional<QString> m_takeoverProgress;
    std::optional<TaskHandle> m_takeoverWorker;
    TakeoverActionsRef m_requestedTakeoverActions;
    TakeoverSystemRef m_requestedTakeoverSystem;
    QUuid m_systemProxyRefreshID = QUuid::createUuid();
    QHash<QString, QDateTime> m_validatedConfigs; // profile text → time it passed the core's check
    std::optional<TaskHandle> m_networkRecoveryTask;
    // Quiet periods are measured on the monotonic clock: the wall clock jumps after a wake-up.
    MonotonicTime m_lastNetworkChangeAt = MonotonicTime::min();
    MonotonicTime m_lastNetworkRecoveryAt = MonotonicTime::min();

    // Windows and live data.
    QSet<QString> m_visibleWindows { QStringLiteral("main") };
    bool m_windowVisible = true;
    QSet<QString> m_activeConnectionObservers;
    std::optional<TaskHandle> m_eventTask;
    std::optional<TaskHandle> m_eventRefreshTask;
    LiveRateSource m_rateSource;
    std::optional<TaskHandle> m_trafficPollTask; // yields a Traffic or fails
    std::optional<std::pair<Traffic, MonotonicTime>> m_pollBaseline;
    std::optional<quint64> m_lastEventTimeMs;
    QList<TrafficStatsSample> m_policyRateHistory;
    std::optional<MonotonicTime> m_connectionRatesSampleAt;
    QSet<quint64> m_activeSnapshotChanges;
    bool m_activeRefreshInFlight = false;
    QUuid m_activeRefreshID = QUuid::createUuid();
    QUuid m_connectionsRefreshID = QUuid::createUuid();
    bool m_usesConnectionAPI = true;
    QSet<qint64> m_clearedConnectionIDs;
    bool m_requestsDirty = true;
    MonotonicTime m_lastSubscriptionPoll = MonotonicTime::min();
    QUuid m_subscriptionTrafficRevision = QUuid::createUuid();

    // Latency tests and the catalog.
    QHash<QString, QUuid> m_nodeTestTokens;
    QHash<QString, QUuid> m_groupTestTokens;
    std::optional<TaskHandle> m_batchNodeTest;
    QUuid m_batchNodeTestToken = QUuid::createUuid();
    bool m_automaticLatencyEnabled = false;
    std::optional<TaskHandle> m_automaticLatencyTask;
    QUuid m_automaticLatencyGeneration = QUuid::createUuid();
    QSet<QString> m_automaticTestingNames;
    QHash<QString, QDateTime> m_automaticMeasuredAt;
    int m_latencyRevision = 0;
    QUuid m_catalogRevision = QUuid::createUuid();
    std::optional<QDateTime> m_catalogLoadedAt;
    QHash<QString, Presentation> m_presentations; // profile path → what the pages showed

    // Public IP information.
    QHash<IPFamily, QUuid> m_ipInfoGenerations;
    QString m_ipInfoLoadedKey;
    QHash<IPFamily, QDateTime> m_ipInfoLoadedAt;
};

Q_DECLARE_METATYPE(Core::State)
