// The run: the core's run state, its process (a child, a root process or the tunnel), its output
// and the application log, and the life of a run from the clearing up at launch through start,
// the poll loop, stop, restart and quit to its end. Core owns one and routes the commands to it;
// its groups are "status" (state, shown state, privilege, discovery, restart) and the log.
#pragma once

#include "api/APIClient.h"
#include "api/Connection.h"
#include "config/ConfigSummary.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreAccess.h"
#include "engine/CoreHooks.h"
#include "engine/CoreOutput.h"
#include "engine/CoreState.h"
#include "engine/CoreStop.h"
#include "engine/CoreTask.h"
#include "engine/LogLine.h"
#include "engine/LogsDelta.h"
#include "engine/RunCommands.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ConfigOperations;
class Defaults;
struct CoreServices;
class CoreProcess;
class LiveData;
class Routing;
class TakeoverState;

class CoreRun : public QObject, public RunCommands {
    Q_OBJECT

public:
    using MonotonicTime = std::chrono::steady_clock::time_point;

    // Most lines the log keeps.
    static constexpr int maxLines = 2000;
    // The name of the core's process-identifier file in Core::logDir().
    static inline const QString pidFileName = QStringLiteral("core.pid");

    // Texts of the start, stop and clear-up failures, as the developers and the friendly-error
    // table know them.
    static QString configNotFoundMessage(const QString &path);
    static const QString noAPIMessage;
    static const QString coreBinaryMissingMessage;
    static const QString launchFailedPrefix;
    static const QString enhancedStartFailedPrefix;
    static const QString stopFailedPrefix;
    static const QString restartTimeoutMessage;
    // A child core that a signal ended while nobody was stopping it.
    static QString killedBySignalMessage(int signal);
    static const QString cannotStopPrefix;
    static const QString unknownPidMessage;

    // `attached`: preview mode, attached to a core someone else runs; never starts or stops one.
    CoreRun(ChangeBatcher &batcher, LiveData &live, Routing &routing, const TakeoverState &takeover,
        const ConfigOperations &config, Defaults &defaults, const CoreServices &services, CoreAccess core, CoreHooks hooks,
        RunControl commands, ErrorSink errors, bool attached, QObject *parent = nullptr);
    ~CoreRun() override;

    // Status group.
    const CoreState &state() const { return m_state; }
    bool privileged() const { return m_privileged; }
    bool discovering() const { return m_discovering; }
    bool restarting() const { return m_restarting; }
    // The run state the views show: a pending takeover switch shows its outcome at once.
    CoreState displayedCoreState() const;
    // A core runs under this application's control: the tunnel, a preview attachment, a child
    // process or a root process.
    bool coreRunning() const;

    // Log.
    const QList<LogLine> &logs() const { return m_logs; }
    qint64 nextLogID() const { return m_nextID; }
    qsizetype waitingLogLines() const { return m_pendingLogs.size(); }
    bool logFlushWaiting() const { return m_logFlushTask.has_value(); }

    // The run's machinery, for the views of diagnostics and for tests.
    const std::optional<ConfigSummary> &runningSummary() const { return m_runningSummary; }
    bool hasChildProcess() const { return !m_process.isNull(); }
    qint64 childPid() const; // 0 without a child
    std::optional<qint32> rootPID() const { return m_rootPID; }
    bool rootViaHelper() const { return m_rootViaHelper; }
    bool networkExtensionActive() const { return m_networkExtensionActive; }
    bool stopping() const { return m_stopping; }
    const QString &pendingOutput() const { return m_pending.text; }
    quint64 logOffset() const { return m_logOffset; }
    bool hasPollTask() const { return m_pollTask.has_value(); }
    const QUuid &monitoringID() const { return m_monitoringID; }
    bool autoStarted() const { return m_autoStarted; }
    MonotonicTime lastSubscriptionPoll() const { return m_lastSubscriptionPoll; }

    // Commands; views reach them as RunCommands.
    void start(bool resetProblemHistory) override;
    void stop() override;
    void restart() override;
    void stopForQuit();
    void requestAutomaticStart();
    // Looks for a core left by an earlier launch (tunnel, daemon, control API port, pid file) and
    // ends with automatic start asked once. Runs once per launch, on the main thread.
    QCoro::Task<> clearUpAtLaunch();
    // Preview mode: the attached core is the run, started with `summary`.
    void attach(const ConfigSummary &summary);
    // No clearing up at launch will run.
    void skipClearUp() { m_discovering = false; }

    // The event stream that brought a root core's log lines dropped: the log file is read on from
    // its present end, since the stream delivered what it holds up to now.
    void skipRootLogToEnd();

    LogLine appendLog(const std::optional<QString> &time, const QString &level, const QString &message, bool coalesce);
    // A line of the application's own, written at once in the interface's language.
    void appendAppLog(const QString &level, const QString &line);
    void clearLogs() override;
    // The event stream is being asked for. The core writes each log line to its output and to its
    // streams at once, and a stream carries every line from the moment the core took it on, which
    // may come before the application has read the stream's head: a line read from the output
    // until then may come through the stream a second time.
    void expectStreamEcho() { m_unstreamed.clear(); }
    // A log line the stream delivered: true when it repeats, in order, a line already taken from
    // the output since the stream was asked for; it is then not added again. The first line that
    // repeats none ends the overlap.
    bool takeStreamEcho(const QString &level, const QString &message);
    // Lines the overlap keeps at most.
    static constexpr qsizetype maxUnstreamedLines = 64;
    // The display form of a core time text: "HH:mm:ss" local time for an ISO 8601 date with a
    // zone and without fractions, else the text unchanged.
    static QString shortTime(const QString &coreTime);
    // A recent connection from a core log line, or none when the message is no connection line.
    static std::optional<Connection> connection(const LogLine &line);

    // What one poll run keeps between its ticks.
    struct PollRun {
        QUuid id; // the run's identity, written into monitoringID
        CancelToken token; // the token of the task that runs the loop
        int tick = 0;
        // Last statistics sample of this run; none until the first one.
        std::optional<MonotonicTime> lastStats;
    };
    // One tick of a poll run; false when the loop ends. The run's tick count is not advanced here.
    QCoro::Task<bool> tick(std::shared_ptr<PollRun> run);
    // How many of the run's next ticks, the first due `delay` after `now`, would ask nothing and
    // change nothing; the loop sleeps through them instead of waking for each.
    int idleTicksAhead(const PollRun &run, MonotonicTime now, std::chrono::milliseconds delay) const;
    // The run's tick number `tick`, due at `at`, is idle: with a window shown, the stream brings
    // the live data and the tick is neither a policy tick nor due for statistics or subscriptions;
    // with none shown, it is no tenth tick and the tray's speeds are not due on it.
    bool tickIdle(const PollRun &run, int tick, MonotonicTime at) const;
    // With no window shown, the tray's speeds are sampled on tick number `tick`.
    bool hiddenRatesDue(int tick) const;

    // Runs `change`, and announces the status group if the shown run state changed by it.
    void guardShownState(const std::function<void()> &change);

    // Called by the poll when the running core reports another profile than the active one.
    std::function<QCoro::Task<>(QString, APIClient)> followServedProfile;

Q_SIGNALS:
    void statusChanged();
    void logsChanged();
    // A run ended without a stop under way, failed with `message` (after the state says so).
    void endedOnItsOwn(const QString &message);
    // The row-level change behind each logsChanged, announced just before it.
    void logsUpdated(const LogsDelta &delta);

private:
    friend class Core;
    friend class ConfigOperations;
    friend struct CoreStateInjector;

    void setState(CoreState value);
    void setPrivileged(bool value) { m_status.assign(m_privileged, value); }
    void setDiscovering(bool value) { m_status.assign(m_discovering, value); }
    void setRestarting(bool value) { m_status.assign(m_restarting, value); }
    // The fields that make coreRunning go through these, so that its change is announced.
    void setProcess(QProcess *process);
    void setRootPID(std::optional<qint32> pid);
    void setNetworkExtensionActive(bool active);
    void guardCoreRunning(const std::function<void()> &change);

    // Output and log.
    void ingest(const QString &text);
    void withOutput(const std::function<void(CoreOutput &)> &use);
    void followLog();
    void flushLogs();
    QCoro::Task<> flushLogsLater(CancelToken token);

    // Starting.
    void startChild(const QString &binary);
    void startPrivileged();
    void startNetworkExtension();
    void rootStarted(qint32 pid, const QString &log, bool viaHelper);
    QCoro::Task<> runNetworkExtensionStart(QString configPath);
    QCoro::Task<> runPrivilegedStart(QString configPath);

    // The one place where a run ends, whatever ended it.
    // The run has ended with the exit status `code`, or, when `bySignal`, by the signal `code`.
    void exited(int code, bool bySignal = false);
    // Publishes a failure to listen with the names of the port's holders, once they are known.
    QCoro::Task<> failWithListenConflict(QString message, quint64 serial);

    // Stopping and restarting.
    CoreStop::Services stopServices() const;
    CoreStop::Waits stopWaits() const;
    QCoro::Task<> runTunnelStop();
    QCoro::Task<> runChildStop(QPointer<CoreProcess> child, qint64 pid);
    QCoro::Task<> runRootStop(qint32 pid, bool viaHelper);
    // None when the core's API does not answer with `pid` as its own, so that another way is tried.
    static QCoro::Task<std::optional<ServiceResult<>>> stopThroughAPI(
        APIClient client, CoreStop::Services services, qint32 pid, CoreStop::Waits waits);
    QCoro::Task<> runRestart();

    // The clearing up at launch and automatic start.
    enum class Step { next, finished };
    QCoro::Task<Step> stopCoreOnAPIPort(qint64 port);
    CoreStop::Services launchStopServices() const;
    void finishClearUp();
    QCoro::Task<> switchTakeoverOn(std::optional<QString> storedMode);

    // The poll loop.
    void startPollRun();
    QCoro::Task<> poll(CancelToken token);
    void endPollRun(const QUuid &runID);

    const CoreAccess m_core;
    CoreHooks m_hooks; // CoreStateInjector may replace the routing refreshes
    const RunControl m_commands;
    const ErrorSink m_errors;
    const ConfigOperations &m_config;
    Defaults &m_defaults;
    const CoreServices &m_services;
    LiveData &m_live;
    Routing &m_routing;
    const TakeoverState &m_takeover;
    const bool m_attached;

    ChangeGroup m_status;
    CoreState m_state;
    bool m_privileged = false;
    bool m_discovering = true;
    bool m_restarting = false;

    QList<LogLine> m_logs;
    QList<LogLine> m_pendingLogs;
    QList<std::pair<QString, QString>> m_unstreamed; // level and message of lines from the output since the stream was asked for
    std::optional<TaskHandle> m_logFlushTask;
    qint64 m_nextID = 0;

    std::optional<ConfigSummary> m_runningSummary; // the profile the running core was started with
    QPointer<QProcess> m_process; // the core started as this application's child
    std::optional<qint32> m_rootPID; // a core running as root, started through the daemon or adopted
    bool m_rootViaHelper = false; // the daemon started it for us, so the daemon stops it
    QString m_rootLog; // the root core's log file
    quint64 m_logOffset = 0; // how far m_rootLog has been read
    CoreOutput::Pending m_pending; // child output not yet ended by a line feed
    std::optional<QString> m_startupError; // last "error:" line of the run
    bool m_stopping = false; // an exit during a stop is no failure
    bool m_networkExtensionActive = false; // the core runs inside the tunnel
    std::optional<TaskHandle> m_pollTask;
    QUuid m_monitoringID = QUuid::createUuid(); // identity of the current run
    bool m_autoStarted = false;
    bool m_privilegedStartInFlight = false; // the daemon was asked to start a core and has not answered
    quint64 m_exitSerial = 0; // moves on with every start and every failure waiting for its words
    MonotonicTime m_lastSubscriptionPoll = MonotonicTime::min();
};
