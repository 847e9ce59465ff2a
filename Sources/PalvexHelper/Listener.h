// Accepts connections on the daemon's socket, checks each peer and gives every accepted one a
// ClientConnection. A refused peer's connection is closed before anything of it is read.
// Connections are counted per person and in all, the ones still being checked included: one past
// a limit is accepted and closed at once, so the backlog never fills. A person is the login uid
// (/proc/<pid>/loginuid, which only root sets and every process of a login inherits, the user's
// subordinate uids included); without one (a kernel without audit, a container, a service), the
// user who owns the outermost user namespace the peer runs in (where a user's subordinate uids
// live), unless that is root (a container's uids are not one person); else the uid. The total
// never keeps out root nor a login that has places of its own: only people without a login share
// it, so no user can keep the others out.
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

    struct Key {
        enum class Source { uid, login, userNamespace };
        uid_t uid = 0; // the login uid, the namespace's owner, else the uid
        Source source = Source::uid;
    };
    static Key keyOf(pid_t pid, uid_t uid);

    Listener(int listenFd, PeerPolicy policy, ConnectionLimits limits, HelperService *service, QObject *parent = nullptr);
    ~Listener() override;

private:
    void onAcceptable();
    void admit(int fd, PeerCandidate peer, Key key);
    void release(uid_t key);

    int m_fd;
    PeerPolicy m_policy;
    ConnectionLimits m_limits;
    HelperService *m_service;
    QSocketNotifier *m_notifier;
    PinnedClientCheck *m_pinned = nullptr;
    std::unordered_map<uid_t, int> m_perUid;
    int m_total = 0;
};
