// Who is on the other end of a connection, and whether it may talk to the daemon.
#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// The identity of an accepted peer: its credentials, a pidfd of its process and the file
// identity of the executable it ran when it connected.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    uid_t person = 0; // whom it counts against (Listener::keyOf), set once the listener knows
    int pidfd = -1; // owned; closed by the session
    dev_t exeDevice = 0;
    ino_t exeInode = 0;
};

struct PeerPolicy {
    // Set: the peer's executable must have exactly this digest (PALVEX_HELPER_CLIENT_CDHASH,
    // as given; a value that is not a valid digest refuses every peer).
    std::optional<QString> pinnedDigest;
    QString allowedClient; // else: the peer's executable must be this very file (links resolved)
};

PeerPolicy peerPolicyFromEnvironment(const class QProcessEnvironment &env, const QString &allowedClient);

// What the cheap checks learn of a peer: everything but whether its executable has the pinned digest.
struct PeerCandidate {
    PeerIdentity identity;
    int exeFd = -1; // owned; the executable the peer ran when it was checked
    off_t exeSize = 0;
    timespec exeMtime {};
    timespec exeCtime {};
    QString exePath; // for the log only

    // Closes what the candidate holds; its pidfd too unless `keepPidfd`.
    void release(bool keepPidfd);
};

// The peer's credentials, a pidfd of it and its executable, taken from the connection without
// reading the executable. None when the peer is gone or its pid was reused meanwhile.
std::optional<PeerCandidate> identifyPeer(int connectionFd);

// The path check: whether the candidate runs the allowed client's very file (device and inode,
// so that a program mounted over the client's path is not it). Logs a refusal (throttled per person).
bool runsAllowedClient(const PeerCandidate &peer, const PeerPolicy &policy);

// Whether the process is still the one that was accepted: alive, and running the same executable.
bool peerUnchanged(const PeerIdentity &peer);

// The uid that owns the outermost user namespace the process is in, below the daemon's own: the
// user who made it (a user's subordinate uids run in one). None when the process is in the
// daemon's own namespace, or is gone. Read through /proc/<pid> (no pidfd reaches a namespace on
// every kernel this runs on): check the peer's pidfd afterwards.
std::optional<uid_t> userNamespaceOwner(pid_t pid);

// Whether the process of a pidfd has exited.
bool pidfdExited(int pidfd);
int openPidfd(pid_t pid);
