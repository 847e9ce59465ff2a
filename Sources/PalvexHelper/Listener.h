// Accepts connections on the daemon's socket, checks each peer and gives every accepted one a
// ClientConnection. A refused peer's connection is closed before anything of it is read.
// Connections are counted per person and in all, the ones still being checked included: one past
// a limit is accepted and closed at once, so the backlog never fills. A person is the uid that
// owns the outermost user namespace the peer runs in, when that is not root (a user's subordinate
// uids, in the containers and sandboxes the user made, are that user); else the peer's uid, so
// that `su` or `sudo -u B` is B, and a root-owned container's uids count one each. What a process
// may set on itself names no person: not the login uid (a process without one, which is every
// process outside a PAM login, may write any value there once), nor the audit session id (a
// fresh one comes with every login uid written), nor logind's sessions (absent exactly where
// login uids are unset, and they would count `su` to B as A). Root's places (peers of uid 0) are
// its own; every other person shares one total, sized from the descriptor limit, so the daemon
// never runs out of descriptors whoever connects.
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
    static constexpr int kConnectionsPerPerson = 8;

    struct Key {
        enum class Source { uid, userNamespace };
        uid_t person = 0; // the namespace's owner, else the uid
        Source source = Source::uid;
    };
    static Key keyOf(pid_t pid, uid_t uid);

    // `sharedConnections`: the total of all non-root persons.
    Listener(int listenFd, PeerPolicy policy, ConnectionLimits limits, int sharedConnections, HelperService *service, QObject *parent = nullptr);
    ~Listener() override;

private:
    void onAcceptable();
    void admit(int fd, PeerCandidate peer, Key key);
    void release(uid_t person);

    int m_fd;
    PeerPolicy m_policy;
    ConnectionLimits m_limits;
    int m_sharedLimit;
    HelperService *m_service;
    QSocketNotifier *m_notifier;
    PinnedClientCheck *m_pinned = nullptr;
    std::unordered_map<uid_t, int> m_perPerson;
    int m_shared = 0; // connections of non-root persons
};
