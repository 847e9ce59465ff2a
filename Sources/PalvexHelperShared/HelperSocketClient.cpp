#include "HelperSocketClient.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 monotonicMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

bool HelperSocketClient::connectTo(const QString &socketPath, QString *error)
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
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int e = errno;
        ::close(fd);
        *error = QStringLiteral("can't connect to ") + socketPath + QStringLiteral(": ") + systemError(e);
        return false;
    }
    m_fd = fd;
    return true;
}

std::optional<HelperProtocol::Reply> HelperSocketClient::call(HelperProtocol::Request request, std::chrono::milliseconds timeout,
                                                        QString *error)
{
    if (m_fd < 0) {
        *error = QStringLiteral("not connected to the helper");
        return std::nullopt;
    }
    request.id = m_nextId++;
    const QByteArray out = HelperProtocol::frame(HelperProtocol::encodeRequest(request));
    const qint64 deadline = monotonicMs() + timeout.count();
    qsizetype written = 0;
    while (written < out.size()) {
        const ssize_t n = ::send(m_fd, out.constData() + written, size_t(out.size() - written), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = QStringLiteral("connection to the helper failed: ") + systemError(errno);
            close();
            return std::nullopt;
        }
        written += n;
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
        const qint64 left = deadline - monotonicMs();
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
        if (n < 0 && errno == EINTR)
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
