// The daemon's log: one line on standard error per message, written with a single write(2) so
// lines of different threads never interleave.
#pragma once

#include <QString>

#include <sys/types.h>

void helperLog(const QString &message);

// A line about something any local user can provoke (a refused peer, a closed connection): at
// most one such line per uid per minute, so that nobody can flood the log. Main thread only.
void helperLogForUid(uid_t uid, const QString &message);
