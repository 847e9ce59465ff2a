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
    int pidfd = -1; // owned; closed by the session
    dev_t exeDevice = 0;
    ino_t exeInode = 0;
};

struct PeerPolicy {
    // Set: the peer's executable must have exactly this digest (PALVEX_HELPER_CLIENT_CDHASH,
    // as given; a value that is not a valid digest refuses every peer).
    std::optional<QString> pinnedDigest;
    QString allowedClient; // else: the peer's executable must be this file (links resolved)
};

PeerPolicy peerPolicyFromEnvironment(const class QProcessEnvironment &env, const QString &allowedClient);

// Checks the peer of an accepted connection. Logs the refusal of the path check; a refused
// peer yields none (and nothing is kept open).
std::optional<PeerIdentity> checkPeer(int connectionFd, const PeerPolicy &policy);

// Whether the process is still the one that was accepted: alive, and running the same executable.
bool peerUnchanged(const PeerIdentity &peer);

// Whether the process of a pidfd has exited.
bool pidfdExited(int pidfd);
int openPidfd(pid_t pid);
