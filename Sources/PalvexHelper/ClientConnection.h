// One accepted connection: pins the peer's process at accept (its start time, read while its pidfd
// shows it alive, goes with the session: an authorisation is about that process), reads request
// frames, re-checks the peer before each request, hands requests to the service and writes the
// replies back. Lives on the main thread.
// What a peer can make it hold is bounded: a connection must send a complete first request in
// time and may not leave a frame half-sent for long (after its first request it may stay idle:
// it may own the core or the system proxy), and one that leaves too many replies unread is closed.
#pragma once

#include "PeerCheck.h"
#include "Session.h"

#include "PalvexHelperShared/HelperProtocol.h"

#include <QObject>
#include <QPointer>

#include <chrono>

class HelperService;
class QSocketNotifier;
class QTimer;

struct ConnectionLimits {
    std::chrono::milliseconds firstRequest { 10000 };
    std::chrono::milliseconds halfSentFrame { 10000 };
    qsizetype unreadReplies = 1024 * 1024;
    int requestsInFlight = 64; // handed to the workers and not answered yet

};

class ClientConnection : public QObject {
    Q_OBJECT
public:
    ClientConnection(int fd, const PeerIdentity &peer, uid_t person, const ConnectionLimits &limits, HelperService *service, QObject *parent = nullptr);
    ~ClientConnection() override;

    const Session &session() const { return m_session; }

Q_SIGNALS:
    // The connection is over (closed by either side, malformed, or the peer changed or exited).
    void ended(QUuid id);

private:
    void onReadable();
    void handleFrames();
    void onWritable();
    void handleRequest(const HelperProtocol::Request &request);
    void queueReply(HelperProtocol::Method method, const HelperProtocol::Reply &reply);
    void finish(const QString &logLine);
    void updateDeadline();
    void onDeadline();

    int m_fd;
    PeerIdentity m_peer;
    Session m_session;
    ConnectionLimits m_limits;
    HelperService *m_service;
    HelperProtocol::FrameDecoder m_decoder;
    QByteArray m_outgoing;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_exitNotifier = nullptr;
    QTimer *m_deadline = nullptr;
    bool m_requested = false; // a complete request came
    int m_inFlight = 0;
    bool m_finished = false;
};
