#include "ProcessLookup.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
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

// How a question to the kernel ended: answered (found or not), or not asked at all.
struct Answer {
    enum class Kind { Found, Missing, Failed } kind = Kind::Failed;
    PeerSocket socket;
};

std::atomic<int> g_failingSends {0}; // test hook: sends still to fail

// Takes one failure of the test hook, if any is left.
bool takeForcedFailure()
{
    int left = g_failingSends.load();
    while (left > 0)
        if (g_failingSends.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

// One netlink socket for the process, opened with the first listener and kept: a lookup is then
// one send and one receive, and a burst of connections leaves no descriptor behind. A question
// that cannot be asked (the socket's buffers exhausted, memory short) is asked once more on a
// socket opened afresh; a socket left in a bad state must not leave every later peer unchecked.
class DiagSocket {
public:
    DiagSocket() { open(); }
    ~DiagSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DiagSocket(const DiagSocket &) = delete;
    DiagSocket &operator=(const DiagSocket &) = delete;

    // True where the kernel has no netlink socket diagnostics at all.
    bool kernelHasNone() const { return m_missing; }

    Answer query(int family, int protocol, const ip::address &src, std::uint16_t sport, const ip::address &dst, std::uint16_t dport,
                 bool probe = false)
    {
        std::lock_guard lock(m_mutex); // one question at a time on the one socket
        Answer answer = ask(family, protocol, src, sport, dst, dport, probe);
        if (answer.kind == Answer::Kind::Failed && !m_missing) {
            open();
            answer = ask(family, protocol, src, sport, dst, dport, probe);
        }
        return answer;
    }

private:
    void open()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (m_fd < 0) {
            m_missing = errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT;
            return;
        }
        // The kernel answers an exact lookup at once; the bound only guards against a stall.
        const timeval bound {0, 200000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }

    Answer ask(int family, int protocol, const ip::address &src, std::uint16_t sport, const ip::address &dst, std::uint16_t dport,
               bool probe)
    {
        if (m_fd < 0)
            return {};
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
        if (!probe && takeForcedFailure())
            return {};
        ssize_t sent;
        do
            sent = ::sendto(m_fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
        while (sent < 0 && errno == EINTR);
        if (sent < 0)
            return {};
        alignas(nlmsghdr) std::array<char, 8192> buffer;
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return {}; // no answer in time, or the socket's buffer overran
            std::size_t left = std::size_t(n);
            for (auto *h = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != m_sequence)
                    continue; // a late answer to an earlier question
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    return {Answer::Kind::Missing, {}}; // NLMSG_ERROR: no such socket
                const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                // TCP's exact lookup falls back to listeners: a listener on the client's port is
                // not the client.
                if (protocol == IPPROTO_TCP && found->idiag_state == kTcpListen)
                    return {Answer::Kind::Missing, {}};
                return {Answer::Kind::Found, PeerSocket {found->idiag_uid, found->idiag_inode, {}}};
            }
        }
    }

    static constexpr std::uint8_t kTcpListen = 10;
    std::mutex m_mutex;
    int m_fd = -1;
    std::atomic<bool> m_missing {false}; // the kernel has no netlink socket diagnostics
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
Answer lookUp(int protocol, const ip::address &clientAddress, std::uint16_t clientPort, const ip::address &serverAddress,
              std::uint16_t serverPort, bool probe = false)
{
    const auto client = plain(clientAddress), server = plain(serverAddress);
    if (client.is_v4() != server.is_v4())
        return {Answer::Kind::Missing, {}};
    const int family = client.is_v4() ? AF_INET : AF_INET6;
    auto &diag = diagSocket();
    if (protocol == IPPROTO_TCP)
        return diag.query(family, protocol, client, clientPort, server, serverPort, probe);
    return diag.query(family, protocol, server, serverPort, client, clientPort, probe);
}

std::optional<PeerSocket> found(const Answer &answer)
{
    return answer.kind == Answer::Kind::Found ? std::optional<PeerSocket>(answer.socket) : std::nullopt;
}

// The peer socket, able to ask again whether it still exists: a client that has ended need not
// be looked for under /proc.
std::optional<PeerSocket> withRecheck(int protocol, const ip::address &client, std::uint16_t clientPort, const ip::address &server,
                                      std::uint16_t serverPort)
{
    auto socket = found(lookUp(protocol, client, clientPort, server, serverPort));
    if (socket && socket->inode != 0)
        socket->alive = [=, inode = socket->inode] {
            const Answer again = lookUp(protocol, client, clientPort, server, serverPort);
            return again.kind == Answer::Kind::Failed || (again.kind == Answer::Kind::Found && again.socket.inode == inode);
        };
    return socket;
}

// What the kernel answers about sockets of this process, asked once at the first listener.
struct Support {
    bool tcp = true, udp = true;
};

// The socket's inode, as sock_diag names it.
std::uint64_t inodeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t boundPort(int fd)
{
    sockaddr_in a {};
    socklen_t size = sizeof a;
    return ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0 ? ntohs(a.sin_port) : 0;
}

// Whether the kernel names `fd`'s own socket: only a clear "no such socket" for a socket that
// exists means it has no diagnostics for the protocol; a question that could not be asked, or
// probe sockets that could not be made, say nothing (the check then stays, failing closed).
bool answersFor(int protocol, int fd, std::uint16_t serverPort)
{
    const auto loopback = ip::make_address_v4("127.0.0.1");
    const Answer answer = lookUp(protocol, loopback, boundPort(fd), loopback, serverPort, true);
    return answer.kind != Answer::Kind::Missing && (answer.kind == Answer::Kind::Failed || answer.socket.inode == inodeOf(fd));
}

Support probe()
{
    Support support;
    if (diagSocket().kernelHasNone())
        return {false, false};
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int datagrams = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto any = loopbackAddress(0);
    if (listener >= 0 && client >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0
        && ::listen(listener, 1) == 0) {
        const auto server = loopbackAddress(boundPort(listener));
        if (::connect(client, reinterpret_cast<const sockaddr *>(&server), sizeof server) == 0)
            support.tcp = answersFor(IPPROTO_TCP, client, boundPort(listener));
    }
    if (datagrams >= 0 && ::bind(datagrams, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0)
        support.udp = answersFor(IPPROTO_UDP, datagrams, 9);
    for (const int fd : {listener, client, datagrams})
        if (fd >= 0)
            ::close(fd);
    return support;
}

const Support &support()
{
    static const Support found = probe();
    return found;
}

} // namespace

std::optional<PeerSocket> tcpPeerSocket(const ip::tcp::endpoint &client, const ip::tcp::endpoint &server)
{
    return withRecheck(IPPROTO_TCP, client.address(), client.port(), server.address(), server.port());
}

std::optional<PeerSocket> udpPeerSocket(const ip::udp::endpoint &client, const ip::udp::endpoint &server)
{
    return withRecheck(IPPROTO_UDP, client.address(), client.port(), server.address(), server.port());
}

std::optional<PeerSocket> udpSenderSocket(const ip::udp::endpoint &client, const ip::udp::endpoint &server)
{
    return found(lookUp(IPPROTO_UDP, client.address(), client.port(), server.address(), server.port()));
}

void openSocketDiagnostics()
{
    support();
}

bool tcpSocketDiagnosticsAvailable()
{
    return support().tcp;
}

bool udpSocketDiagnosticsAvailable()
{
    return support().udp;
}

void failSocketDiagnosticsSends(int count)
{
    g_failingSends = std::max(count, 0);
}

} // namespace palvex::dataplane
