#include "ClientConnection.h"

#include "HelperLog.h"
#include "HelperService.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

using namespace HelperProtocol;

ClientConnection::ClientConnection(int fd, const PeerIdentity &peer, uid_t person, const ConnectionLimits &limits, HelperService *service, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_peer(peer)
    , m_session { QUuid::createUuid(), peer.pid, peer.uid, person, PeerProcess::take(peer.pid, peer.pidfd) }
    , m_limits(limits)
    , m_service(service)
{
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &ClientConnection::onDeadline);
    m_deadline->start(m_limits.firstRequest);
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &ClientConnection::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &ClientConnection::onWritable);
    // The peer's exit ends the connection even when a child of it keeps the socket open.
    m_exitNotifier = new QSocketNotifier(m_peer.pidfd, QSocketNotifier::Read, this);
    connect(m_exitNotifier, &QSocketNotifier::activated, this, [this] { finish({}); });
    // Its start time is pinned now, while the pidfd shows it alive: an authorisation asked later is
    // about this process, not whichever holds its pid by then. Gone already: nothing to serve.
    if (!m_session.process)
        QMetaObject::invokeMethod(this, [this] { finish({}); }, Qt::QueuedConnection);
}

ClientConnection::~ClientConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The pidfd is the session's once its process was pinned: requests still at work keep it.
    delete m_exitNotifier;
    if (!m_session.process && m_peer.pidfd >= 0)
        ::close(m_peer.pidfd);
}

void ClientConnection::onReadable()
{
    if (m_finished)
        return;
    // A bounded read per wake-up: a peer that writes without pause can't keep the daemon here,
    // nor grow the buffer before the frames read are handled.
    for (int chunk = 0; chunk < 4; ++chunk) {
        char buffer[16 * 1024];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            finish({});
            return;
        }
        if (n == 0) {
            finish({});
            return;
        }
        m_decoder.feed(QByteArrayView(buffer, n));
        if (size_t(n) < sizeof buffer)
            break;
    }
    handleFrames();
}

void ClientConnection::handleFrames()
{
    while (!m_finished && m_inFlight < m_limits.requestsInFlight) {
        auto payload = m_decoder.next();
        if (!payload)
            break;
        auto decoded = decodeRequest(*payload);
        if (auto *malformed = std::get_if<Malformed>(&decoded)) {
            finish(QStringLiteral("malformed request from pid ") + QString::number(m_session.pid) + QStringLiteral(": ") + malformed->reason
                   + QStringLiteral("; connection closed"));
            return;
        }
        m_requested = true;
        handleRequest(std::get<Request>(decoded));
    }
    if (m_finished)
        return;
    if (m_decoder.failed()) {
        finish(QStringLiteral("malformed request from pid ") + QString::number(m_session.pid) + QStringLiteral(": ") + m_decoder.error()
               + QStringLiteral("; connection closed"));
        return;
    }
    // Requests the workers have not answered yet are bounded too: past the limit nothing more is
    // read (the peer's writes then wait in its socket) until replies come back.
    m_readNotifier->setEnabled(m_inFlight < m_limits.requestsInFlight);
    updateDeadline();
}

void ClientConnection::updateDeadline()
{
    if (m_finished || !m_requested)
        return; // the first request's time runs from the accept
    // Bytes left unread while the workers catch up are the daemon's wait, not the peer's.
    if (m_decoder.buffered() == 0 || !m_readNotifier->isEnabled())
        m_deadline->stop();
    else if (!m_deadline->isActive())
        m_deadline->start(m_limits.halfSentFrame); // from the frame's first bytes, not its last
}

void ClientConnection::onDeadline()
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_requested ? m_limits.halfSentFrame : m_limits.firstRequest).count();
    const QString what = m_requested ? QStringLiteral("a frame half-sent") : QStringLiteral("no complete request");
    finish(QStringLiteral("pid %1 (uid %2): %3 after %4 ms; connection closed").arg(m_session.pid).arg(m_session.uid).arg(what).arg(ms));
}

void ClientConnection::handleRequest(const Request &request)
{
    // A pid is not an identity: the process must still run the executable it was accepted with.
    if (!m_session.process || !peerUnchanged(m_peer)) {
        finish(QStringLiteral("pid ") + QString::number(m_session.pid) + QStringLiteral(" exited or runs another executable; connection closed"));
        return;
    }
    if (request.method == Method::Hello) {
        Reply reply;
        reply.id = request.id;
        reply.version = PalvexHelperInfo::version;
        reply.uid = qint32(::getuid());
        queueReply(Method::Hello, reply);
        return;
    }
    QPointer<ClientConnection> self(this);
    const Method method = request.method;
    ++m_inFlight;
    ReplyFn reply = [self, method](Reply r) {
        // Replies are written on the main thread; a connection gone meanwhile drops them.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, method, r] {
                if (!self)
                    return;
                --self->m_inFlight;
                self->queueReply(method, r);
                if (!self->m_finished && !self->m_readNotifier->isEnabled())
                    self->handleFrames(); // reading was paused: what is buffered goes first
            },
            Qt::QueuedConnection);
    };
    m_service->handle(m_session, request, std::move(reply));
}

void ClientConnection::queueReply(Method method, const Reply &reply)
{
    if (m_finished)
        return;
    m_outgoing.append(frame(encodeReply(method, reply)));
    onWritable();
    if (!m_finished && m_outgoing.size() > m_limits.unreadReplies)
        finish(QStringLiteral("pid %1 (uid %2) leaves its replies unread (%3 bytes waiting); connection closed")
                   .arg(m_session.pid)
                   .arg(m_session.uid)
                   .arg(m_outgoing.size()));
}

void ClientConnection::onWritable()
{
    while (!m_outgoing.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_outgoing.constData(), size_t(m_outgoing.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            finish({});
            return;
        }
        m_outgoing.remove(0, n);
    }
    m_writeNotifier->setEnabled(!m_outgoing.isEmpty());
}

void ClientConnection::finish(const QString &logLine)
{
    if (m_finished)
        return;
    m_finished = true;
    if (!logLine.isEmpty())
        helperLogForUid(m_session.person, logLine);
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_exitNotifier->setEnabled(false);
    m_deadline->stop();
    m_outgoing.clear();
    m_outgoing.squeeze();
    ::shutdown(m_fd, SHUT_RDWR);
    Q_EMIT ended(m_session.id);
    deleteLater();
}
