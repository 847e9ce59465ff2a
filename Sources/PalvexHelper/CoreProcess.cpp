/*
 * Forks a child that runs a given function and tracks it through a pidfd: the notifier calls
 * reap() when that descriptor turns readable, reap() collects the status without blocking and
 * emits finished once, and the destructor ends a child still running.
 */
#include "CoreProcess.h"

#include "PeerCheck.h"
#include "UserWait.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

std::unique_ptr<CoreProcess> CoreProcess::start(const std::function<void()> &child)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return nullptr;
    if (pid == 0) {
        // If child returns, _exit(127) ends the process without running the parent's atexit
        // handlers.
        child();
        ::_exit(127);
    }
    return std::unique_ptr<CoreProcess>(new CoreProcess(pid, openPidfd(pid)));
}

CoreProcess::CoreProcess(pid_t pid, int pidfd)
    : m_pid(pid)
    , m_pidfd(pidfd)
{
    if (m_pidfd >= 0) {
        m_notifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { reap(); });
    }
}

CoreProcess::~CoreProcess()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (!m_reaped)
        UserWait::killAndReap(m_pid, m_pidfd);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

void CoreProcess::signal(int sig)
{
    if (!m_reaped)
        ::kill(m_pid, sig);
}

bool CoreProcess::waitForFinished(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!m_reaped) {
        pollfd p { m_pidfd, POLLIN, 0 };
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        // Waits in slices of at most 50 ms, or sleeps 10 ms when there is no pidfd or poll fails,
        // then tries reap() on each pass.
        if (m_pidfd < 0 || ::poll(&p, 1, int(std::min<qint64>(left, 50))) < 0)
            ::usleep(10000);
        reap();
    }
    return true;
}

void CoreProcess::reap()
{
    if (m_reaped)
        return;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(m_pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // 0 means the child still runs; a waitpid error also counts as reaped and is reported as -1,
    // not crashed.
    if (rc == 0)
        return;
    m_reaped = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (rc < 0)
        Q_EMIT finished(-1, false);
    else
        Q_EMIT finished(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status), WIFSIGNALED(status));
}
