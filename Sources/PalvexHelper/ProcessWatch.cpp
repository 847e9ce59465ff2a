#include "ProcessWatch.h"

#include "PeerCheck.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>

#include <unistd.h>

std::unique_ptr<ProcessWatch> ProcessWatch::watch(pid_t pid, std::function<void()> onExit)
{
    if (pid < 1)
        return nullptr;
    return watchPidfd(openPidfd(pid), std::move(onExit));
}

std::unique_ptr<ProcessWatch> ProcessWatch::watchPidfd(int pidfd, std::function<void()> onExit)
{
    std::unique_ptr<ProcessWatch> w(new ProcessWatch(pidfd, std::move(onExit)));
    if (pidfd < 0) {
        // ESRCH: gone before we could watch it. Any other failure is treated the same way, since
        // a process we cannot watch cannot keep a root core alive either.
        QTimer::singleShot(0, w.get(), [p = w.get()] { p->fire(); });
    } else {
        w->m_notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, w.get());
        connect(w->m_notifier, &QSocketNotifier::activated, w.get(), &ProcessWatch::fire);
    }
    return w;
}

ProcessWatch::ProcessWatch(int pidfd, std::function<void()> onExit)
    : m_pidfd(pidfd)
    , m_onExit(std::move(onExit))
{
}

ProcessWatch::~ProcessWatch()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

void ProcessWatch::fire()
{
    if (m_fired)
        return;
    m_fired = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    // The callback may destroy this watch: call a copy.
    auto callback = m_onExit;
    callback();
}
