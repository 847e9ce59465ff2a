// The application's one model and command object: the table of everything the views show about
// the core and of every command, on the main thread, which is the only writer. Each concern's state
// and machinery is an object Core owns under engine/ (CoreRun, TakeoverState, LiveData and its
// LiveFeed, Latency, Routing, PublicIP, ConfigOperations), documented there; its values are published
// here under stable names, each group's change announced once by its signal after all values of the
// change were set.
#pragma once

#include "api/APIClient.h"
#include "api/ActiveConnection.h"
#include "api/Connection.h"
#include "api/Traffic.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreAccess.h"
#include "engine/CoreHooks.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/CoreState.h"
#include "engine/EngineCommands.h"
#include "engine/E2ELaunch.h"
#include "engine/Latency.h"
#include "engine/LiveTypes.h"
#include "engine/Pane.h"
#include "engine/ProblemNotice.h"
#include "engine/ProblemReporter.h"
#include "engine/PublicIP.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "Platform/Defaults.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ConfigOperations;
class ControlAPISource;
class LiveData;
class LiveFeed;
class ProfileDirectoryMonitor;
class ProfileStore;

class Core : public QObject {
    Q_OBJECT

public:
    using State = CoreState;

    // MARK: Published state, by group
    // Run status.
    Q_PROPERTY(Core::State state READ state NOTIFY statusChanged)
    Q_PROPERTY(Core::State displayedCoreState READ displayedCoreState NOTIFY statusChanged)
    Q_PROPERTY(bool coreRunning READ coreRunning NOTIFY statusChanged)
    Q_PROPERTY(bool privileged READ privileged NOTIFY statusChanged)
    Q_PROPERTY(bool discovering READ discovering NOTIFY statusChanged)
    Q_PROPERTY(bool restarting READ restarting NOTIFY statusChanged)
    // Log.
    Q_PROPERTY(QList<LogLine> logs READ logs NOTIFY logsChanged)
    // Takeover.
    Q_PROPERTY(bool systemProxyOn READ systemProxyOn NOTIFY takeoverChanged)
    Q_PROPERTY(bool settingSystemProxy READ settingSystemProxy NOTIFY takeoverChanged)
    Q_PROPERTY(bool settingEnhancedMode READ settingEnhancedMode NOTIFY takeoverChanged)
    Q_PROPERTY(std::optional<PendingTakeover> pendingTakeover READ pendingTakeover NOTIFY takeoverChanged)
    Q_PROPERTY(bool validatingStart READ validatingStart NOTIFY takeoverChanged)
    Q_PROPERTY(std::optional<QString> otherSystemProxy READ otherSystemProxy NOTIFY takeoverChanged)
    // Traffic.
    Q_PROPERTY(std::optional<Traffic> traffic READ traffic NOTIFY trafficChanged)
    Q_PROPERTY(DisplayedRates displayedRates READ displayedRates NOTIFY trafficChanged)
    Q_PROPERTY(QList<TrafficRatePoint> rateHistory READ rateHistory NOTIFY trafficChanged)
    Q_PROPERTY(std::optional<TrafficStats> stats READ stats NOTIFY trafficChanged)
    Q_PROPERTY(bool statsFallback READ statsFallback NOTIFY trafficChanged)
    Q_PROPERTY(QList<TrafficRatePoint> statsHistory READ statsHistory NOTIFY trafficChanged)
    Q_PROPERTY(std::optional<QString> statsError READ statsError NOTIFY trafficChanged)
    Q_PROPERTY(bool eventsConnected READ eventsConnected NOTIFY trafficChanged)
    // Connections (the row-level changes: LiveData::connectionsUpdated and requestsUpdated).
    Q_PROPERTY(QList<Connection> connections READ connections NOTIFY connectionsChanged)
    Q_PROPERTY(QList<ActiveConnection> activeConnections READ activeConnections NOTIFY connectionsChanged)
    Q_PROPERTY(std::optional<QString> activeConnectionsError READ activeConnectionsError NOTIFY connectionsChanged)
    Q_PROPERTY(bool activeConnectionsLoaded READ activeConnectionsLoaded NOTIFY connectionsChanged)
    Q_PROPERTY(bool connectionsLoaded READ connectionsLoaded NOTIFY connectionsChanged)
    Q_PROPERTY(LiveData::ConnectionRateMap displayedConnectionRates READ displayedConnectionRates NOTIFY connectionsChanged)
    // Policies.
    Q_PROPERTY(QList<PolicyGroup> groups READ groups NOTIFY policiesChanged)
    Q_PROPERTY(bool policiesLoaded READ policiesLoaded NOTIFY policiesChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY policiesChanged)
    Q_PROPERTY(std::optional<GlobalRoute> globalRoute READ globalRoute NOTIFY policiesChanged)
    Q_PROPERTY(bool changingMode READ changingMode NOTIFY policiesChanged)
    Q_PROPERTY(bool changingGlobalRoute READ changingGlobalRoute NOTIFY policiesChanged)
    Q_PROPERTY(Routing::PendingOptionsMap groupPendingOptions READ groupPendingOptions NOTIFY policiesChanged)
    Q_PROPERTY(QSet<QString> batchPendingNodes READ batchPendingNodes NOTIFY policiesChanged)
    // Latency.
    Q_PROPERTY(QSet<QString> testingNodes READ testingNodes NOTIFY latencyChanged)
    Q_PROPERTY(Latency::NodeTestMap nodeTests READ nodeTests NOTIFY latencyChanged)
    Q_PROPERTY(Latency::LatencyMap nodeLatencies READ nodeLatencies NOTIFY latencyChanged)
    Q_PROPERTY(int automaticLatencyRemaining READ automaticLatencyRemaining NOTIFY latencyChanged)
    Q_PROPERTY(int automaticLatencyTotal READ automaticLatencyTotal NOTIFY latencyChanged)
    Q_PROPERTY(QSet<QString> testingGroups READ testingGroups NOTIFY latencyChanged)
    Q_PROPERTY(int testingTotal READ testingTotal NOTIFY latencyChanged)
    // Public IP.
    Q_PROPERTY(PublicIP::PublicIPMap publicIPAddresses READ publicIPAddresses NOTIFY publicIPChanged)
    Q_PROPERTY(QSet<IPFamily> loadingIPFamilies READ loadingIPFamilies NOTIFY publicIPChanged)
    Q_PROPERTY(PublicIP::IPErrorMap ipInfoErrors READ ipInfoErrors NOTIFY publicIPChanged)
    // Notices, and what views may write.
    Q_PROPERTY(std::optional<QString> lastActionError READ lastActionError NOTIFY noticesChanged)
    Q_PROPERTY(std::optional<ProblemNotice> problemNotice READ problemNotice NOTIFY noticesChanged)
    Q_PROPERTY(std::optional<Pane> requestedPane READ requestedPane NOTIFY requestedPaneChanged)
    Q_PROPERTY(bool autoStart READ autoStart NOTIFY autoStartChanged)

    // Most lines the log and the recent requests keep.
    static constexpr int maxLines = CoreRun::maxLines;

    // The profile a first launch writes to defaultConfigPath(): 27 lines, no final line feed.
    static const QString starterConfig;

    // `defaults` is the user's store; a preview attachment uses its own isolated store instead.
    // Without `profilesDirectory` the profiles live in profilesDirectory(). `discoverExisting`
    // asks for the clearing up of cores left by an earlier launch. Never fails: problems end up
    // in lastActionError.
    Core(Defaults &defaults, std::optional<QString> profilesDirectory, std::optional<E2ELaunch> attachment,
        bool discoverExisting, CoreServices services, QObject *parent = nullptr);
    ~Core() override;

    // The concern objects, for their groups' signals and their own read-only surface.
    const CoreRun &run() const { return *m_run; }
    const TakeoverState &takeover() const { return *m_takeover; }
    const LiveData &live() const { return *m_live; }
    const Latency &latency() const { return *m_latency; }
    const Routing &routing() const { return *m_routing; }
    const PublicIP &publicIP() const { return *m_publicIP; }
    const ConfigOperations &config() const;
    // The profile, edit and subscription commands; engine code and tests call them here.
    ConfigOperations &config();
    const TakeoverOperations &takeoverOperations() const { return *m_takeoverOps; }
    // The concern objects as the commands views send; `pending` gives the ones not yet on them.
    EngineCommands commands(const EngineCommands &pending);

    const State &state() const { return m_run->state(); }
    State displayedCoreState() const { return m_run->displayedCoreState(); }
    bool coreRunning() const { return m_run->coreRunning(); }
    bool privileged() const { return m_run->privileged(); }
    bool discovering() const { return m_run->discovering(); }
    bool restarting() const { return m_run->restarting(); }
    const QList<LogLine> &logs() const { return m_run->logs(); }
    bool systemProxyOn() const { return m_takeover->systemProxyOn(); }
    bool settingSystemProxy() const { return m_takeover->settingSystemProxy(); }
    bool settingEnhancedMode() const { return m_takeover->settingEnhancedMode(); }
    const std::optional<PendingTakeover> &pendingTakeover() const { return m_takeover->pendingTakeover(); }
    bool validatingStart() const { return m_takeover->validatingStart(); }
    const std::optional<QString> &otherSystemProxy() const { return m_takeover->otherSystemProxy(); }
    const std::optional<Traffic> &traffic() const;
    const DisplayedRates &displayedRates() const;
    const QList<TrafficRatePoint> &rateHistory() const;
    const std::optional<TrafficStats> &stats() const;
    bool statsFallback() const;
    const QList<TrafficRatePoint> &statsHistory() const;
    const std::optional<QString> &statsError() const;
    bool eventsConnected() const;
    const QList<Connection> &connections() const;
    const QList<ActiveConnection> &activeConnections() const;
    const std::optional<QString> &activeConnectionsError() const;
    bool activeConnectionsLoaded() const;
    bool connectionsLoaded() const;
    const QHash<quint64, DisplayedRates> &displayedConnectionRates() const;
    const QList<PolicyGroup> &groups() const { return m_routing->groups(); }
    bool policiesLoaded() const { return m_routing->policiesLoaded(); }
    const QString &mode() const { return m_routing->mode(); }
    const std::optional<GlobalRoute> &globalRoute() const { return m_routing->globalRoute(); }
    bool changingMode() const { return m_routing->changingMode(); }
    bool changingGlobalRoute() const { return m_routing->changingGlobalRoute(); }
    const Routing::PendingOptionsMap &groupPendingOptions() const { return m_routing->groupPendingOptions(); }
    const QSet<QString> &batchPendingNodes() const { return m_routing->batchPendingNodes(); }
    const QSet<QString> &testingNodes() const { return m_latency->testingNodes(); }
    const Latency::NodeTestMap &nodeTests() const { return m_latency->nodeTests(); }
    const Latency::LatencyMap &nodeLatencies() const { return m_latency->nodeLatencies(); }
    int automaticLatencyRemaining() const { return m_latency->automaticLatencyRemaining(); }
    int automaticLatencyTotal() const { return m_latency->automaticLatencyTotal(); }
    const QSet<QString> &testingGroups() const { return m_latency->testingGroups(); }
    int testingTotal() const { return m_latency->testingTotal(); }
    const PublicIP::PublicIPMap &publicIPAddresses() const { return m_publicIP->addresses(); }
    const QSet<IPFamily> &loadingIPFamilies() const { return m_publicIP->loadingFamilies(); }
    const PublicIP::IPErrorMap &ipInfoErrors() const { return m_publicIP->errors(); }
    const std::optional<QString> &lastActionError() const { return m_lastActionError; }
    const std::optional<ProblemNotice> &problemNotice() const { return m_problemNotice; }
    const std::optional<Pane> &requestedPane() const { return m_requestedPane; }
    bool autoStart() const { return m_autoStart; }

    // What views may write (automatic start is written to the settings on every assignment).
    void setLastActionError(std::optional<QString> value);
    void setProblemNotice(std::optional<ProblemNotice> value);
    void setRequestedPane(std::optional<Pane> value);
    void setAutoStart(bool value);

    // MARK: Environment
    const std::optional<E2ELaunch> &attachment() const { return m_attachment; }
    // The one settings store; read and write it through SettingsKeys.
    Defaults &defaults() const { return *m_defaults; }
    const CoreServices &services() const { return m_services; }
    // Whether the session's desktop has a system proxy setting the switch can point at the core.
    bool desktopHasSystemProxy() const { return !m_services.noSystemProxyStore; }
    // The legacy single profile, and configPath when the settings name none.
    QString defaultConfigPath() const;
    // Where the profile store keeps the profiles unless told otherwise.
    QString profilesDirectory() const;
    // The pid file and log of a core left running, the root core's log, diagnostics.
    QString logDir() const;
    // The core executable (Resources/palvex, $PALVEX_CORE, the build tree's), read anew; virtual for tests.
    virtual std::optional<QString> coreBinary() const;
    // The control API of the attached core, else of the running (else the active) profile's port.
    std::optional<APIClient> api() const;
    // The profiles directory and the active profile; none when the directory could not be opened.
    ProfileStore *profileStore() const { return m_profileStore.get(); }

    // MARK: Commands
    // The core's life (CoreRun); all return at once but stopForQuit(), which blocks, bounded.
    void start(bool resetProblemHistory);
    void stop();
    void restart();
    void stopForQuit();
    // Switches the takeover on once per launch when the setting asks for it.
    void requestAutomaticStart();

    // Re-reads the active profile into summary; an unreadable file counts as empty text.
    void refreshSummary();
    // Follows the store's active profile after an activation or rename (see switchProfileState).
    void applyProfilePath();

    // Problem reporting into problemNotice, without repeating a notice (ProblemReporter).
    void reportProblem(const QString &text, ProblemReporter::TimePoint now);
    // A downloaded resource is stale: at most once per launch and per profile.
    void reportResourceUpdateProblem(const QString &text);
    // Lets every recent headline be shown again.
    void clearRecentProblems();

    // The application log (CoreRun): every part of the application adds its lines through appendLog.
    LogLine appendLog(const std::optional<QString> &time, const QString &level, const QString &message, bool coalesce);
    void clearLogs();

    // Visibility of a window ("main" or "dashboard"); hiding the last one stops the event stream.
    void setWindowVisible(bool visible, const QString &source);
    // A view that shows the live speeds while no window may be visible (the tray) keeps them live.
    void watchRates(bool on, const QString &source);
    // The connection lists' commands (LiveData); close failures go to lastActionError.
    void observeActiveConnections(bool on, const QString &source);
    void clearConnections();
    void closeConnection(quint64 id);
    void closeAllConnections();
    // One frame of the event stream (LiveFeed); throws for a payload that does not decode.
    QCoro::Task<> receiveEvent(SSEFrame frame, APIClient api);
    // Forgets what a run's statistics and rates measured; the traffic totals stay.
    void resetStats();
    // Reads the public addresses that are due (PublicIP); `lookup` replaces the core for tests.
    QCoro::Task<> refreshIPInfo(bool force, PublicIP::Lookup lookup = {});

    // Keeps what the pages show for the active profile, for when it is active again.
    void savePresentation();
    void cancelAutomaticLatencyTests();

    // MARK: Routing
    // A takeover request waits or is applied, or the system proxy or enhanced mode is being set.
    bool takeoverBusy() const { return pendingTakeover() || settingSystemProxy() || settingEnhancedMode(); }
    // Applies a group list of the core, merged with the application's own measurements.
    void updateGroups(QList<PolicyGroup> groups, bool preferTestResults);
    // Picks an option of a select group of the running core.
    void select(const QString &group, const QString &option);
    // The outbound mode ("direct", "global", "rule") and the global exit, remembered per profile.
    void setMode(const QString &mode);
    void selectGlobal(const QString &option);
    // The live-data side of a profile switch: what was kept for `path` is shown again.
    void switchProfileState(const QString &path);
    // Starts a pass of automatic latency tests when one may start and a name is due.
    virtual void scheduleAutomaticLatencyTests(bool force);
    // Lets the automatic latency tests run from now on: loads the catalog, then asks for a pass.
    void enableAutomaticLatencyTesting();

    // MARK: Latency tests
    // Measures one node, a batch of nodes (16 at a time at most), or everything again.
    void testNode(const QString &node);
    void testNodes(const QStringList &nodes);
    void testAll();
    // Measures every option of a group in one streamed test.
    void testGroup(const QString &group);

    // The run's refreshes of routing and live data (Routing, LiveFeed, LiveData); each takes the
    // client of the run it serves. Virtual so that tests may run without them.
    virtual QCoro::Task<> restoreRoutingPreferences(APIClient api);
    virtual QCoro::Task<bool> refreshPolicies(APIClient api);
    virtual QCoro::Task<> sampleTraffic(APIClient api);
    virtual QCoro::Task<> refreshConnections(APIClient api);
    virtual QCoro::Task<> refreshActiveConnections(APIClient api);
    virtual QCoro::Task<> sampleStats(APIClient api);
    virtual QCoro::Task<> followEvents(APIClient api);

    // MARK: Takeover
    // Requests a switch; the latest waiting one wins. `actions` and `system` are for tests.
    void setSystemProxy(bool on) { m_takeoverOps->setSystemProxy(on); }
    void setEnhancedMode(bool on) { m_takeoverOps->setEnhancedMode(on); }
    std::optional<TaskHandle> requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable,
        TakeoverActionsRef actions = nullptr, TakeoverSystemRef system = nullptr);
    // Points the system proxy at the core's listeners (or takes it back) and confirms it.
    QCoro::Task<ServiceResult<>> writeSystemProxy(bool enabled, TakeoverSystemRef system);

    // MARK: Run helpers (RunHelpers): the core gone or running first.
    QCoro::Task<ServiceResult<>> stopAndWait(CancelToken token) { return m_runHelpers->stopAndWait(std::move(token)); }
    QCoro::Task<ServiceResult<>> ensureCoreRunning(CancelToken token);
    QCoro::Task<> startValidated(bool resetProblemHistory, RunHelpers::StartCheck check);

    // Filled by the takeover and configuration operations.
    virtual void refreshSystemProxy();
    virtual void networkEnvironmentChanged();
    virtual QCoro::Task<std::optional<QString>> changeTakeover(TakeoverMode target, bool forceRestart, bool keepCoreOnDisable,
        std::optional<QUuid> reservation, bool restoreFromEnhanced, TakeoverActionsRef actions, TakeoverSystemRef system);

Q_SIGNALS:
    // MARK: Signals: one per group, forwarded from the concern objects.
    void statusChanged();
    void logsChanged();
    void takeoverChanged();
    void profileChanged();
    void trafficChanged();
    void connectionsChanged();
    void policiesChanged();
    void latencyChanged();
    void subscriptionsChanged();
    void publicIPChanged();
    void noticesChanged();
    void requestedPaneChanged();
    void autoStartChanged();
    // Every time a failure text was handed to problem reporting, whether or not it became a notice.
    void problemReported(const QString &text);

private:
    // How the concern objects reach the core and the banner.
    CoreAccess access() const;
    CoreHooks hooks();
    RunCommands runCommands();
    ErrorSink errorSink();
    // Makes `path` configPath and lets problems of the new profile be shown afresh.
    void activateProfilePath(const QString &path);
    // Preview mode: whether the attached core runs as root.
    QCoro::Task<> readAttachedPrivilege();
    // The profile store in `directory` (else profilesDirectory()), its names and its directory monitor.
    void openProfiles(const std::optional<QString> &directory);

    CoreServices m_services;
    std::unique_ptr<Defaults> m_previewDefaults; // the isolated store of preview mode
    Defaults *m_defaults;
    // Preview mode: attached to a core someone else runs; never starts or stops one.
    const std::optional<E2ELaunch> m_attachment;
    std::unique_ptr<ProfileStore> m_profileStore;
    std::unique_ptr<ProfileDirectoryMonitor> m_profileDirectoryMonitor;

    ChangeBatcher m_batcher; // declared before the concerns, whose groups use it
    ChangeGroup m_notices;
    std::unique_ptr<ConfigOperations> m_config;
    std::unique_ptr<LiveData> m_live;
    std::unique_ptr<Routing> m_routing;
    std::unique_ptr<Latency> m_latency;
    std::unique_ptr<PublicIP> m_publicIP;
    std::unique_ptr<TakeoverState> m_takeover;
    std::unique_ptr<CoreRun> m_run;
    std::unique_ptr<RunHelpers> m_runHelpers;
    std::unique_ptr<TakeoverOperations> m_takeoverOps;
    std::unique_ptr<ControlAPISource> m_controlAPI; // the feed's door to api()
    std::unique_ptr<LiveFeed> m_feed;

    std::optional<QString> m_lastActionError;
    std::optional<ProblemNotice> m_problemNotice;
    std::optional<Pane> m_requestedPane;
    bool m_autoStart = false;
    // Problem notices: recent headlines and the once-per-launch stale-resource notice.
    ProblemReporter m_problems;
};
