// The transport under SocketHelperClient, living on its "helper-io" thread: one socket connection
// with its requests in flight, and the cache that hands every request the current connection.
#pragma once

#include "Platform/ServiceResult.h"

#include "PalvexHelperShared/HelperProtocol.h"

#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// One request: whichever of reply, connection end and expiry comes first decides its outcome,
// and the others are dropped.
class HelperCall {
public:
    using Outcome = ServiceResult<HelperProtocol::Reply>;

    HelperCall(HelperProtocol::Request request, std::optional<std::chrono::milliseconds> timeout,
        std::function<void(Outcome)> deliver);
    // A call nobody answered (the client shut down) still delivers exactly once.
    ~HelperCall();
    HelperCall(const HelperCall &) = delete;
    HelperCall &operator=(const HelperCall &) = delete;

    const HelperProtocol::Request &request() const { return m_request; }
    void setId(std::uint64_t id) { m_request.id = id; }
    std::optional<std::chrono::milliseconds> timeout() const { return m_timeout; }

    // False when an earlier completion already decided.
    bool finish(Outcome outcome);

private:
    HelperProtocol::Request m_request;
    std::optional<std::chrono::milliseconds> m_timeout;
    std::function<void(Outcome)> m_deliver;
    std::mutex m_lock;
    bool m_done = false;
};

class HelperConnection final : public QObject {
    Q_OBJECT
public:
    HelperConnection(QString socketPath, QObject *parent);
    ~HelperConnection() override;

    void send(const std::shared_ptr<HelperCall> &call);
    // Connects unless already done; a failure ends the connection.
    void open();
    // Ends the connection: every call still in flight fails with `reason`.
    void end(const ServiceError &reason);
    bool hasEnded() const { return m_ended; }

Q_SIGNALS:
    void ended(HelperConnection *connection);

private:
    void readReplies();
    void socketFailed(QLocalSocket::LocalSocketError error);

    QString m_socketPath;
    QLocalSocket *m_socket;
    HelperProtocol::FrameDecoder m_decoder;
    QHash<std::uint64_t, std::shared_ptr<HelperCall>> m_inFlight;
    QByteArray m_outbox; // frames sent before the socket connected
    std::uint64_t m_nextId = 1;
    bool m_opened = false;
    bool m_ended = false;
};

class HelperConnectionCache final : public QObject {
    Q_OBJECT
public:
    explicit HelperConnectionCache(QString socketPath) : m_socketPath(std::move(socketPath)) { }

    // Sends the call on the cached connection, opening one when there is none (and `open` allows
    // it; otherwise the call finishes at once with no reply). The call's expiry ends the connection
    // it used, even if the cache moved on since.
    void submit(const std::shared_ptr<HelperCall> &call, bool open = true);
    // Drops the cached connection and ends it.
    void drop();
    bool hasConnection() const { return m_cached && !m_cached->hasEnded(); }
    // Called on this thread whenever the cached connection ends, whatever the reason. Set once,
    // before the first request.
    void setEndedHandler(std::function<void()> handler) { m_endedHandler = std::move(handler); }

private:
    QString m_socketPath;
    QPointer<HelperConnection> m_cached;
    std::function<void()> m_endedHandler;
};

namespace HelperTransport {
// "helper: " and a plain description, with what the prompts make of it.
ServiceError failure(const QString &description, HelperIssue issue);
} // namespace HelperTransport
