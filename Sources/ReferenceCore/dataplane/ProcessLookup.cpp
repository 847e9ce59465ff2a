#include "ProcessLookup.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

namespace palvex::dataplane {
namespace {

namespace ip = boost::asio::ip;

// One netlink socket for the process, opened with the first listener and kept: a lookup is then
// one send and one receive, and a burst of connections leaves no descriptor behind.
class DiagSocket {
public:
    DiagSocket()
    {
        m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (m_fd >= 0) {
            // The kernel answers an exact lookup at once; the bound only guards against a stall.
            const timeval bound {0, 200000};
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        }
    }
    ~DiagSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DiagSocket(const DiagSocket &) = delete;
    DiagSocket &operator=(const DiagSocket &) = delete;

    // False where the kernel offers no socket diagnostics (or the thread's socket failed).
    bool usable() const { return m_fd >= 0 && !m_broken; }

    std::optional<PeerSocket> query(int family, int protocol, const ip::address &src, std::uint16_t sport, const ip::address &dst,
                                    std::uint16_t dport)
    {
        std::lock_guard lock(m_mutex); // one question at a time on the one socket
        if (m_fd < 0)
            return std::nullopt;
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message {};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.header.nlmsg_seq = ++m_sequence;
        message.request.sdiag_family = std::uint8_t(family);
        message.request.sdiag_protocol = std::uint8_t(protocol);
        message.request.idiag_states = ~0u;
        message.request.id.idiag_sport = htons(sport);
        message.request.id.idiag_dport = htons(dport);
        message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        auto put = [family](const ip::address &a, __be32 *words) {
            if (family == AF_INET) {
                const auto bytes = a.to_v4().to_bytes();
                std::memcpy(words, bytes.data(), bytes.size());
            } else {
                const auto bytes = a.to_v6().to_bytes();
                std::memcpy(words, bytes.data(), bytes.size());
            }
        };
        put(src, message.request.id.idiag_src);
        put(dst, message.request.id.idiag_dst);
        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(m_fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
            m_broken = true;
            return std::nullopt;
        }
        alignas(nlmsghdr) std::array<char, 8192> buffer;
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            std::size_t left = std::size_t(n);
            for (auto *h = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != m_sequence)
                    continue; // a late answer to an earlier question
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    return std::nullopt; // NLMSG_ERROR: no such socket
                const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                // TCP's exact lookup falls back to listeners: a listener on the client's port is
                // not the client.
                if (protocol == IPPROTO_TCP && found->idiag_state == kTcpListen)
                    return std::nullopt;
                return PeerSocket {found->idiag_uid, found->idiag_inode};
            }
        }
    }

private:
    static constexpr std::uint8_t kTcpListen = 10;
    std::mutex m_mutex;
    int m_fd = -1;
    std::atomic<bool> m_broken {false};
    std::uint32_t m_sequence = 0;
};

DiagSocket &diagSocket()
{
    static auto *socket = new DiagSocket; // never destroyed: lookups may run during exit
    return *socket;
}

ip::address plain(const ip::address &a)
{
    return a.is_v6() && a.to_v6().is_v4_mapped() ? ip::address(ip::make_address_v4(ip::v4_mapped, a.to_v6())) : a;
}

// The kernel's exact lookup takes the socket's own end as `src` for TCP and the far end as
// `src` for UDP. An IPv4 client of a dual-stack listener is an AF_INET socket.
std::optional<PeerSocket> lookUp(int protocol, const ip::address &clientAddress, std::uint16_t clientPort,
                                 const ip::address &serverAddress, std::uint16_t serverPort)
{
    const auto client = plain(clientAddress), server = plain(serverAddress);
    if (client.is_v4() != server.is_v4())
        return std::nullopt;
    const int family = client.is_v4() ? AF_INET : AF_INET6;
    auto &diag = diagSocket();
    if (protocol == IPPROTO_TCP)
        return diag.query(family, protocol, client, clientPort, server, serverPort);
    return diag.query(family, protocol, server, serverPort, client, clientPort);
}

// Reads a symbolic link into `out`; false when it cannot be read.
bool readLink(int dirFd, const char *name, std::string &out)
{
    std::array<char, 4096> target {};
    const auto n = ::readlinkat(dirFd, name, target.data(), target.size() - 1);
    if (n <= 0)
        return false;
    out.assign(target.data(), std::size_t(n));
    return true;
}

std::string executableName(int pidDirFd)
{
    std::string path;
    if (!readLink(pidDirFd, "exe", path))
        return {};
    std::string name = path.substr(path.rfind('/') + 1);
    // A replaced executable reads "<path> (deleted)".
    if (const auto mark = name.rfind(" (deleted)"); mark != std::string::npos && mark + 10 == name.size())
        name.resize(mark);
    return name;
}

// Whether the process whose /proc directory is open as `pidDirFd` holds `wanted` ("socket:[N]").
bool holds(int pidDirFd, const std::string &wanted)
{
    const int fdDir = ::openat(pidDirFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return false; // another user's process, or one that has ended
    DIR *fds = ::fdopendir(fdDir);
    if (!fds) {
        ::close(fdDir);
        return false;
    }
    bool found = false;
    std::string target;
    while (const dirent *entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        if (readLink(fdDir, entry->d_name, target) && target == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// Processes that held a client socket lately, most recent first: a program opening many
// connections is found again without walking the process table.
struct RecentHolders {
    static constexpr std::size_t kLimit = 16;
    std::mutex mutex;
    std::deque<long> pids;

    void remember(long pid)
    {
        std::erase(pids, pid);
        pids.push_front(pid);
        if (pids.size() > kLimit)
            pids.pop_back();
    }
};

RecentHolders &recentHolders()
{
    static auto *holders = new RecentHolders; // never destroyed: lookups may run during exit
    return *holders;
}

} // namespace

std::optional<PeerSocket> tcpPeerSocket(const ip::tcp::endpoint &client, const ip::tcp::endpoint &server)
{
    return lookUp(IPPROTO_TCP, client.address(), client.port(), server.address(), server.port());
}

std::optional<PeerSocket> udpPeerSocket(const ip::udp::endpoint &client, const ip::udp::endpoint &server)
{
    return lookUp(IPPROTO_UDP, client.address(), client.port(), server.address(), server.port());
}

void openSocketDiagnostics()
{
    diagSocket();
}

bool socketDiagnosticsUsable()
{
    return diagSocket().usable();
}

std::string processHoldingSocket(const PeerSocket &socket)
{
    if (socket.inode == 0)
        return {};
    const std::string wanted = "socket:[" + std::to_string(socket.inode) + "]";
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return {};
    auto &recent = recentHolders();
    std::lock_guard lock(recent.mutex); // one scan at a time: a burst then finds its program cached
    auto check = [&](const char *pid) -> std::string {
        const int pidDir = ::openat(proc, pid, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pidDir < 0)
            return {};
        std::string name;
        if (holds(pidDir, wanted))
            name = executableName(pidDir);
        ::close(pidDir);
        return name;
    };
    std::string found;
    const auto cached = recent.pids;
    for (const long pid : cached) {
        found = check(std::to_string(pid).c_str());
        if (!found.empty()) {
            recent.remember(pid);
            break;
        }
    }
    if (found.empty()) {
        DIR *all = ::fdopendir(::dup(proc));
        while (all && found.empty()) {
            const dirent *entry = ::readdir(all);
            if (!entry)
                break;
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            const long pid = std::strtol(entry->d_name, nullptr, 10);
            if (std::find(cached.begin(), cached.end(), pid) != cached.end())
                continue;
            // Only the socket's own user's processes can hold it (short of a passed descriptor).
            struct stat owner {};
            if (::fstatat(proc, entry->d_name, &owner, 0) != 0 || owner.st_uid != socket.uid)
                continue;
            found = check(entry->d_name);
            if (!found.empty())
                recent.remember(pid);
        }
        if (all)
            ::closedir(all);
    }
    ::close(proc);
    return found;
}

std::string processOwningConnection(const ip::tcp::endpoint &client, const ip::tcp::endpoint &server)
{
    const auto socket = tcpPeerSocket(client, server);
    return socket ? processHoldingSocket(*socket) : std::string();
}

} // namespace palvex::dataplane
