// Accepts connections on the daemon's socket, checks each peer and gives every accepted one a
// ClientConnection. A refused peer's connection is closed before anything of it is read.
// Connections are counted per uid and in all, the ones still being checked included: one past
// either limit is accepted and closed at once, so the backlog never fills and no user can keep
// the others out.
#pragma once

#include "ClientConnection.h"
#include "PeerCheck.h"

#include <QObject>

#include <unordered_map>

class HelperService;
class PinnedClientCheck;
class QSocketNotifier;

class Listener : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectionsPerUid = 8;
    static constexpr int kConnections = 128;

    Listener(int listenFd, PeerPolicy policy, ConnectionLimits limits, HelperService *service, QObject *parent = nullptr);
    ~Listener() override;

private:
    void onAcceptable();
    void admit(int fd, PeerCandidate peer);
    void release(uid_t uid);

    int m_fd;
    PeerPolicy m_policy;
    ConnectionLimits m_limits;
    HelperService *m_service;
    QSocketNotifier *m_notifier;
    PinnedClientCheck *m_pinned = nullptr;
    std::unordered_map<uid_t, int> m_perUid;
    int m_total = 0;
};
