#include "PeerCheck.h"

#include "HelperLog.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <sys/ioctl.h>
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

std::optional<uid_t> userNamespaceOwner(pid_t pid)
{
    struct stat own {};
    if (::stat("/proc/self/ns/user", &own) != 0)
        return std::nullopt;
    auto isOwn = [&own](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_dev == own.st_dev && st.st_ino == own.st_ino;
    };
    int fd = ::open(procPath(pid, "ns/user").constData(), O_RDONLY | O_CLOEXEC);
    std::optional<uid_t> owner;
    // Up from the process's namespace to the one whose parent is the daemon's (nesting ends at 32).
    for (int depth = 0; fd >= 0 && depth < 40 && !isOwn(fd); ++depth) {
        // EPERM: the parent lies outside the daemon's namespace; the process is not beneath it.
        const int parent = ::ioctl(fd, NS_GET_PARENT);
        if (parent < 0)
            break;
        if (isOwn(parent)) {
            uid_t uid = 0;
            if (::ioctl(fd, NS_GET_OWNER_UID, &uid) == 0)
                owner = uid;
            ::close(parent);
            break;
        }
        ::close(std::exchange(fd, parent));
    }
    if (fd >= 0)
        ::close(fd);
    return owner;
}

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

void PeerCandidate::release(bool keepPidfd)
{
    if (exeFd >= 0)
        ::close(std::exchange(exeFd, -1));
    if (!keepPidfd && identity.pidfd >= 0)
        ::close(std::exchange(identity.pidfd, -1));
}

std::optional<PeerCandidate> identifyPeer(int connectionFd)
{
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid < 1)
        return std::nullopt;

    PeerCandidate peer;
    peer.identity.pid = cred.pid;
    peer.identity.uid = cred.uid;
    peer.identity.gid = cred.gid;
    peer.identity.pidfd = openPidfd(cred.pid);
    if (peer.identity.pidfd < 0)
        return std::nullopt;
    // Kept open: the digest and the identity both come from this one file.
    peer.exeFd = ::open(procPath(cred.pid, "exe").constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // The pidfd must still name a live process of the credential's user: the pid was not reused
    // between SO_PEERCRED and pidfd_open.
    if (peer.exeFd < 0 || ::fstat(peer.exeFd, &st) != 0 || !S_ISREG(st.st_mode) || pidfdExited(peer.identity.pidfd)
        || statusUid(cred.pid) != std::optional<uid_t>(cred.uid)) {
        peer.release(false);
        return std::nullopt;
    }
    peer.identity.exeDevice = st.st_dev;
    peer.identity.exeInode = st.st_ino;
    peer.exeSize = st.st_size;
    peer.exeMtime = st.st_mtim;
    peer.exeCtime = st.st_ctim;
    peer.exePath = executablePath(cred.pid).value_or(QStringLiteral("?"));
    return peer;
}

bool runsAllowedClient(const PeerCandidate &peer, const PeerPolicy &policy)
{
    struct stat client {};
    const bool accepted = ::stat(QFile::encodeName(policy.allowedClient).constData(), &client) == 0
                          && client.st_dev == peer.identity.exeDevice && client.st_ino == peer.identity.exeInode;
    if (!accepted)
        helperLogForUid(peer.identity.person, QStringLiteral("rejected pid ") + QString::number(peer.identity.pid) + QStringLiteral(" (") + peer.exePath
                                               + QStringLiteral("), expected ") + policy.allowedClient);
    return accepted;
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
