/*
 * Finds which socket listens on a Unix socket path without connecting to it. listenerAt stats the
 * path, then asks the kernel through a NETLINK_SOCK_DIAG dump for every listening AF_UNIX socket
 * along with its bound file's device and inode. boundTo matches each dump message against the stat
 * result. The matching socket inode then goes to holders, which scans procRoot's numeric
 * directories for fd links naming "socket:[inode]" and orders those processes by the start time in
 * their stat file.
 */
#include "system/UnixSocketTable.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

namespace UnixSocketTable {

namespace {

// Netlink messages and attributes are padded to 4 bytes: 5 rounds up to 8, and 8 stays 8.
constexpr size_t align4(size_t size)
{
    return (size + 3) & ~size_t(3);
}

// The kernel gives a file system's device in its own encoding: major above bit 20.
bool sameDevice(quint32 kernelDevice, dev_t device)
{
    // Example: the kernel value 0x00800001 splits into major 8 and minor 1, which matches a dev_t
    // of makedev(8, 1).
    return (kernelDevice >> 20) == ::major(device) && (kernelDevice & 0xfffff) == ::minor(device);
}

// Closes the netlink socket on every return path of listenerAt.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// One message of the dump: the socket's inode when it is bound to (device, inode), else 0.
quint64 boundTo(const char *message, size_t length, const struct stat &file)
{
    // A message too short for the fixed header counts as not bound rather than as an error.
    if (length < sizeof(unix_diag_msg))
        return 0;
    unix_diag_msg socket {};
    std::memcpy(&socket, message, sizeof socket);
    // Attributes follow the fixed header, each at a 4-byte-aligned offset. The loop stops when too
    // few bytes remain for another attribute header.
    for (size_t at = align4(sizeof socket); at + sizeof(rtattr) <= length;) {
        rtattr attribute {};
        std::memcpy(&attribute, message + at, sizeof attribute);
        // A malformed attribute, shorter than its own header or running past the message, abandons
        // the whole message.
        if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > length)
            return 0;
        const size_t payload = attribute.rta_len - align4(sizeof attribute);
        if (attribute.rta_type == UNIX_DIAG_VFS && payload >= sizeof(unix_diag_vfs)) {
            unix_diag_vfs vfs {};
            std::memcpy(&vfs, message + at + align4(sizeof attribute), sizeof vfs);
            // Both inode and device must match, because the same inode number can occur on
            // different file systems.
            if (vfs.udiag_vfs_ino == file.st_ino && sameDevice(vfs.udiag_vfs_dev, file.st_dev))
                return socket.udiag_ino;
        }
        at += align4(attribute.rta_len);
    }
    return 0;
}

} // namespace

Listening listenerAt(const QString &path)
{
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return { errno == ENOENT || errno == ENOTDIR ? Found::none : Found::unknown, 0 };
    if (!S_ISSOCK(file.st_mode))
        return { Found::none, 0 };
    Fd netlink { ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG) };
    // A default-built Listening is Found::unknown with inode 0; it is the result of every table
    // failure below.
    if (netlink.fd < 0)
        return {};
    // The kernel answers a dump at once; the bound is for a kernel without the Unix table.
    const timeval limit { 2, 0 };
    ::setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        unix_diag_req body;
    } request {};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_UNIX;
    // udiag_states is a bit mask indexed by state number, so only listening sockets are dumped.
    request.body.udiag_states = 1u << TCP_LISTEN;
    request.body.udiag_show = UDIAG_SHOW_VFS;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    // A zeroed sockaddr_nl with pid 0 addresses the kernel.
    if (::sendto(netlink.fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) != ssize_t(sizeof request))
        return {};
    auto buffer = std::make_unique<char[]>(65536);
    quint64 found = 0;
    for (;;) {
        // A dump can span several datagrams, so reading continues until NLMSG_DONE. A receive
        // timeout makes recv fail, and the result is unknown.
        const ssize_t received = ::recv(netlink.fd, buffer.get(), 65536, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return {};
        const size_t length = size_t(received);
        for (size_t at = 0; at + sizeof(nlmsghdr) <= length;) {
            nlmsghdr header {};
            std::memcpy(&header, buffer.get() + at, sizeof header);
            if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > length)
                return {};
            if (header.nlmsg_type == NLMSG_DONE)
                return found ? Listening { Found::listener, found } : Listening { Found::none, 0 };
            if (header.nlmsg_type == NLMSG_ERROR)
                return {};
            // After the first match, later messages are still walked, but only to reach
            // NLMSG_DONE.
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && !found)
                found = boundTo(buffer.get() + at + align4(sizeof header), header.nlmsg_len - align4(sizeof header), file);
            at += align4(header.nlmsg_len);
        }
    }
}

QList<qint64> holders(const QString &procRoot, quint64 socketInode)
{
    // For example, inode 12345 gives "socket:[12345]", the text a /proc fd link holds for that
    // socket.
    const QByteArray wanted = QByteArray("socket:[") + QByteArray::number(socketInode) + ']';
    const QByteArray root = QFile::encodeName(procRoot);
    struct Holder {
        qint64 pid;
        qulonglong start;
    };
    QList<Holder> found;
    DIR *processes = ::opendir(root.constData());
    if (!processes)
        return {};
    char link[64];
    while (const dirent *process = ::readdir(processes)) {
        bool numeric = false;
        // Skips ".", ".." and any entry that is not a positive process id.
        const qint64 pid = QByteArray(process->d_name).toLongLong(&numeric);
        if (!numeric || pid <= 0)
            continue;
        const QByteArray base = root + '/' + process->d_name;
        const QByteArray fdDirectory = base + "/fd";
        DIR *descriptors = ::opendir(fdDirectory.constData());
        // Processes whose fd directory cannot be opened, such as another user's or one that just
        // exited, are skipped.
        if (!descriptors)
            continue;
        bool holds = false;
        while (const dirent *descriptor = ::readdir(descriptors)) {
            // readlinkat does not NUL-terminate, so the length is compared first and then the
            // bytes.
            const ssize_t length = ::readlinkat(::dirfd(descriptors), descriptor->d_name, link, sizeof link);
            if (length == wanted.size() && std::memcmp(link, wanted.constData(), size_t(length)) == 0) {
                holds = true;
                break;
            }
        }
        ::closedir(descriptors);
        if (!holds)
            continue;
        // The fields after the command name, which may itself hold ") ": the start time is the 20th.
        QFile stat(QFile::decodeName(base + "/stat"));
        const QByteArray fields = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const qsizetype after = fields.lastIndexOf(") ");
        // Index 19 after ") " is field 22 of the whole line, the start time in clock ticks since
        // boot. An unreadable or malformed stat gives 0, so that holder sorts first.
        const qulonglong start = after < 0 ? 0 : fields.mid(after + 2).split(' ').value(19).toULongLong();
        found.append({ pid, start });
    }
    ::closedir(processes);
    // Orders by earliest start, with ties going to the lower pid. For example, (pid 1, start 5)
    // and (pid 900, start 5000) give [1, 900].
    std::sort(found.begin(), found.end(), [](const Holder &a, const Holder &b) { return a.start != b.start ? a.start < b.start : a.pid < b.pid; });
    QList<qint64> pids;
    for (const Holder &holder : std::as_const(found))
        pids.append(holder.pid);
    return pids;
}

} // namespace UnixSocketTable
