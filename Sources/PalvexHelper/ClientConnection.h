// One accepted connection: reads request frames, re-checks the peer before each request, hands
// requests to the service and writes the replies back. Lives on the main thread.
#pragma once

#include "PeerCheck.h"
#include "Session.h"

#include "PalvexHelperShared/HelperProtocol.h"

#include <QObject>
#include <QPointer>

class HelperService;
class QSocketNotifier;

class ClientConnection : public QObject {
    Q_OBJECT
public:
    ClientConnection(int fd, const PeerIdentity &peer, HelperService *service, QObject *parent = nullptr);
    ~ClientConnection() override;

    const Session &session() const { return m_session; }

Q_SIGNALS:
    // The connection is over (closed by either side, malformed, or the peer changed or exited).
    void ended(QUuid id);

private:
    void onReadable();
    void onWritable();
    void handleRequest(const HelperProtocol::Request &request);
    void queueReply(HelperProtocol::Method method, const HelperProtocol::Reply &reply);
    void finish(const QString &logLine);

    int m_fd;
    PeerIdentity m_peer;
    Session m_session;
    HelperService *m_service;
    HelperProtocol::FrameDecoder m_decoder;
    QByteArray m_outgoing;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_exitNotifier = nullptr;
    bool m_finished = false;
};
