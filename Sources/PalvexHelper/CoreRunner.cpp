#include "CoreRunner.h"

#include "CoreLaunch.h"
#include "CoreProcess.h"
#include "CoreStaging.h"
#include "CoreTable.h"
#include "HelperLog.h"
#include "PeerCheck.h"
#include "UserFiles.h"
#include "UserWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// The last run's log becomes "<name>.previous.<suffix>" (one older file, mode 0600), so a crashed
// run's lines survive the restart. Done by descriptor in the log's directory on the file itself:
// no link is followed and no name looked up twice, whatever a user left there.
void keepPreviousLog(const QString &log)
{
    const QFileInfo info(log);
    const int dir = ::open(encoded(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    const QByteArray name = encoded(info.fileName());
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QByteArray previous = encoded(info.completeBaseName() + QStringLiteral(".previous") + suffix);
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::renameat(dir, name.constData(), dir, previous.constData()) == 0)
            ::fchmod(fd, 0600);
        ::close(fd);
    }
    ::close(dir);
}

} // namespace

CoreRunner::CoreRunner(const HelperSettings &settings, CoreTable &table, uid_t uid, std::shared_ptr<StartCheck> checks, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_table(table)
    , m_uid(uid)
    , m_checks(std::move(checks))
    , m_stopTimer(new QTimer(this))
    , m_ownerTimer(new QTimer(this))
{
    m_stopTimer->setInterval(scaled(kStopPollInterval));
    connect(m_stopTimer, &QTimer::timeout, this, &CoreRunner::pollStop);
    m_ownerTimer->setInterval(kDeviceOwnerPoll);
    connect(m_ownerTimer, &QTimer::timeout, this, &CoreRunner::settleDeviceOwner);
}

CoreRunner::~CoreRunner()
{
    // Only reached at an orderly exit, after the core was stopped; never leave one running.
    if (m_process) {
        delete m_process.data(); // killed and reaped
        m_table.ended(m_uid);
    }
}

std::chrono::milliseconds CoreRunner::scaled(std::chrono::milliseconds d) const
{
    return std::max(std::chrono::milliseconds(1), d / m_settings.timeDivisor);
}

void CoreRunner::publishIdle()
{
    m_idle = !m_process && m_stopReplies.isEmpty();
}

CoreRunner::StartReply CoreRunner::start(const Session &session, const HelperProtocol::StartArgs &args, std::optional<QUuid> owner, StartCheck::Result checked)
{
    if (!m_stopReplies.isEmpty())
        return { 0, {}, QStringLiteral("the core is still stopping") };
    if (m_process)
        return { qint32(m_pid), m_settings.coreLog, QStringLiteral("the core is already running") };

    if (!checked)
        checked = m_checks->await(session, args.appPID);
    if (checked->refusal)
        return { 0, {}, *checked->refusal };
    int appPidfd = checked->takePidfd();
    auto closeAppPidfd = qScopeGuard([&appPidfd] {
        if (appPidfd >= 0)
            ::close(appPidfd);
    });
    const CoreLaunch::Account account = *checked->account;
    // Read as the user, never by root: the mode it asks for decides the core's privilege. The core
    // opens it again itself; a profile changed meanwhile to ask for more fails the core's start.
    UserFiles::ReadOptions reading;
    reading.limit = m_settings.userChildLimit;
    reading.stopChild = m_settings.stopChild == QStringLiteral("reader:%1").arg(session.uid);
    const UserFiles::ReadResult read = UserFiles::readAsUser(args.config, account, UserFiles::kProfileReadLimit, reading);
    if (read.unanswered) {
        const QString message = QStringLiteral("refused profile: reading %1 as uid %2 %3")
                                    .arg(args.config)
                                    .arg(session.uid)
                                    .arg(UserWait::describe(*read.unanswered, reading.limit));
        helperLogForUid(session.person, message);
        return { 0, {}, message };
    }
    if (!read.content)
        return { 0, {}, QStringLiteral("refused profile: ") + args.config + QStringLiteral(" is not a regular file of the requesting user") };
    if (args.tokenDir && !UserFiles::isUsersDirectory(*args.tokenDir, session.uid))
        return { 0, {}, QStringLiteral("refused token directory: ") + *args.tokenDir + QStringLiteral(" is not a directory of the requesting user") };
    if (args.stateHome && !UserFiles::isUsersDirectory(*args.stateHome, session.uid))
        return { 0, {}, QStringLiteral("refused state directory: ") + *args.stateHome + QStringLiteral(" is not a directory of the requesting user") };
    const bool enhanced = UserFiles::enhancedMode(*read.content);
    if (enhanced) {
        // A request while another user captures is refused without asking polkit; the claim is
        // taken only once polkit said yes, so a request that waits for its answer (and may be
        // refused) never keeps another user out. Two users both authorised meet at the claim,
        // which is one user's at a time.
        std::optional<QString> refused = m_table.enhancedRefusal(session.uid);
        if (!refused && m_enhancedGate)
            refused = m_enhancedGate(session);
        if (!refused)
            refused = m_table.claimEnhanced(session.uid);
        if (refused) {
            helperLogForUid(session.person, QStringLiteral("uid %1: %2").arg(session.uid).arg(*refused));
            return { 0, {}, *refused };
        }
    }
    StartReply reply = launch(session, account, args, enhanced);
    if (reply.error) {
        m_table.ended(session.uid);
        return reply;
    }
    m_owner = owner;
    watchApp(std::exchange(appPidfd, -1), args.appPID);
    publishIdle();
    return reply;
}

CoreRunner::StartReply CoreRunner::launch(const Session &session, const CoreLaunch::Account &account, const HelperProtocol::StartArgs &args, bool enhanced)
{
    const QString &config = args.config;
    const CoreStaging::StagingCache::Acquired staged
        = m_table.staging().acquire(m_settings.coreBinary, m_settings.coreStageDirectory, CoreStaging::embeddedCoreDigests());
    if (!staged.core) {
        const QString message = QStringLiteral("refused core: ") + staged.error;
        helperLog(message);
        return { 0, {}, message };
    }
    // The log holds the user's connection targets: recreated for every run, never through a
    // link, owned by that user and not readable by others.
    const QString log = m_settings.coreLog;
    const QString logDir = QFileInfo(log).absolutePath();
    if (!QFileInfo::exists(logDir)) {
        QDir().mkpath(logDir);
        ::chmod(encoded(logDir).constData(), 0755);
    }
    keepPreviousLog(log);
    ::unlink(encoded(log).constData()); // whatever is left there that is no log
    const int logFd = ::open(encoded(log).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (logFd < 0)
        return { 0, {}, QStringLiteral("can't write ") + log };
    auto closeLog = qScopeGuard([logFd] { ::close(logFd); });
    if (::fchown(logFd, session.uid, gid_t(-1)) != 0 || ::fchmod(logFd, 0640) != 0)
        return { 0, {}, QStringLiteral("can't write ") + log };
    // Tells a launch that failed in the child from one that reached the core: closed by the exec.
    int failurePipe[2];
    if (::pipe2(failurePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return { 0, {}, QStringLiteral("couldn't launch the core: ") + QString::fromLocal8Bit(std::strerror(errno)) };
    auto closeReadEnd = qScopeGuard([fd = failurePipe[0]] { ::close(fd); });
    auto closeWriteEnd = qScopeGuard([fd = failurePipe[1]] { ::close(fd); });

    QProcessEnvironment env = CoreLaunch::coreEnvironment(m_settings.env);
    if (args.tokenDir)
        env.insert(QStringLiteral("PALVEX_API_TOKEN_DIR"), *args.tokenDir);
    if (args.stateHome)
        env.insert(QStringLiteral("XDG_STATE_HOME"), *args.stateHome);
    CoreLaunch::Plan plan(account, *staged.core->fd, { QStringLiteral("run"), config }, env, QFileInfo(config).absolutePath(),
                          enhanced ? CoreLaunch::Privilege::networkAdmin : CoreLaunch::Privilege::none);
    // A daemon killed outside systemd must not leave a core behind. The signal follows the thread
    // that forks, this worker's, which stays while the core runs.
    plan.setParentDeathSignal(SIGTERM, ::getpid());
    const int failureFd = failurePipe[1];
    plan.keepDescriptor(failureFd);
    plan.setStopBeforeExec(m_settings.stopChild == QStringLiteral("launch:%1").arg(session.uid));

    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0)
        return { 0, {}, QStringLiteral("couldn't launch the core: ") + QString::fromLocal8Bit(std::strerror(errno)) };
    auto closeNull = qScopeGuard([nullFd] { ::close(nullFd); });
    const QDeadlineTimer deadline(m_settings.userChildLimit);
    std::unique_ptr<CoreProcess> process = CoreProcess::start([logFd, nullFd, failureFd, &plan] {
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        // Blocking for the child's one report.
        ::fcntl(failureFd, F_SETFL, 0);
        const CoreLaunch::Plan::Failure failure = plan.exec();
        CoreLaunch::reportFailure(STDERR_FILENO, "PalvexHelper: couldn't launch the core: ", failure);
        CoreLaunch::reportFailure(failureFd, "", failure);
        ::_exit(127);
    });
    if (!process)
        return { 0, {}, QStringLiteral("couldn't launch the core: ") + QString::fromLocal8Bit(std::strerror(errno)) };
    closeLog.dismiss();
    ::close(logFd);
    closeWriteEnd.dismiss();
    ::close(failurePipe[1]);
    // Until the exec closes the pipe, or the child's report: bounded, since the child is the
    // user's between its uid change and the exec and may be stopped there.
    QByteArray childFailure;
    for (;;) {
        char buffer[256];
        const ssize_t n = ::read(failurePipe[0], buffer, sizeof buffer);
        if (n > 0) {
            childFailure.append(buffer, n);
            continue;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        int which = -1;
        const UserWait::Outcome outcome = UserWait::waitReadable(&failurePipe[0], 1, deadline, &which);
        if (outcome != UserWait::Outcome::ready) {
            const QString message = QStringLiteral("its launch as uid %1 %2").arg(session.uid).arg(UserWait::describe(outcome, m_settings.userChildLimit));
            helperLogForUid(session.person, QStringLiteral("couldn't launch the core: ") + message);
            process.reset(); // killed (SIGKILL also ends a stopped child) and reaped
            return { 0, {}, QStringLiteral("couldn't launch the core: ") + message };
        }
    }
    if (!childFailure.isEmpty()) {
        process->waitForFinished(1000);
        return { 0, {}, QStringLiteral("couldn't launch the core: ") + QString::fromLocal8Bit(childFailure).trimmed() };
    }

    CoreProcess *core = process.release();
    core->setParent(this);
    m_process = core;
    m_pid = core->pid();
    m_staged = staged.core;
    // The table keeps a pidfd of the core (the daemon's end may kill it from another thread) and
    // the daemon's copy of the device, whose owner becomes the user once the core attached it.
    const int tunCopy = plan.tunFd() >= 0 ? ::fcntl(plan.tunFd(), F_DUPFD_CLOEXEC, 3) : -1;
    m_table.launched(session.uid, qint32(m_pid), openPidfd(pid_t(m_pid)), tunCopy);
    if (tunCopy >= 0)
        m_ownerTimer->start();
    connect(core, &CoreProcess::finished, this, [this, core](int code, bool crashed) { onFinished(core, code, crashed); });
    helperLog(QStringLiteral("started core %1 as uid %2 for app %3 with %4 (%5)")
                  .arg(m_pid)
                  .arg(session.uid)
                  .arg(args.appPID)
                  .arg(config, enhanced ? QStringLiteral("enhanced mode") : QStringLiteral("system-proxy mode")));
    return { qint32(m_pid), log, std::nullopt };
}

void CoreRunner::settleDeviceOwner()
{
    if (!m_process || m_table.settleDeviceOwner(m_uid))
        m_ownerTimer->stop();
}

void CoreRunner::watchApp(int pidfd, qint32 appPID)
{
    m_appWatch.reset();
    if (!m_process || appPID < 1) {
        if (pidfd >= 0)
            ::close(pidfd);
        return;
    }
    QPointer<CoreProcess> process = m_process;
    // An app that exited during the start is met at once: its pidfd is already readable.
    m_appWatch = ProcessWatch::watchPidfd(pidfd, [this, process, appPID] {
        if (!process || m_process != process)
            return;
        helperLog(QStringLiteral("app %1 exited; stopping the core").arg(appPID));
        stop([](std::optional<QString>) { });
    });
}

void CoreRunner::onFinished(CoreProcess *process, int exitCode, bool crashed)
{
    helperLog(QStringLiteral("core %1 exited with %2").arg(process->pid()).arg(crashed ? -exitCode : exitCode));
    if (process == m_process) {
        m_process.clear();
        m_pid = 0;
        m_staged.reset();
        m_appWatch.reset();
        m_ownerTimer->stop();
        m_table.ended(m_uid);
    }
    process->deleteLater();
    if (!m_stopReplies.isEmpty() && !m_process)
        finishStop(std::nullopt);
    publishIdle();
    if (m_idle)
        Q_EMIT idle();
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
    m_stopReplies.append(std::move(reply));
    publishIdle();
    m_killSent = false;
    m_stopClock.start();
    m_process->signal(SIGTERM);
    // A core its user stopped would only take the TERM once continued.
    m_process->signal(SIGCONT);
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
        m_process->signal(SIGKILL);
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
    publishIdle();
    if (m_idle)
        Q_EMIT idle();
}

void CoreRunner::connectionEnded(QUuid id)
{
    if (!m_owner || *m_owner != id)
        return;
    helperLog(QStringLiteral("owner connection invalidated; stopping the core"));
    stop([](std::optional<QString>) { });
}
