#include "PeerCheck.h"

#include "HelperLog.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray procPath(pid_t pid, const char *leaf)
{
    return QByteArrayLiteral("/proc/") + QByteArray::number(pid) + '/' + leaf;
}

std::optional<QString> resolvedPath(const QByteArray &path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.constData(), buffer))
        return std::nullopt;
    return QFile::decodeName(buffer);
}

// The executable's path as the kernel reports it, links resolved.
std::optional<QString> executablePath(pid_t pid)
{
    char buffer[4096];
    const ssize_t n = ::readlink(procPath(pid, "exe").constData(), buffer, sizeof buffer - 1);
    if (n < 1)
        return std::nullopt;
    const QByteArray link(buffer, n);
    if (auto resolved = resolvedPath(link))
        return resolved;
    return QFile::decodeName(link);
}

// The real uid from /proc/<pid>/status.
std::optional<uid_t> statusUid(pid_t pid)
{
    QFile file(QFile::decodeName(procPath(pid, "status")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.value(0).toUInt(&ok);
        if (ok)
            return uid_t(uid);
    }
    return std::nullopt;
}

} // namespace

int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdExited(int pidfd)
{
    pollfd p { pidfd, POLLIN, 0 };
    return ::poll(&p, 1, 0) != 0; // readable (or an error) once the process has exited
}

PeerPolicy peerPolicyFromEnvironment(const QProcessEnvironment &env, const QString &allowedClient)
{
    PeerPolicy policy;
    const QString key = QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH");
    if (env.contains(key))
        policy.pinnedDigest = env.value(key);
    policy.allowedClient = allowedClient;
    return policy;
}

std::optional<PeerIdentity> checkPeer(int connectionFd, const PeerPolicy &policy)
{
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid < 1)
        return std::nullopt;

    PeerIdentity peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    peer.pidfd = openPidfd(cred.pid);
    if (peer.pidfd < 0)
        return std::nullopt;
    auto refuse = [&peer]() -> std::optional<PeerIdentity> {
        ::close(peer.pidfd);
        return std::nullopt;
    };

    // Keep the executable open: the digest and the identity both come from this one file.
    const int exeFd = ::open(procPath(cred.pid, "exe").constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (exeFd >= 0 && ::fstat(exeFd, &st) == 0) {
        peer.exeDevice = st.st_dev;
        peer.exeInode = st.st_ino;
    }

    bool accepted = false;
    if (policy.pinnedDigest) {
        const auto pinned = PalvexHelperInfo::pinnedRequirement(*policy.pinnedDigest);
        if (pinned && exeFd >= 0) {
            const auto digest = PalvexHelperInfo::fileDigest(exeFd);
            accepted = digest && *digest == *pinned;
        }
    } else {
        const auto peerPath = executablePath(cred.pid);
        const auto allowed = resolvedPath(QFile::encodeName(policy.allowedClient));
        accepted = exeFd >= 0 && peerPath && allowed && *peerPath == *allowed;
        if (!accepted)
            helperLog(QStringLiteral("rejected pid ") + QString::number(cred.pid) + QStringLiteral(" (") + peerPath.value_or(QStringLiteral("?"))
                      + QStringLiteral("), expected ") + policy.allowedClient);
    }
    if (exeFd >= 0)
        ::close(exeFd);
    if (!accepted)
        return refuse();

    // The pidfd must still name a live process, and it must be the credential's user: the pid
    // was not reused between SO_PEERCRED and pidfd_open.
    if (pidfdExited(peer.pidfd) || statusUid(cred.pid) != std::optional<uid_t>(cred.uid))
        return refuse();
    return peer;
}

bool peerUnchanged(const PeerIdentity &peer)
{
    if (peer.pidfd < 0 || pidfdExited(peer.pidfd))
        return false;
    struct stat st {};
    if (::stat(procPath(peer.pid, "exe").constData(), &st) != 0)
        return false;
    return st.st_dev == peer.exeDevice && st.st_ino == peer.exeInode && !pidfdExited(peer.pidfd);
}
