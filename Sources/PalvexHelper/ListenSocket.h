// The daemon's listening socket: the one systemd passes, or one bound by hand (tests, development).
#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// The connections the kernel queues for the accepting thread, which takes a bounded batch per turn
// of its event loop. Any local user may connect (the socket is 0666), so a short queue would let a
// burst of one user's connects make everyone else's wait or fail. This is the C library's
// SOMAXCONN and the kernel's default net.core.somaxconn, which caps it; the socket unit's
// Backlog= says the same.
inline constexpr int kListenBacklog = 4096;

// The file a socket bound by hand made, as it was right after the bind.
struct BoundSocketFile {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Returns the listening descriptor, or -1 with the reason in `error`.
// By hand: the parent directory is made 0755 (0700 for a user's own daemon), a stale socket is
// replaced, a live socket or anything that is not a socket is refused; the socket is made 0666,
// since every peer is checked at accept. `bound` then names the file made.
int obtainListenSocket(const QString &path, bool userDomain, QString *error, bool *fromSystemd, std::optional<BoundSocketFile> *bound);

// At the daemon's end: removes the socket file it bound, unless the path names another file by
// now (a daemon started after it, whose socket replaced a stale-looking one).
void removeBoundSocketFile(const BoundSocketFile &bound);
