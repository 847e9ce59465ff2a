/*
 * Carries plain HTTP control requests over a small pool of kept TCP connections, behind the
 * ordinary QNetworkReply interface. KeepAliveConnections keeps, per host and port, a queue of
 * waiting replies, a busy count capped at perHost, and idle sockets. enqueue, release and withdraw
 * all lead to startNext, which hands a socket to the next waiting reply through begin. A reply
 * writes its request, feeds the socket's bytes to an HttpReplyReader, copies the head into its
 * attributes, and buffers body bytes for readData. It ends through succeed, fail or abort, and
 * each of these returns the socket through finish.
 */
#include "api/KeepAliveReply.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString keyOf(const QUrl &url)
{
    return url.host() + u':' + QString::number(url.port(80));
}

// The network stack's own error for a status, so callers see what they saw before.
QNetworkReply::NetworkError statusError(int status)
{
    // Called only for statuses of 400 or more. Unlisted codes fall into two groups: 502 gives
    // UnknownServerError, and 429 gives UnknownContentError.
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

} // namespace

// MARK: Connections

KeepAliveConnections::KeepAliveConnections(QObject *parent)
    : QObject(parent)
{
}

KeepAliveConnections::~KeepAliveConnections() = default;

void KeepAliveConnections::enqueue(KeepAliveReply *reply)
{
    const QString key = reply->hostKey();
    m_hosts[key].waiting.emplace_back(reply);
    startNext(key);
}

void KeepAliveConnections::withdraw(KeepAliveReply *reply)
{
    auto it = m_hosts.find(reply->hostKey());
    if (it == m_hosts.end())
        return;
    auto &waiting = it->waiting;
    // Removes the reply only from the queue. A reply already holding a socket is not in `waiting`,
    // so nothing happens to it here.
    waiting.erase(std::remove(waiting.begin(), waiting.end(), reply), waiting.end());
}

void KeepAliveConnections::release(KeepAliveReply *reply, QTcpSocket *socket, bool reusable)
{
    const QString key = reply->hostKey();
    Host &host = m_hosts[key];
    // Clamped at zero, so a release for a reply that never took a slot cannot push the count below
    // zero.
    host.busy = std::max(0, host.busy - 1);
    if (socket) {
        socket->disconnect(reply);
        // A socket is pooled only when reuse was allowed, it is still connected, it holds no
        // unread bytes, and the pool has room. Otherwise it is aborted and deleted later.
        if (reusable && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0
            && host.idle.size() < perHost) {
            host.idle.append(socket);
            // A kept connection that the core closes, or that speaks unasked, is dropped.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { dropIdle(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropIdle(socket); });
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    startNext(key);
}

void KeepAliveConnections::dropIdle(QTcpSocket *socket)
{
    // Searches every host, since a socket does not carry its key. A socket no longer idle was
    // taken by startNext, which already cut these watchers.
    for (Host &host : m_hosts) {
        if (host.idle.removeOne(socket)) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
}

void KeepAliveConnections::startNext(const QString &key)
{
    Host &host = m_hosts[key];
    // Fills free slots in queue order. A reply deleted while waiting shows as a null QPointer and
    // is skipped without taking a slot.
    while (host.busy < perHost && !host.waiting.empty()) {
        QPointer<KeepAliveReply> reply = host.waiting.front();
        host.waiting.pop_front();
        if (!reply)
            continue;
        ++host.busy;
        QTcpSocket *socket = nullptr;
        const bool reused = !host.idle.isEmpty();
        if (reused) {
            socket = host.idle.takeFirst();
            // The pool's idle watchers are cut so that the socket's next bytes reach the reply
            // instead of dropIdle.
            socket->disconnect(this);
        } else {
            socket = new QTcpSocket(this);
            // The system proxy may be the core itself: a control call always goes straight.
            socket->setProxy(QNetworkProxy::NoProxy);
        }
        reply->begin(socket, reused);
    }
}

// MARK: Reply

bool KeepAliveReply::handles(const QNetworkRequest &request, QIODevice *body)
{
    return request.url().scheme() == u"http"_s && !request.url().host().isEmpty() && (!body || body->size() == 0);
}

// Only records the request and opens the device. The reply joins the queue later, from the event
// loop.
KeepAliveReply::KeepAliveReply(const QByteArray &method, const QNetworkRequest &request,
                               KeepAliveConnections *connections, QObject *parent)
    : QNetworkReply(parent)
    , m_method(method)
    , m_connections(connections)
    , m_reader(method == "HEAD")
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::CustomOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // From the event loop, as the network stack starts its own: a connection refused at once
    // must not finish the reply before its caller has connected to it.
    QMetaObject::invokeMethod(this, [this] {
        // A reply aborted before this runs is no longer Waiting, so it is never queued.
        if (m_stage == Stage::Waiting && m_connections)
            m_connections->enqueue(this);
    }, Qt::QueuedConnection);
}

KeepAliveReply::~KeepAliveReply()
{
    // A queued reply only leaves the queue. One destroyed mid-exchange hands its socket back as
    // not reusable, so a half-read connection never returns to the pool.
    if (m_stage == Stage::Waiting && m_connections)
        m_connections->withdraw(this);
    else if (m_stage != Stage::Done)
        detach();
}

QString KeepAliveReply::hostKey() const
{
    return keyOf(url());
}

QByteArray KeepAliveReply::requestBytes() const
{
    const QUrl target = url();
    QByteArray path = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty())
        path = "/";
    QByteArray out = m_method + ' ' + path + " HTTP/1.1\r\nHost: "
                     + target.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    bool hasLength = false;
    for (const QByteArray &name : request().rawHeaderList()) {
        const QByteArray value = request().rawHeader(name);
        // Ours to write, or not a header line at all.
        if (name.compare("Host", Qt::CaseInsensitive) == 0 || name.compare("Connection", Qt::CaseInsensitive) == 0
            || name.contains('\r') || name.contains('\n') || name.contains(':') || value.contains('\r') || value.contains('\n'))
            continue;
        hasLength |= name.compare("Content-Length", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    // Methods other than GET and HEAD get an explicit zero length, since handles() accepts only
    // empty bodies.
    if (!hasLength && m_method != "GET" && m_method != "HEAD")
        out += "Content-Length: 0\r\n";
    out += "\r\n";
    return out;
}

void KeepAliveReply::begin(QTcpSocket *socket, bool reused)
{
    m_socket = socket;
    m_reused = reused;
    m_stage = Stage::Head;
    connect(m_socket, &QTcpSocket::readyRead, this, &KeepAliveReply::onReadable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &KeepAliveReply::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &KeepAliveReply::onSocketError);
    // A reused socket is already connected and gets the request at once. A new one gets it on
    // connected.
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->write(requestBytes());
        return;
    }
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        if (m_socket)
            m_socket->write(requestBytes());
    });
    m_socket->connectToHost(url().host(), quint16(url().port(80)));
}

void KeepAliveReply::onReadable()
{
    // After Done the socket belongs to the pool again, so its bytes are not for this reply.
    if (!m_socket || m_stage == Stage::Done)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    // Once any byte has arrived, a close can no longer be answered by the silent retry in
    // onSocketError.
    m_gotBytes = true;
    m_reader.push(bytes);
    read();
}

void KeepAliveReply::onSocketError()
{
    if (!m_socket || m_stage == Stage::Done)
        return;
    // What arrived before the end is read first.
    onReadable();
    if (!m_socket || m_stage == Stage::Done)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    const bool closed = error == QAbstractSocket::RemoteHostClosedError || m_socket->state() == QAbstractSocket::UnconnectedState;
    if (closed && m_reader.close() == HttpReplyReader::Step::Done) {
        succeed(false);
        return;
    }
    // A kept connection the core closed meanwhile: the request goes again, once, on a new one.
    if (closed && m_reused && !m_retried && !m_gotBytes && m_connections) {
        m_retried = true;
        m_reader = HttpReplyReader(m_method == "HEAD");
        QTcpSocket *stale = std::exchange(m_socket, nullptr);
        stale->disconnect(this);
        stale->abort();
        stale->deleteLater();
        auto *socket = new QTcpSocket(m_connections);
        socket->setProxy(QNetworkProxy::NoProxy);
        begin(socket, false);
        return;
    }
    // Refused and unknown-host errors get the network stack's own codes and messages. Any other
    // close is RemoteHostClosedError; the rest keep the socket's text.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(ConnectionRefusedError, u"Connection refused"_s);
        break;
    case QAbstractSocket::HostNotFoundError:
        fail(HostNotFoundError, u"Host %1 not found"_s.arg(url().host()));
        break;
    default:
        if (closed)
            fail(RemoteHostClosedError, u"Connection closed"_s);
        else
            fail(UnknownNetworkError, m_socket->errorString());
        break;
    }
}

void KeepAliveReply::read()
{
    // A handler of readyRead or metaDataChanged may delete this reply, so the guard is checked
    // before every further step.
    QPointer<KeepAliveReply> self(this);
    while (self && m_stage != Stage::Done) {
        switch (m_reader.next()) {
        case HttpReplyReader::Step::NeedMore:
            return;
        case HttpReplyReader::Step::Head:
            showHead(m_reader.head());
            break;
        case HttpReplyReader::Step::Body:
            m_output += m_reader.takeBody();
            Q_EMIT readyRead();
            break;
        case HttpReplyReader::Step::Done:
            // reusable() also requires that no bytes beyond this reply were buffered.
            succeed(m_reader.reusable());
            return;
        case HttpReplyReader::Step::Failed:
            fail(ProtocolFailure, m_reader.error());
            return;
        }
    }
}

void KeepAliveReply::showHead(const HttpReplyReader::Head &head)
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(head.reason));
    for (const auto &[name, value] : head.headers)
        setRawHeader(name, value);
    // Only recorded here; succeed sets it after the body. A caller therefore reads the error
    // page's body before the error appears.
    if (head.status >= 400)
        m_statusError = { statusError(head.status),
                          u"Error transferring %1 - server replied: %2"_s.arg(url().toString(), QString::fromLatin1(head.reason)) };
    m_stage = Stage::Body;
    Q_EMIT metaDataChanged();
}

qint64 KeepAliveReply::bytesAvailable() const
{
    return m_output.size() + QNetworkReply::bytesAvailable();
}

qint64 KeepAliveReply::readData(char *data, qint64 maxSize)
{
    // 0 means more may come. -1 marks the end once the reply is done and drained.
    if (m_output.isEmpty())
        return m_stage == Stage::Done ? -1 : 0;
    const qsizetype n = qsizetype(std::min<qint64>(maxSize, m_output.size()));
    // Example: with 10 bytes buffered and maxSize 4, 4 are copied and 6 stay for the next read.
    std::copy_n(m_output.constData(), n, data);
    m_output.remove(0, n);
    return n;
}

void KeepAliveReply::succeed(bool reusable)
{
    // The socket goes back before any signal, so handlers see a finished reply. The guard keeps
    // finished from being emitted on a deleted object.
    finish(reusable);
    if (m_statusError) {
        setError(m_statusError->first, m_statusError->second);
        QPointer<KeepAliveReply> self(this);
        Q_EMIT errorOccurred(m_statusError->first);
        if (!self)
            return;
    }
    Q_EMIT finished();
}

void KeepAliveReply::fail(NetworkError code, const QString &message)
{
    finish(false);
    setError(code, message);
    QPointer<KeepAliveReply> self(this);
    Q_EMIT errorOccurred(code);
    if (self)
        Q_EMIT finished();
}

void KeepAliveReply::finish(bool reusable)
{
    // The previous stage chooses the cleanup. A queued reply leaves the queue, an active one
    // returns its socket, and a finished one does nothing, so a second call changes nothing.
    const Stage was = std::exchange(m_stage, Stage::Done);
    if (!m_connections) {
        m_socket = nullptr; // gone with them
    } else if (was == Stage::Waiting) {
        m_connections->withdraw(this);
    } else if (was != Stage::Done) {
        QTcpSocket *socket = std::exchange(m_socket, nullptr);
        m_connections->release(this, socket, reusable);
    }
    setFinished(true);
}

// Called from the destructor: it hands back the socket as not reusable and emits no signal.
void KeepAliveReply::detach()
{
    m_stage = Stage::Done;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (m_connections)
        m_connections->release(this, socket, false);
}

void KeepAliveReply::abort()
{
    // Aborting a finished reply does nothing. Otherwise the buffered body is dropped, the reply
    // fails with OperationCanceledError, and the device closes only if the reply survived its
    // handlers.
    if (m_stage == Stage::Done)
        return;
    m_output.clear();
    finish(false);
    setError(OperationCanceledError, u"Operation canceled"_s);
    QPointer<KeepAliveReply> self(this);
    Q_EMIT errorOccurred(OperationCanceledError);
    if (!self)
        return;
    Q_EMIT finished();
    if (self)
        QIODevice::close();
}
