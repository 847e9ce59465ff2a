/*
 * Gets the daemon's listening Unix stream socket. When systemd passes exactly one it is taken
 * after a type check. Otherwise the path is bound here: the parent folder is prepared, a stale
 * socket is cleared, and the new file's device and inode are recorded. removeBoundSocketFile later
 * uses that record to unlink only the file this process made.
 */
#include "ListenSocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

QString describe(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The zeroed address keeps a NUL after the path, so the path must be strictly shorter than
// sun_path.
bool fillAddress(const QByteArray &path, sockaddr_un &addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Whether something accepts connections on the socket at `addr`.
bool isLive(const sockaddr_un &addr)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Any connect failure, such as refusal or a vanished file, counts as not live.
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return live;
}

} // namespace

int obtainListenSocket(const QString &path, bool userDomain, QString *error, bool *fromSystemd, std::optional<BoundSocketFile> *bound)
{
    *fromSystemd = false;
    bound->reset();
    // sd_listen_fds checks LISTEN_PID against our own pid and unsets the variables.
    const int passed = sd_listen_fds(1);
    // More than one passed socket is an error rather than a choice.
    if (passed > 1) {
        *error = QStringLiteral("systemd passed %1 sockets, expected one").arg(passed);
        return -1;
    }
    if (passed == 1) {
        const int fd = SD_LISTEN_FDS_START;
        // The arguments require a listening stream socket and accept any Unix path.
        if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0) {
            *error = QStringLiteral("the socket systemd passed is not a listening Unix stream socket");
            return -1;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        *fromSystemd = true;
        return fd;
    }

    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un addr {};
    // A relative path is refused as well as one too long for the address.
    if (!path.startsWith(u'/') || !fillAddress(encoded, addr)) {
        *error = QStringLiteral("invalid socket path ") + path;
        return -1;
    }
    const QString parent = QFileInfo(path).absolutePath();
    const mode_t parentMode = userDomain ? 0700 : 0755;
    // Only a directory made here gets its mode: an existing one (say /tmp) is not ours to change.
    if (!QFileInfo::exists(parent)) {
        if (!QDir().mkpath(parent)) {
            *error = QStringLiteral("can't create ") + parent;
            return -1;
        }
        ::chmod(QFile::encodeName(parent).constData(), parentMode);
    }

    struct stat st {};
    // lstat does not follow links, so a symlink at the path is refused as not a socket.
    if (::lstat(encoded.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + QStringLiteral(" exists and is not a socket");
            return -1;
        }
        if (isLive(addr)) {
            *error = QStringLiteral("another helper is listening on ") + path;
            return -1;
        }
        // ENOENT is tolerated: the file may vanish between the lstat and the unlink.
        if (::unlink(encoded.constData()) != 0 && errno != ENOENT) {
            *error = QStringLiteral("can't remove the stale socket ") + path + QStringLiteral(": ") + describe(errno);
            return -1;
        }
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = describe(errno);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
        // errno is saved before close, which may change it.
        const int e = errno;
        ::close(fd);
        *error = QStringLiteral("can't listen on ") + path + QStringLiteral(": ") + describe(e);
        return -1;
    }
    ::chmod(encoded.constData(), 0666);
    struct stat made {};
    // The identity is recorded only if the path still holds a socket; otherwise `bound` stays
    // empty and nothing is removed later.
    if (::lstat(encoded.constData(), &made) == 0 && S_ISSOCK(made.st_mode))
        *bound = BoundSocketFile { path, made.st_dev, made.st_ino };
    return fd;
}

void removeBoundSocketFile(const BoundSocketFile &bound)
{
    const QByteArray encoded = QFile::encodeName(bound.path);
    struct stat now {};
    // Unlinks only when the path still holds a socket with the recorded device and inode.
    if (::lstat(encoded.constData(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == bound.device && now.st_ino == bound.inode)
        ::unlink(encoded.constData());
}
