#include "HelperSocketClient.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = HelperSocketClient::Clock;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whole milliseconds left until `deadline` (rounded up, so a wait never spins on a zero), 0 once
// it has passed.
qint64 leftMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<qint64>(0, left.count());
}

} // namespace

HelperSocketClient::~HelperSocketClient()
{
    close();
}

void HelperSocketClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_decoder = {};
}

bool HelperSocketClient::connectTo(const QString &socketPath, Clock::time_point deadline, QString *error)
{
    close();
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr.sun_path) {
        *error = QStringLiteral("socket path is too long: ") + socketPath;
        return false;
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    // A Unix socket's connect cannot be polled for: on a full queue a non-blocking one answers
    // EAGAIN at once, with nothing to wait on. A blocking one waits in the kernel until the
    // listener takes a connection off its queue, and SO_SNDTIMEO bounds that wait by what is left
    // of the deadline.
    for (;;) {
        const qint64 left = leftMs(deadline);
        if (left <= 0) {
            ::close(fd);
            *error = QStringLiteral("timed out");
            return false;
        }
        const timeval limit { time_t(left / 1000), suseconds_t((left % 1000) * 1000) };
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
            const int e = errno;
            ::close(fd);
            *error = systemError(e);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            break;
        // EAGAIN: the queue stayed full for the whole wait; the deadline ends the loop.
        if (errno == EINTR || errno == EAGAIN)
            continue;
        const int e = errno;
        ::close(fd);
        *error = QStringLiteral("can't connect to ") + socketPath + QStringLiteral(": ") + systemError(e);
        return false;
    }
    // From here every wait is a poll() within the call's deadline.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_fd = fd;
    return true;
}

std::optional<qint64> HelperSocketClient::peerPid() const
{
    ucred peer {};
    socklen_t size = sizeof peer;
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return qint64(peer.pid);
}

std::optional<HelperProtocol::Reply> HelperSocketClient::call(HelperProtocol::Request request, Clock::time_point deadline,
                                                              QString *error)
{
    if (m_fd < 0) {
        *error = QStringLiteral("not connected to the helper");
        return std::nullopt;
    }
    request.id = m_nextId++;
    const QByteArray out = HelperProtocol::frame(HelperProtocol::encodeRequest(request));
    qsizetype written = 0;
    while (written < out.size()) {
        const ssize_t n = ::send(m_fd, out.constData() + written, size_t(out.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            written += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const qint64 left = leftMs(deadline);
            if (left <= 0) {
                // Half a frame is out: the connection can carry nothing more.
                *error = QStringLiteral("timed out");
                close();
                return std::nullopt;
            }
            pollfd p { m_fd, POLLOUT, 0 };
            ::poll(&p, 1, int(left));
            continue;
        }
        *error = QStringLiteral("connection to the helper failed: ") + systemError(errno);
        close();
        return std::nullopt;
    }
    for (;;) {
        while (auto payload = m_decoder.next()) {
            auto decoded = HelperProtocol::decodeReply(request.method, *payload);
            if (auto *malformed = std::get_if<HelperProtocol::Malformed>(&decoded)) {
                *error = QStringLiteral("malformed reply from the helper: ") + malformed->reason;
                close();
                return std::nullopt;
            }
            auto &reply = std::get<HelperProtocol::Reply>(decoded);
            if (reply.id == request.id)
                return reply;
        }
        if (m_decoder.failed()) {
            *error = QStringLiteral("malformed reply from the helper: ") + m_decoder.error();
            close();
            return std::nullopt;
        }
        const qint64 left = leftMs(deadline);
        if (left <= 0) {
            *error = QStringLiteral("timed out");
            return std::nullopt;
        }
        pollfd p { m_fd, POLLIN, 0 };
        const int rc = ::poll(&p, 1, int(left));
        if (rc < 0 && errno != EINTR) {
            *error = systemError(errno);
            close();
            return std::nullopt;
        }
        if (rc <= 0)
            continue;
        char buffer[16 * 1024];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            *error = n == 0 ? QStringLiteral("the helper closed the connection")
                            : QStringLiteral("connection to the helper failed: ") + systemError(errno);
            close();
            return std::nullopt;
        }
        m_decoder.feed(QByteArrayView(buffer, n));
    }
}
