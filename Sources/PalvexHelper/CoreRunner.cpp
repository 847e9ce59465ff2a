#include "CoreRunner.h"

#include "CoreLaunch.h"
#include "CoreStaging.h"
#include "HelperLog.h"
#include "PeerCheck.h"
#include "UserFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

CoreRunner::CoreRunner(const HelperSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_stopTimer(new QTimer(this))
{
    m_stopTimer->setInterval(scaled(kStopPollInterval));
    connect(m_stopTimer, &QTimer::timeout, this, &CoreRunner::pollStop);
}

CoreRunner::~CoreRunner()
{
    // Only reached at an orderly exit, after the core was stopped; never leave one running.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

std::chrono::milliseconds CoreRunner::scaled(std::chrono::milliseconds d) const
{
    return std::max(std::chrono::milliseconds(1), d / m_settings.timeDivisor);
}

qint32 CoreRunner::status(uid_t uid) const
{
    const bool running = m_process && m_process->state() != QProcess::NotRunning;
    return running && mayManage(uid) ? qint32(m_pid) : 0;
}

CoreRunner::StartReply CoreRunner::start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner)
{
    if (!m_stopReplies.isEmpty())
        return { 0, {}, QStringLiteral("the core is still stopping") };
    if (m_process && m_process->state() != QProcess::NotRunning)
        return { mayManage(session.uid) ? qint32(m_pid) : 0, m_settings.coreLog, QStringLiteral("the core is already running") };

    if (auto refused = checkAppProcess(args.appPID, session.uid))
        return { 0, {}, *refused };
    const std::optional<CoreLaunch::Account> account = CoreLaunch::accountOf(session.uid);
    if (!account)
        return { 0, {}, QStringLiteral("refused user: uid %1 has no account").arg(session.uid) };
    // Read as the user, never by root: the mode it asks for decides the core's privilege. The core
    // opens it again itself; a profile changed meanwhile to ask for more fails the core's start.
    const std::optional<QByteArray> profile = UserFiles::readAsUser(args.config, *account, UserFiles::kProfileReadLimit);
    if (!profile)
        return { 0, {}, QStringLiteral("refused profile: ") + args.config + QStringLiteral(" is not a regular file of the requesting user") };
    if (args.tokenDir && !UserFiles::isUsersDirectory(*args.tokenDir, session.uid))
        return { 0, {}, QStringLiteral("refused token directory: ") + *args.tokenDir + QStringLiteral(" is not a directory of the requesting user") };
    if (args.stateHome && !UserFiles::isUsersDirectory(*args.stateHome, session.uid))
        return { 0, {}, QStringLiteral("refused state directory: ") + *args.stateHome + QStringLiteral(" is not a directory of the requesting user") };
    const bool enhanced = UserFiles::enhancedMode(*profile);
    if (enhanced && m_enhancedGate) {
        if (auto refused = m_enhancedGate(session)) {
            helperLogForUid(session.uid, QStringLiteral("uid %1: %2").arg(session.uid).arg(*refused));
            return { 0, {}, *refused };
        }
    }

    const StagingResult staged = CoreStaging::stageCore(m_settings.coreBinary, m_settings.coreStageDirectory, CoreStaging::embeddedCoreDigests());
    if (!staged.ok()) {
        const QString message = QStringLiteral("refused core: ") + staged.error;
        helperLog(message);
        return { 0, {}, message };
    }
    const QString stageDir = QFileInfo(staged.path).absolutePath();
    auto fail = [&stageDir](const QString &message) {
        QDir(stageDir).removeRecursively();
        return StartReply { 0, {}, message };
    };

    // The log holds the user's connection targets: recreated for every run, never through a
    // link, owned by that user and not readable by others.
    const QString log = m_settings.coreLog;
    const QString logDir = QFileInfo(log).absolutePath();
    if (!QFileInfo::exists(logDir)) {
        QDir().mkpath(logDir);
        ::chmod(encoded(logDir).constData(), 0755);
    }
    ::unlink(encoded(log).constData());
    const int logFd = ::open(encoded(log).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (logFd < 0)
        return fail(QStringLiteral("can't write ") + log);
    if (::fchown(logFd, session.uid, gid_t(-1)) != 0 || ::fchmod(logFd, 0640) != 0) {
        ::close(logFd);
        return fail(QStringLiteral("can't write ") + log);
    }
    // Tells a launch that failed in the child from one that reached the core: closed by the exec.
    int failurePipe[2];
    if (::pipe2(failurePipe, O_CLOEXEC) != 0) {
        ::close(logFd);
        return fail(QStringLiteral("couldn't launch the core: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }

    QProcessEnvironment env = CoreLaunch::coreEnvironment(m_settings.env);
    if (args.tokenDir)
        env.insert(QStringLiteral("PALVEX_API_TOKEN_DIR"), *args.tokenDir);
    if (args.stateHome)
        env.insert(QStringLiteral("XDG_STATE_HOME"), *args.stateHome);
    CoreLaunch::Plan plan(*account, *staged.fd, { QStringLiteral("run"), args.config }, env, QFileInfo(args.config).absolutePath(),
                          enhanced ? CoreLaunch::Privilege::networkAdmin : CoreLaunch::Privilege::none);
    // A daemon killed outside systemd must not leave a core behind.
    plan.setParentDeathSignal(SIGTERM, ::getpid());

    auto *process = new QProcess(this);
    process->setProgram(staged.path);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const int failureFd = failurePipe[1];
    process->setChildProcessModifier([logFd, failureFd, &plan] {
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        const CoreLaunch::Plan::Failure failure = plan.exec();
        CoreLaunch::reportFailure(STDERR_FILENO, "PalvexHelper: couldn't launch the core: ", failure);
        CoreLaunch::reportFailure(failureFd, "", failure);
        ::_exit(127);
    });
    process->start();
    const bool started = process->waitForStarted(-1);
    ::close(logFd);
    ::close(failurePipe[1]);
    QByteArray childFailure;
    if (started) {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(failurePipe[0], buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            childFailure.append(buffer, n);
        }
    }
    ::close(failurePipe[0]);
    if (!started || !childFailure.isEmpty()) {
        const QString reason = started ? QString::fromLocal8Bit(childFailure).trimmed() : process->errorString();
        if (started)
            process->waitForFinished(5000);
        process->deleteLater();
        return fail(QStringLiteral("couldn't launch the core: ") + reason);
    }

    m_process = process;
    m_pid = process->processId();
    m_uid = session.uid;
    m_enhanced = enhanced;
    m_stageDir = stageDir;
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) { onFinished(process, code, int(status)); });
    m_owner = owner;
    watchApp(args.appPID);
    helperLog(QStringLiteral("started core %1 as uid %2 for app %3 with %4 (%5)")
                  .arg(m_pid)
                  .arg(session.uid)
                  .arg(args.appPID)
                  .arg(args.config, enhanced ? QStringLiteral("enhanced mode") : QStringLiteral("system-proxy mode")));
    return { qint32(m_pid), log, std::nullopt };
}

bool CoreRunner::enhancedRunning() const
{
    return m_process && m_enhanced;
}

bool CoreRunner::isIdle() const
{
    return !m_process && m_stopReplies.isEmpty();
}

std::optional<QString> CoreRunner::checkAppProcess(qint32 appPID, uid_t uid)
{
    const QString refused = QStringLiteral("refused appPID %1: not a running process of the requesting user").arg(appPID);
    // Root's command line may start a core that runs until a stop; no one else leaves one behind.
    if (uid == 0 && appPID == 0)
        return std::nullopt;
    if (appPID < 1)
        return refused;
    // The pidfd pins the process while its owner is read, so a recycled pid is not taken for it.
    const int pidfd = openPidfd(pid_t(appPID));
    if (pidfd < 0)
        return refused;
    struct stat st {};
    const bool owned = ::stat(QStringLiteral("/proc/%1").arg(appPID).toLocal8Bit().constData(), &st) == 0 && (uid == 0 || st.st_uid == uid);
    const bool alive = !pidfdExited(pidfd);
    ::close(pidfd);
    return owned && alive ? std::nullopt : std::optional<QString>(refused);
}

bool CoreRunner::mayManage(uid_t uid) const
{
    return uid == 0 || uid == m_uid;
}

void CoreRunner::watchApp(qint32 appPID)
{
    m_appWatch.reset();
    if (!m_process || appPID < 1)
        return;
    QPointer<QProcess> process = m_process;
    m_appWatch = ProcessWatch::watch(appPID, [this, process, appPID] {
        if (!process || m_process != process)
            return;
        helperLog(QStringLiteral("app %1 exited; stopping the core").arg(appPID));
        stop([](std::optional<QString>) { });
    });
}

void CoreRunner::onFinished(QProcess *process, int exitCode, int exitStatus)
{
    const qint64 pid = process == m_process ? m_pid : process->processId();
    if (process == m_process)
        QDir(m_stageDir).removeRecursively();
    helperLog(QStringLiteral("core %1 exited with %2").arg(pid).arg(exitStatus == QProcess::CrashExit ? -exitCode : exitCode));
    if (process == m_process) {
        m_process.clear();
        m_pid = 0;
        m_stageDir.clear();
        m_appWatch.reset();
        m_enhanced = false;
    }
    process->deleteLater();
    if (!m_stopReplies.isEmpty() && !m_process)
        finishStop(std::nullopt);
    if (isIdle())
        Q_EMIT idle();
}

void CoreRunner::stop(uid_t uid, StopReply reply)
{
    const bool running = m_process && m_process->state() != QProcess::NotRunning;
    if (running && !mayManage(uid)) {
        helperLog(QStringLiteral("refused stop from uid %1: the core runs for uid %2").arg(uid).arg(m_uid));
        reply(QStringLiteral("refused: the core belongs to another user"));
        return;
    }
    stop(std::move(reply));
}

void CoreRunner::stop(StopReply reply)
{
    m_appWatch.reset();
    m_owner.reset();
    if (!m_stopReplies.isEmpty()) {
        m_stopReplies.append(std::move(reply));
        return;
    }
    if (!m_process) {
        reply(std::nullopt);
        return;
    }
    if (m_process->state() == QProcess::NotRunning) {
        // Exited, its finished signal not yet handled.
        m_process->deleteLater();
        m_process.clear();
        QDir(m_stageDir).removeRecursively();
        m_pid = 0;
        reply(std::nullopt);
        return;
    }
    m_stopReplies.append(std::move(reply));
    m_killSent = false;
    m_stopClock.start();
    m_process->terminate();
    m_stopTimer->start();
}

void CoreRunner::pollStop()
{
    if (!m_process) {
        finishStop(std::nullopt);
        return;
    }
    const auto elapsed = std::chrono::milliseconds(m_stopClock.elapsed());
    if (!m_killSent && elapsed >= scaled(kTermGrace)) {
        m_killSent = true;
        m_stopClock.restart();
        ::kill(pid_t(m_pid), SIGKILL);
    } else if (m_killSent && elapsed >= scaled(kKillGrace)) {
        finishStop(QStringLiteral("core %1 did not exit after SIGKILL").arg(m_pid));
    }
}

void CoreRunner::finishStop(const std::optional<QString> &outcome)
{
    m_stopTimer->stop();
    const QList<StopReply> replies = std::exchange(m_stopReplies, {});
    for (const StopReply &reply : replies)
        reply(outcome);
    if (isIdle())
        Q_EMIT idle();
}

void CoreRunner::connectionEnded(QUuid id)
{
    if (!m_owner || *m_owner != id)
        return;
    helperLog(QStringLiteral("owner connection invalidated; stopping the core"));
    stop([](std::optional<QString>) { });
}
