// The daemon's listening socket: the one systemd passes, or one bound by hand (tests, development).
#pragma once

#include <QString>

// Returns the listening descriptor, or -1 with the reason in `error`.
// By hand: the parent directory is made 0755 (0700 for a user's own daemon), a stale socket is
// replaced, a live socket or anything that is not a socket is refused; the socket is made 0666,
// since every peer is checked at accept.
int obtainListenSocket(const QString &path, bool userDomain, QString *error, bool *fromSystemd);
