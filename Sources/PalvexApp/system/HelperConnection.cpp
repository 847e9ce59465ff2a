/*
 * Carries daemon requests over one local socket connection. A HelperCall is completed once, by
 * whichever comes first of a reply, the connection's end, a timeout or its own destruction, and
 * passes that outcome to its deliver callback. HelperConnection numbers each call, then frames and
 * writes it, or queues it in the outbox until the socket connects, and matches framed replies back
 * to calls by their "id" member. Any socket error, disconnect or undecodable reply ends the
 * connection: every call still in flight fails, ended is emitted and the object is scheduled for
 * deletion. HelperConnectionCache keeps one live connection, makes a new one on the next submit
 * after an end, and arms each call's timeout against the connection that call went out on.
 */
#include "system/HelperConnection.h"

#include "system/HelperClient.h"

#include <QTimer>

#include <boost/json.hpp>

using namespace Qt::StringLiterals;

namespace {

// Reads only the "id" member, before any method-specific decoding, so the reply can be matched to
// its call. It yields nothing for a payload that is not a JSON object, or whose id is missing,
// negative or not an integer. An id such as 7 parses as int64 and takes the second branch; only
// ids beyond the int64 range arrive as uint64.
std::optional<std::uint64_t> replyId(const QByteArray &payload)
{
    boost::system::error_code error;
    // The error_code overload reports bad JSON through `error` instead of throwing.
    const boost::json::value value = boost::json::parse(std::string_view(payload.constData(), size_t(payload.size())), error);
    if (error || !value.is_object())
        return std::nullopt;
    const boost::json::value *id = value.as_object().if_contains("id");
    if (!id)
        return std::nullopt;
    if (id->is_uint64())
        return id->as_uint64();
    if (id->is_int64() && id->as_int64() >= 0)
        return std::uint64_t(id->as_int64());
    return std::nullopt;
}

} // namespace

namespace HelperTransport {

ServiceError failure(const QString &description, HelperIssue issue)
{
    return ServiceError { u"helper: "_s + description, issue };
}

} // namespace HelperTransport

HelperCall::HelperCall(HelperProtocol::Request request, std::optional<std::chrono::milliseconds> timeout,
    std::function<void(Outcome)> deliver)
    : m_request(std::move(request))
    , m_timeout(timeout)
    , m_deliver(std::move(deliver))
{
}

HelperCall::~HelperCall()
{
    // If nothing completed the call before its last owner released it, it fails here. After an
    // earlier finish this does nothing.
    finish(HelperTransport::failure(u"the client shut down"_s, HelperIssue::failing));
}

bool HelperCall::finish(Outcome outcome)
{
    std::function<void(Outcome)> deliver;
    {
        // Reply, timeout and end may race. The flag and the callback are taken under the lock so
        // only one of them wins. The callback then runs outside the lock, and moving it out also
        // releases whatever it captured.
        const std::lock_guard guard(m_lock);
        if (m_done)
            return false;
        m_done = true;
        deliver = std::move(m_deliver);
    }
    if (deliver)
        deliver(std::move(outcome));
    return true;
}

HelperConnection::HelperConnection(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_socket(new QLocalSocket(this))
{
    // Frames that send queued before the connection existed go out in one write, in the order they
    // were queued. Emptying the outbox keeps them from being written twice.
    connect(m_socket, &QLocalSocket::connected, this, [this] {
        if (!m_outbox.isEmpty())
            m_socket->write(std::exchange(m_outbox, {}));
    });
    connect(m_socket, &QLocalSocket::readyRead, this, &HelperConnection::readReplies);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &HelperConnection::socketFailed);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        end(HelperTransport::failure(u"the daemon closed the connection"_s, HelperIssue::failing));
    });
}

HelperConnection::~HelperConnection()
{
    // No signal from here: the cache that would hear it may be half destroyed itself.
    const auto calls = std::exchange(m_inFlight, {});
    // Calls are failed directly rather than through end(), so neither ended nor deleteLater
    // happens during destruction.
    for (const std::shared_ptr<HelperCall> &call : calls)
        call->finish(HelperTransport::failure(u"the client shut down"_s, HelperIssue::failing));
}

void HelperConnection::send(const std::shared_ptr<HelperCall> &call)
{
    if (m_ended) {
        call->finish(HelperTransport::failure(u"the connection has ended"_s, HelperIssue::failing));
        return;
    }
    // Ids start at 1 and only grow on each connection, so each call in m_inFlight has its own key.
    const std::uint64_t id = m_nextId++;
    call->setId(id);
    // The call is registered before its bytes are written, so an end that comes before any reply
    // still fails it.
    m_inFlight.insert(id, call);
    const QByteArray bytes = HelperProtocol::frame(HelperProtocol::encodeRequest(call->request()));
    if (m_socket->state() == QLocalSocket::ConnectedState)
        m_socket->write(bytes);
    else
        m_outbox += bytes;
}

void HelperConnection::open()
{
    if (m_opened || m_ended)
        return;
    m_opened = true;
    m_socket->connectToServer(m_socketPath);
}

void HelperConnection::end(const ServiceError &reason)
{
    if (m_ended)
        return;
    m_ended = true;
    // m_ended is set and the table is swapped out before abort(). A disconnected signal raised by
    // the abort then re-enters end() and returns at once, and no call is finished twice.
    const auto calls = std::exchange(m_inFlight, {});
    m_socket->abort();
    for (const std::shared_ptr<HelperCall> &call : calls)
        call->finish(reason);
    Q_EMIT ended(this);
    // Deletion waits for the event loop. QPointer holders, such as a pending timeout, see null
    // only after that.
    deleteLater();
}

void HelperConnection::socketFailed(QLocalSocket::LocalSocketError error)
{
    // A daemon that is absent or refuses counts as HelperIssue::missing. Every other socket error
    // counts as failing.
    switch (error) {
    case QLocalSocket::ServerNotFoundError:
        end(HelperTransport::failure(u"no daemon at "_s + m_socketPath, HelperIssue::missing));
        return;
    case QLocalSocket::ConnectionRefusedError:
        end(HelperTransport::failure(m_socketPath + u" refused the connection"_s, HelperIssue::missing));
        return;
    case QLocalSocket::PeerClosedError:
        end(HelperTransport::failure(u"the daemon closed the connection"_s, HelperIssue::failing));
        return;
    default:
        end(HelperTransport::failure(m_socket->errorString(), HelperIssue::failing));
        return;
    }
}

void HelperConnection::readReplies()
{
    // The decoder keeps partial frames between reads. The loop drains every whole frame and stops
    // early once a reply has ended the connection.
    m_decoder.feed(m_socket->readAll());
    while (!m_ended) {
        const std::optional<QByteArray> payload = m_decoder.next();
        if (!payload)
            break;
        // The id tells which request, and so which method's reply, this is.
        const std::optional<std::uint64_t> id = replyId(*payload);
        if (!id) {
            end(HelperTransport::failure(u"malformed reply from the daemon"_s, HelperIssue::failing));
            return;
        }
        if (!m_inFlight.contains(*id))
            continue; // the reply of a request that already expired
        const std::shared_ptr<HelperCall> call = m_inFlight.take(*id);
        // The reply is decoded according to the method of the request its id matched.
        auto decoded = HelperProtocol::decodeReply(call->request().method, *payload);
        // A reply that fails decoding fails its own call with the reason, then ends the
        // connection, failing the remaining calls with the same error.
        if (const auto *malformed = std::get_if<HelperProtocol::Malformed>(&decoded)) {
            const ServiceError error = HelperTransport::failure(u"malformed reply from the daemon: "_s + malformed->reason,
                HelperIssue::failing);
            call->finish(error);
            end(error);
            return;
        }
        call->finish(std::get<HelperProtocol::Reply>(decoded));
    }
    // The framing error is checked only after the loop has taken the frames the decoder could
    // still yield.
    if (m_decoder.failed())
        end(HelperTransport::failure(u"malformed reply from the daemon: "_s + m_decoder.error(), HelperIssue::failing));
}

void HelperConnectionCache::submit(const std::shared_ptr<HelperCall> &call, bool open)
{
    // A cached connection that has ended but is not yet deleted counts as none, so a new one
    // replaces it.
    if (!hasConnection()) {
        if (!open) {
            // With `open` false and no live connection, the call fails immediately with
            // HelperIssue::none.
            call->finish(HelperTransport::failure(u"not connected"_s, HelperIssue::none));
            return;
        }
        m_cached = new HelperConnection(m_socketPath, this);
        connect(m_cached, &HelperConnection::ended, this, [this](HelperConnection *ended) {
            // The end of an older connection leaves a newer cached one alone.
            if (m_cached != ended)
                return;
            m_cached = nullptr;
            if (m_endedHandler)
                m_endedHandler();
        });
    }
    // The timer keeps this connection rather than whatever is cached when it fires. The pointer
    // becomes null once the connection is deleted.
    const QPointer<HelperConnection> lease = m_cached;
    lease->send(call);
    if (const auto timeout = call->timeout()) {
        QTimer::singleShot(*timeout, this, [call, lease] {
            // finish returns false when a reply or an end already completed the call, and then
            // nothing happens. Otherwise, with a 2000 ms timeout and no reply, the call fails at
            // 2000 ms, and its connection ends with every other call on it.
            if (!call->finish(HelperTransport::failure(u"timed out"_s, HelperIssue::failing)))
                return;
            if (lease)
                lease->end(HelperTransport::failure(u"the connection was closed after a request timed out"_s,
                    HelperIssue::failing));
        });
    }
    // open() comes after send, so a new connection's frame waits in the outbox and is flushed on
    // connected. On an opened connection open() does nothing.
    lease->open();
}

void HelperConnectionCache::drop()
{
    // m_cached is cleared before end(). The ended lambda's `m_cached != ended` check then returns
    // early, and the handler is called only once, from here.
    if (const QPointer<HelperConnection> cached = std::exchange(m_cached, nullptr)) {
        cached->end(HelperTransport::failure(u"the connection was closed"_s, HelperIssue::failing));
        if (m_endedHandler)
            m_endedHandler();
    }
}
