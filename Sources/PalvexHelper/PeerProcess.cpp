#include "PeerProcess.h"

#include "PeerCheck.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

std::shared_ptr<const PeerProcess> PeerProcess::take(pid_t pid, int pidfd)
{
    if (pid < 1 || pidfd < 0)
        return nullptr;
    const std::optional<quint64> started = startTime(pid);
    // Alive after the read: the pid could not have been given to another process before it, so
    // the start time read is the pinned process's.
    if (!started || pidfdExited(pidfd))
        return nullptr;
    return std::shared_ptr<const PeerProcess>(new PeerProcess(pid, *started, pidfd));
}

std::optional<quint64> PeerProcess::startTime(pid_t pid)
{
    if (pid < 1)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.read(4096);
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the line; the state (field 3) is the first after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

PeerProcess::PeerProcess(pid_t pid, quint64 startTime, int pidfd)
    : m_pid(pid)
    , m_startTime(startTime)
    , m_pidfd(pidfd)
{
}

PeerProcess::~PeerProcess()
{
    ::close(m_pidfd);
}

bool PeerProcess::alive() const
{
    return !pidfdExited(m_pidfd);
}

int PeerProcess::duplicatePidfd() const
{
    return ::fcntl(m_pidfd, F_DUPFD_CLOEXEC, 3);
}
