// Builds and wires the engine's concern objects (CoreRun, TakeoverState and TakeoverOperations,
// LiveData and its LiveFeed, Latency, Routing, PublicIP, ConfigOperations), each the one writer of
// its state on the main thread and documented there; views read them through the accessors below and
// send commands to them through commands(). Core itself keeps the run state, the banner (the last
// action error, problem notices, the requested pane) and one change signal per group, announced once
// after all values of a change were set.
#pragma once

#include "api/APIClient.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreAccess.h"
#include "engine/CoreHooks.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/CoreState.h"
#include "engine/E2ELaunch.h"
#include "engine/EngineCommands.h"
#include "engine/Pane.h"
#include "engine/ProblemNotice.h"
#include "engine/ProblemReporter.h"
#include "Platform/Defaults.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ConfigOperations;
class ControlAPISource;
class Latency;
class LiveData;
class LiveFeed;
class LiveSampling;
class ProfileDirectoryMonitor;
class ProfileStore;
class PublicIP;
class Routing;
class RunHelpers;
class StatsLedger;
class TakeoverOperations;
class TakeoverState;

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
    const TakeoverState &takeover() const;
    const LiveData &live() const;
    const Latency &latency() const { return *m_latency; }
    const Routing &routing() const { return *m_routing; }
    const PublicIP &publicIP() const { return *m_publicIP; }
    const ConfigOperations &config() const;
    const TakeoverOperations &takeoverOperations() const;
    // The commands views send, each bound to the concern object that runs it.
    EngineCommands commands();
    // The concerns' commands for engine code and tests: the profile's, edits' and subscriptions',
    // the run's, the live data's (its feeder's), the takeover's and the run helpers' (the core
    // gone or running first).
    ConfigOperations &config();
    CoreRun &run() { return *m_run; }
    LiveFeed &feed();
    TakeoverOperations &takeoverOperations();
    RunHelpers &runHelpers();

    const State &state() const { return m_run->state(); }
    State displayedCoreState() const { return m_run->displayedCoreState(); }
    bool coreRunning() const { return m_run->coreRunning(); }
    bool privileged() const { return m_run->privileged(); }
    bool discovering() const { return m_run->discovering(); }
    bool restarting() const { return m_run->restarting(); }
    const QList<LogLine> &logs() const { return m_run->logs(); }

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
    // Re-reads the active profile into summary; an unreadable file counts as empty text.
    void refreshSummary();
    // Follows the store's active profile after an activation or rename (see switchProfileState).
    void applyProfilePath();

    // Problem reporting into problemNotice, without repeating a notice (ProblemReporter).
    void reportProblem(const QString &text, ProblemReporter::TimePoint now);
    // A downloaded resource is stale: at most once per launch and per profile.
    void reportResourceUpdateProblem(const QString &text);
    // A problem no action of the user's led to: a banner until withdrawn.
    ProblemNotice showPassiveProblem(FriendlyError error);
    // Takes the notice away if it is still the one shown.
    void withdrawProblem(const ProblemNotice &notice);
    // Lets every recent headline be shown again.
    void clearRecentProblems();

    // Forgets what a run's statistics and rates measured; the traffic totals stay.
    void resetStats();


    // Keeps what the pages show for the active profile, for when it is active again.
    void savePresentation();

    // MARK: Routing

    // The live-data side of a profile switch: what was kept for `path` is shown again.
    void switchProfileState(const QString &path);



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

protected:
    // What the run's poll asks of the live data instead of the feed: tests record it.
    void useLiveSampling(LiveSampling &sampling) { m_sampling = &sampling; }

private:
    // How the concern objects reach the core and the banner.
    CoreAccess access() const;
    CoreHooks hooks();
    RunControl runControl();
    ErrorSink errorSink();
    // The subscription traffic ledger as the feed records into it.
    std::unique_ptr<StatsLedger> makeStatsLedger();
    // Makes `path` configPath and lets problems of the new profile be shown afresh.
    void activateProfilePath(const QString &path);
    // Preview mode: whether the attached core runs as root.
    QCoro::Task<> readAttachedPrivilege();
    // The profile store in `directory` (else profilesDirectory()), its names and its directory monitor.
    void openProfiles(const std::optional<QString> &directory);
    // lastActionError's assignment and its report, once it is known what the failure was.
    void publishActionError(std::optional<QString> value);
    // The core's end cut an action short: reported as that end, naming the action.
    void publishCutAction(const QString &actionFailure, const QString &runEnd);
    void runEndedOnItsOwn(const QString &message);
    // The first run after one that ended on its own is running: the notice of that end says when.
    void noteStartedAgain();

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
    std::unique_ptr<StatsLedger> m_statsLedger;     // where the feed's statistics samples go
    std::unique_ptr<LiveFeed> m_feed;
    LiveSampling *m_sampling = nullptr; // the feed, unless a test replaced it

    std::optional<QString> m_lastActionError;
    // An action failed on a lost connection while the core ran: held for actionCutGrace, in case
    // the core's end is what cut it.
    std::optional<QString> m_heldActionError;
    QTimer m_actionHold;
    // When a held failure was published as it was, its hold over: an end of the core seen within
    // actionCutGrace after (its exit read late on a busy machine) still names it as the cause.
    std::optional<ProblemReporter::TimePoint> m_heldPublishedAt;
    // The last run that ended on its own: its failure and when.
    struct RunEnd {
        QString message;
        ProblemReporter::TimePoint at;
        bool startedAgain = false;
    };
    std::optional<RunEnd> m_lastRunEnd;
    std::optional<ProblemNotice> m_problemNotice;
    std::optional<Pane> m_requestedPane;
    bool m_autoStart = false;
    // Problem notices: recent headlines and the once-per-launch stale-resource notice.
    ProblemReporter m_problems;
};
