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
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray procPath(pid_t pid, const char *leaf)
{
    return QByteArrayLiteral("/proc/") + QByteArray::number(pid) + '/' + leaf;
}

// The executable's path as the kernel reports it: already free of links. Not resolved again,
// which would look each part up in the user's file system.
std::optional<QString> executablePath(pid_t pid)
{
    char buffer[4096];
    const ssize_t n = ::readlink(procPath(pid, "exe").constData(), buffer, sizeof buffer - 1);
    if (n < 1)
        return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, n));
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
    if (!keepPidfd && identity.pidfd >= 0)
        ::close(std::exchange(identity.pidfd, -1));
}

std::optional<ucred> peerCredentials(int connectionFd)
{
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid < 1)
        return std::nullopt;
    return cred;
}

std::optional<PeerCandidate> identifyPeer(const ucred &cred)
{
    PeerCandidate peer;
    peer.identity.pid = cred.pid;
    peer.identity.uid = cred.uid;
    peer.identity.gid = cred.gid;
    peer.identity.pidfd = openPidfd(cred.pid);
    if (peer.identity.pidfd < 0)
        return std::nullopt;
    // The executable's attributes as the kernel holds them: its file system is not asked (a
    // user's own FUSE server may never answer, and a thread waiting on it would outlive even
    // SIGKILL), and nothing of it is opened.
    struct statx st {};
    // The pidfd must still name a live process of the credential's user: the pid was not reused
    // between SO_PEERCRED and pidfd_open.
    if (::statx(AT_FDCWD, procPath(cred.pid, "exe").constData(), AT_STATX_DONT_SYNC, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0
        || !S_ISREG(st.stx_mode) || pidfdExited(peer.identity.pidfd) || statusUid(cred.pid) != std::optional<uid_t>(cred.uid)) {
        peer.release(false);
        return std::nullopt;
    }
    peer.identity.exeDevice = makedev(st.stx_dev_major, st.stx_dev_minor);
    peer.identity.exeInode = st.stx_ino;
    peer.exeSize = off_t(st.stx_size);
    peer.exeMtime = { time_t(st.stx_mtime.tv_sec), long(st.stx_mtime.tv_nsec) };
    peer.exeCtime = { time_t(st.stx_ctime.tv_sec), long(st.stx_ctime.tv_nsec) };
    peer.exeMount = (st.stx_mask & STATX_MNT_ID) ? std::optional<quint64>(st.stx_mnt_id) : std::nullopt;
    peer.exePath = executablePath(cred.pid).value_or(QStringLiteral("?"));
    return peer;
}

std::optional<QByteArray> mountTypeOf(pid_t pid, quint64 mountId)
{
    QFile file(QFile::decodeName(procPath(pid, "mountinfo")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Bounded: a user may make many mounts.
    const QByteArray table = file.read(16 * 1024 * 1024);
    const QByteArray id = QByteArray::number(mountId) + ' ';
    qsizetype start = 0;
    while (start < table.size()) {
        qsizetype end = table.indexOf('\n', start);
        if (end < 0)
            end = table.size();
        if (table.mid(start, id.size()) == id) {
            const QByteArray line = table.mid(start, end - start);
            const qsizetype separator = line.indexOf(" - ");
            if (separator < 0)
                return std::nullopt;
            return line.mid(separator + 3).split(' ').value(0);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<QString> unreadableFileSystem(const PeerCandidate &peer)
{
    // A user's FUSE server may leave an open unanswered for good: never read there. A mount the
    // table does not show is not read either.
    const std::optional<QByteArray> type = peer.exeMount ? mountTypeOf(peer.identity.pid, *peer.exeMount) : std::nullopt;
    if (!type)
        return QStringLiteral("its file system is unknown");
    if (*type == "fuse" || *type == "fuseblk" || type->startsWith("fuse."))
        return QStringLiteral("not read on a FUSE file system");
    return std::nullopt;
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
    // The link names the file without a look-up in its file system; its device and inode are
    // the kernel's own, so the attributes need not be fetched from the server.
    struct statx st {};
    if (::statx(AT_FDCWD, procPath(peer.pid, "exe").constData(), AT_STATX_DONT_SYNC, STATX_INO, &st) != 0)
        return false;
    return makedev(st.stx_dev_major, st.stx_dev_minor) == peer.exeDevice && st.stx_ino == peer.exeInode && !pidfdExited(peer.pidfd);
}
