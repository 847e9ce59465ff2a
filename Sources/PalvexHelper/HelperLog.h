// The daemon's log: one line on standard error per message, written with a single write(2) so
// lines of different threads never interleave.
#pragma once

#include <QString>

void helperLog(const QString &message);
