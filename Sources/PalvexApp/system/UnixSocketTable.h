// Who listens on a Unix socket's path, asked of the kernel's socket table (sock_diag) and of
// /proc rather than by connecting: the listener sees no connection, so a daemon logs no refused
// peer for a look that was never its client.
#pragma once

#include <QList>
#include <QString>

namespace UnixSocketTable {

enum class Found {
    listener,
    none, // no socket of this network namespace listens on the path's file
    unknown, // the table could not be read: only a connect tells
};

struct Listening {
    Found found = Found::unknown;
    quint64 socketInode = 0; // the listening socket's own inode, with Found::listener
};

// The socket that listens on the file `path` leads to (by the file's device and inode, as a
// connect resolves the path). A listener of another network namespace is not in this table.
Listening listenerAt(const QString &path);

// The processes (under `procRoot`) holding the socket of inode `socketInode`, the earliest
// started first: the one that made it, unless it was passed on (a socket of systemd's: pid 1).
// Only what this user may look into is seen.
QList<qint64> holders(const QString &procRoot, quint64 socketInode);

} // namespace UnixSocketTable
