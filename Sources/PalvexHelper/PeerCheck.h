// Who is on the other end of a connection, and whether it may talk to the daemon.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/socket.h>
#include <sys/types.h>

// The identity of an accepted peer: its credentials, a pidfd of its process and the file
// identity of the executable it ran when it connected.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    uid_t person = 0; // whom it counts against (PersonDirectory), set once it is identified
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
    std::optional<quint64> exeMount; // the mount id of the executable
    off_t exeSize = 0;
    timespec exeMtime {};
    timespec exeCtime {};
    QString exePath; // for the log only

    // Closes what the candidate holds; its pidfd too unless `keepPidfd`.
    void release(bool keepPidfd);
};

// The credentials of a connection's peer (SO_PEERCRED): none when the kernel gives no process.
std::optional<ucred> peerCredentials(int connectionFd);

// A pidfd of the peer and its executable's identity, the executable neither opened nor its file
// system asked. None when the peer is gone or its pid was reused meanwhile. Reads the peer's
// /proc: for worker threads only.
std::optional<PeerCandidate> identifyPeer(const ucred &credentials);

// Why the candidate's executable is not to be read at all: it lies on a FUSE file system (whose
// server may never answer), or on one the mount table does not show. Other file systems may
// make a read wait too (an overlay over FUSE): a digest is read by a child (ExecutableDigest).
std::optional<QString> unreadableFileSystem(const PeerCandidate &peer);

// The file system type of a mount in the process's mount table (its mountinfo).
std::optional<QByteArray> mountTypeOf(pid_t pid, quint64 mountId);

// The path check: whether the candidate runs the allowed client's very file (device and inode,
// so that a program mounted over the client's path is not it). Logs a refusal (throttled per person).
bool runsAllowedClient(const PeerCandidate &peer, const PeerPolicy &policy);

// Whether the process is still the one that was accepted: alive, and running the same executable.
// Asks nothing of the executable's file system (its FUSE server may not answer).
bool peerUnchanged(const PeerIdentity &peer);

// The uid that owns the outermost user namespace the process is in, below the daemon's own: the
// user who made it (a user's subordinate uids run in one). None when the process is in the
// daemon's own namespace, or is gone. Read through /proc/<pid> (no pidfd reaches a namespace on
// every kernel this runs on): check the peer's pidfd afterwards.
std::optional<uid_t> userNamespaceOwner(pid_t pid);

// Whether the process of a pidfd has exited.
bool pidfdExited(int pidfd);
int openPidfd(pid_t pid);
