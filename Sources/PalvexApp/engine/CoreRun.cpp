/*
 * Keeps one core run's state, log and output parsing, and announces changes through a change
 * batcher. State changes go through guards that compare the displayed state or the running flag
 * before and after, and mark the status only when it differs. Log lines go into a pending list,
 * capped at maxLines, that is flushed at once or after a short delay. Output text, from the child
 * or from the root log file, passes through a CoreOutput built per call over the pending line and
 * the startup error this run keeps. That CoreOutput routes lines back to appendLog, remembers
 * lines taken before the event stream connected, and collects connection records.
 */
#include "engine/CoreRun.h"

#include <QDateTime>
#include <QRegularExpression>

#include <QFileInfo>

#include "Platform/Clock.h"
#include "Platform/Localization.h"
#include "api/NamePool.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreServices.h"
#include "engine/CoreOutput.h"
#include "engine/CoreProcess.h"
#include "engine/LiveData.h"
#include "engine/ProblemReporter.h"
#include "engine/RootLogFollower.h"
#include "engine/Routing.h"
#include "engine/TakeoverState.h"

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

CoreRun::CoreRun(ChangeBatcher &batcher, LiveData &live, Routing &routing, const TakeoverState &takeover,
    const ConfigOperations &config, Defaults &defaults, const CoreServices &services, CoreAccess core, CoreHooks hooks,
    RunControl commands, ErrorSink errors, bool attached, QObject *parent)
    : QObject(parent)
    , m_core(std::move(core))
    , m_hooks(std::move(hooks))
    , m_commands(std::move(commands))
    , m_errors(std::move(errors))
    , m_config(config)
    , m_defaults(defaults)
    , m_services(services)
    , m_live(live)
    , m_routing(routing)
    , m_takeover(takeover)
    , m_attached(attached)
    , m_status(batcher, [this] { Q_EMIT statusChanged(); })
{
    // The root core's log path is fixed here; followLog and skipRootLogToEnd both read this file.
    m_rootLog = services.paths.logsDirectory + u"/core.log"_s;
}

CoreRun::~CoreRun()
{
    // Tasks still waiting hold a guarded pointer and end without touching the run.
    if (m_logFlushTask)
        m_logFlushTask->cancel();
}

// MARK: - Status

void CoreRun::setState(CoreState value)
{
    // The failure text is read before `value` is moved into the status, so it is not read from a
    // moved-from object.
    const std::optional<QString> failure = value.isFailed() ? std::optional(value.message()) : std::nullopt;
    guardShownState([&] { m_status.assign(m_state, std::move(value)); });
    // Every failed assignment is reported, the same failure again too; reporting de-duplicates.
    if (failure)
        m_hooks.reportProblem(*failure, m_services.clock->monotonicNow());
}

// A pending takeover overrides the real state: any target other than off, or keeping the core on
// disable, shows running; otherwise it shows stopped.
CoreState CoreRun::displayedCoreState() const
{
    const std::optional<PendingTakeover> &pending = m_takeover.pendingTakeover();
    if (!pending)
        return m_state;
    if (pending->target != TakeoverMode::off || pending->keepCoreOnDisable)
        return CoreState::running();
    return CoreState::stopped();
}

bool CoreRun::coreRunning() const
{
    // True if any one of the four sources shows a core, whether it is a network extension, an
    // attachment, a child process or a root pid.
    return m_networkExtensionActive || m_attached || !m_process.isNull() || m_rootPID;
}

void CoreRun::guardShownState(const std::function<void()> &change)
{
    // One announcement, whether the change itself or the shown state marked the group.
    const ChangeBatch batch(*m_status.batcher());
    // Read inside the batch, so a mark made by the change and one made here are announced
    // together.
    const CoreState before = displayedCoreState();
    change();
    if (displayedCoreState() != before)
        m_status.mark();
}

void CoreRun::guardCoreRunning(const std::function<void()> &change)
{
    const ChangeBatch batch(*m_status.batcher());
    const bool before = coreRunning();
    change();
    // Only a flip of the running flag marks the status; for example, replacing one process with
    // another leaves it true and marks nothing.
    if (coreRunning() != before)
        m_status.mark();
}

void CoreRun::setProcess(QProcess *process)
{
    guardCoreRunning([&] { m_process = process; });
}

void CoreRun::setRootPID(std::optional<qint32> pid)
{
    guardCoreRunning([&] { m_rootPID = pid; });
}

void CoreRun::setNetworkExtensionActive(bool active)
{
    guardCoreRunning([&] { m_networkExtensionActive = active; });
}

qint64 CoreRun::childPid() const
{
    // A process that is not a CoreProcess, or none at all, gives 0.
    auto *child = qobject_cast<CoreProcess *>(m_process.data());
    return child ? child->pid() : 0;
}

void CoreRun::attach(const ConfigSummary &summary)
{
    m_runningSummary = summary;
    // The state is assigned directly rather than through setState, so this step neither marks the
    // status nor reports a problem.
    m_state = CoreState::starting();
    m_discovering = false;
    // The handle is set before the queued call so that poll takes its token; queuing starts
    // polling only after attach returns to the event loop.
    m_pollTask = TaskHandle {};
    QMetaObject::invokeMethod(this, [this] { poll(m_pollTask ? m_pollTask->token : CancelToken::create()); },
        Qt::QueuedConnection);
}

// MARK: - Log

LogLine CoreRun::appendLog(const std::optional<QString> &time, const QString &level, const QString &message, bool coalesce)
{
    // Every line is checked for a resource update problem, whatever its level.
    if (const auto problem = ProblemReporter::resourceUpdateProblemText(level, message))
        m_hooks.reportResourceUpdateProblem(*problem);
    // The core ends each fetch of a source with one line naming it, whatever started the fetch
    // (its own schedule, a reload, a start): the statuses are read at the next tick.
    if ((level == u"INFO"_s || level == u"WARN"_s) && message.startsWith(u"subscription \""_s))
        m_lastSubscriptionPoll = MonotonicTime::min();

    LogLine line;
    line.id = m_nextID++;
    // A core time is shortened when it parses; a line without a time gets the local wall-clock
    // time.
    line.time = time ? CoreRun::shortTime(*time) : m_services.clock->now().toLocalTime().toString(u"HH:mm:ss"_s);
    line.level = level;
    line.message = message;

    m_pendingLogs.append(line);
    // The pending list alone is capped; for example, at maxLines + 1 pending lines the oldest one
    // is dropped.
    if (m_pendingLogs.size() > maxLines)
        m_pendingLogs.remove(0, m_pendingLogs.size() - maxLines);

    // A line that is not coalesced flushes at once. Otherwise one delayed flush is scheduled, and
    // later lines join it until it fires.
    if (!coalesce) {
        flushLogs();
    } else if (!m_logFlushTask) {
        TaskHandle handle;
        m_logFlushTask = handle;
        flushLogsLater(handle.token);
    }
    return line;
}

void CoreRun::appendAppLog(const QString &level, const QString &line)
{
    appendLog(std::nullopt, level, Localization::translate(line), false);
}

// Finds the first taken line with the same level and message, then drops it and every line before
// it. For example, with [A, B, C], a message matching B leaves [C] and returns true. A message
// matching none clears the list and returns false.
bool CoreRun::takeStreamEcho(const QString &level, const QString &message)
{
    for (qsizetype i = 0; i < m_unstreamed.size(); ++i) {
        const auto &[takenLevel, takenMessage] = m_unstreamed.at(i);
        if (takenLevel == level && takenMessage == message) {
            m_unstreamed.remove(0, i + 1);
            return true;
        }
    }
    m_unstreamed.clear();
    return false;
}

QCoro::Task<> CoreRun::flushLogsLater(CancelToken token)
{
    QPointer<CoreRun> self(this);
    co_await QCoro::sleepFor(m_services.durations.logFlushDelay);
    // The token is cancelled by flushLogs, clearLogs or the destructor; the guarded pointer covers
    // a run that was destroyed during the sleep.
    if (token.isCancelled() || !self)
        co_return;
    self->flushLogs();
}

void CoreRun::flushLogs()
{
    // A flush now makes the scheduled one pointless, so it is cancelled before it can fire on an
    // empty list.
    if (m_logFlushTask) {
        m_logFlushTask->cancel();
        m_logFlushTask.reset();
    }
    if (m_pendingLogs.isEmpty())
        return;
    LogsDelta delta;
    // The delta counts the pending lines appended and how many old lines were cut from the front.
    delta.appended = m_pendingLogs.size();
    QList<LogLine> lines = m_logs;
    lines.append(std::move(m_pendingLogs));
    m_pendingLogs.clear();
    if (lines.size() > maxLines) {
        delta.trimmed = lines.size() - maxLines; // never more than the old lines: pending is capped
        lines.remove(0, delta.trimmed);
    }
    // One assignment, so observers see one change per flush.
    m_logs = std::move(lines);
    Q_EMIT logsUpdated(delta);
    Q_EMIT logsChanged();
}

void CoreRun::clearLogs()
{
    if (m_logFlushTask) {
        m_logFlushTask->cancel();
        m_logFlushTask.reset();
    }
    m_pendingLogs.clear();
    // Observers hear of a clear only when there were shown lines to remove.
    if (m_logs.isEmpty())
        return;
    m_logs.clear();
    Q_EMIT logsUpdated(LogsDelta { 0, 0, true });
    Q_EMIT logsChanged();
}

// MARK: - Output

void CoreRun::ingest(const QString &text)
{
    withOutput([&text](CoreOutput &output) { output.ingest(text); });
}

void CoreRun::withOutput(const std::function<void(CoreOutput &)> &use)
{
    // `found` lives on this stack frame and is filled only while `use` runs; the sink's other
    // callbacks reach the run through the guarded pointer.
    QPointer<CoreRun> self(this);
    QList<Connection> found;
    CoreOutput::Sink sink {
        [self](std::optional<QString> time, QString level, QString message, bool coalesce) {
            return self->appendLog(time, level, message, coalesce);
        },
        [self] { return self->m_live.eventsConnected(); },
        [self] { return self->m_live.usesConnectionAPI(); },
        [&found](const LogLine &line) {
            if (std::optional<Connection> connection = CoreRun::connection(line))
                found.append(std::move(*connection));
        },
        [self](const LogLine &line) {
            // Remembered for takeStreamEcho; once the list passes maxUnstreamedLines, the oldest
            // entry is dropped.
            self->m_unstreamed.append({ line.level, line.message });
            if (self->m_unstreamed.size() > maxUnstreamedLines)
                self->m_unstreamed.removeFirst();
        },
    };
    // The pending line and the startup error are members, so a line split across chunks continues
    // on the next call.
    CoreOutput output(std::move(sink), m_pending, m_startupError);
    use(output);
    // Nothing is published if `use` destroyed the run.
    if (found.isEmpty() || !self)
        return;
    // One publication per chunk, however many connections it held.
    m_live.appendRequests(std::move(found));
}

void CoreRun::skipRootLogToEnd()
{
    // The offset jumps to the current size so older content is not ingested; a missing file leaves
    // the offset as it was.
    const QFileInfo file(m_rootLog);
    if (file.exists())
        m_logOffset = quint64(file.size());
}

void CoreRun::followLog()
{
    // Text is ingested only when the follower returns some.
    if (std::optional<QString> text = RootLogFollower::readNew(m_rootLog, m_logOffset))
        ingest(*text);
}

QString CoreRun::shortTime(const QString &coreTime)
{
    // Date, "T", time with seconds and a zone; fractions of a second are not a date here.
    static const QRegularExpression iso(
        uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:Z|[+-]\d{2}:?\d{2})\z)"_s);
    // A time with fractions of a second, or with no zone, fails the pattern and is shown as
    // written.
    if (!iso.match(coreTime).hasMatch())
        return coreTime;
    const QDateTime date = QDateTime::fromString(coreTime, Qt::ISODate);
    // A string that fits the pattern but is not a valid date and time, such as one with month 13,
    // is also shown as written.
    if (!date.isValid())
        return coreTime;
    return date.toLocalTime().toString(u"HH:mm:ss"_s);
}

std::optional<Connection> CoreRun::connection(const LogLine &line)
{
    // For example, "UDP host:53 -> Proxy [Rule] via Out" gives UDP, target "host:53", policy
    // "Proxy", rule "Rule" and outbound "Out". Without the "UDP " prefix the network is TCP.
    static const QRegularExpression pattern(uR"(^(UDP )?(\S+) -> (.+) \[(.*)\] via (\S+)\z)"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(line.message);
    if (!match.hasMatch())
        return std::nullopt;
    // Groups: "UDP ", target, policy, rule, outbound; the greedy middle groups take the last " [".
    Connection connection;
    // The record takes the log line's id and time, so it refers back to that line.
    connection.id = line.id;
    connection.time = line.time;
    connection.network = match.hasCaptured(1) ? u"UDP"_s : u"TCP"_s;
    connection.target = match.captured(2);
    // Names repeat across lines and may be megabytes long: one copy serves every record.
    connection.policy = NamePool::shared(match.captured(3));
    connection.rule = NamePool::shared(match.captured(4));
    connection.outbound = NamePool::shared(match.captured(5));
    return connection;
}
