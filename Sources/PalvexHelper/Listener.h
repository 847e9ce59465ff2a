// Accepts connections on the daemon's socket, checks each peer and gives every accepted one a
// ClientConnection. A refused peer's connection is closed before anything of it is read.
//
// Persons: connections are counted per person and in all, the ones still being checked
// included. A person is an account (PersonDirectory): the uid taken is the owner of the outermost
// user namespace the peer runs in, when that is not root (a user's containers and sandboxes are
// that user); else the peer's uid, so that `su` or `sudo -u B` is B. What a process may set on
// itself names no person: not the login uid (a process without one, which is every process
// outside a PAM login, may write any value there once), nor the audit session id, nor logind's
// sessions. Root's places (peers of uid 0) are its own; every other person shares one total,
// sized from the descriptor limit, so the daemon never runs out of descriptors whoever connects.
//
// The accepting thread reads nothing of a peer: a connection counts against the person of its
// SO_PEERCRED uid as far as that is known already (PersonDirectory::provisional), and what is
// over that person's places or the shared total is closed at once. The peer's /proc, its
// executable, the namespace walk, the path or pinned check and the name service are read on a
// bounded pool of workers, each uid's work in its own turn, under a deadline; a peer not
// identified in time is refused. The namespace walk may name another person: the connection
// then moves to that person's places. At most a batch of connections is taken per turn of the
// event loop, so that the admitted ones are read and answered while others keep connecting.
#pragma once

#include "ClientConnection.h"
#include "KeyedWorkPool.h"
#include "PeerCheck.h"
#include "PersonDirectory.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <unordered_map>

class HelperService;
class PinnedClientCheck;
class QSocketNotifier;

class Listener : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectionsPerPerson = 8;
    // Connections taken per turn of the event loop.
    static constexpr int kAcceptBatch = 16;
    // How long a peer's identification may take before the connection is refused.
    static constexpr std::chrono::milliseconds kIdentifyDeadline { 5000 };
    // The identification workers: in all, and at once for one uid (one: its connections are
    // identified, and so take its person's places, in the order they came). A person's places
    // bound what its uids have waiting.
    static constexpr int kIdentifyThreads = 32;
    static constexpr int kIdentifyPerUid = 1;

    struct Options {
        std::chrono::milliseconds identifyDeadline = kIdentifyDeadline;
        QString subuidPath = QStringLiteral("/etc/subuid");
    };

    // `sharedConnections`: the total of all non-root persons.
    Listener(int listenFd, PeerPolicy policy, ConnectionLimits limits, int sharedConnections, HelperService *service, const Options &options,
             QObject *parent = nullptr);
    ~Listener() override;

    // Names persons for the log (thread-safe).
    std::shared_ptr<const PersonDirectory> persons() const { return m_persons; }

private:
    enum class Source { uid, userNamespace };
    struct Identified;
    struct Pending {
        int fd = -1; // -1 once refused for its deadline; the places stay until the worker is done
        ucred cred {};
        uid_t person = 0; // whose places it holds
        bool personCounted = true; // false: the person without an account was full (shared total only)
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    void onAcceptable();
    void take(int fd);
    void identified(quint64 id, std::shared_ptr<Identified> result);
    void onDeadline();
    void armDeadline();
    // Why a connection of `person` has no place: empty when it has one.
    QString noRoomFor(uid_t person, bool countShared) const;
    QString sharedFull(int mine) const;
    void refuse(const ucred &cred, uid_t person, Source source, const QString &cause);
    void releasePending(const Pending &pending);
    void admit(int fd, PeerCandidate peer, uid_t person);
    void release(uid_t person);
    int placesOf(uid_t person) const;
    int waitingOf(uid_t uid) const;

    int m_fd;
    PeerPolicy m_policy;
    ConnectionLimits m_limits;
    int m_sharedLimit;
    HelperService *m_service;
    Options m_options;
    QSocketNotifier *m_notifier;
    std::shared_ptr<PersonDirectory> m_persons;
    std::shared_ptr<PinnedClientCheck> m_pinned;
    std::shared_ptr<const PeerPolicy> m_sharedPolicy; // for the workers
    std::unique_ptr<KeyedWorkPool> m_workers;
    std::unordered_map<uid_t, int> m_perPerson;
    int m_shared = 0; // connections of non-root persons
    quint64 m_nextId = 0;
    std::unordered_map<quint64, Pending> m_pending;
    std::unordered_map<uid_t, int> m_waiting; // pending connections per SO_PEERCRED uid
    std::deque<std::pair<std::chrono::steady_clock::time_point, quint64>> m_deadlines; // in order
    QTimer m_deadlineTimer;
};
