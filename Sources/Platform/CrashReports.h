// The application's crash reports: on a fatal signal, one small text file (the signal, the time,
// the version and the stack as the C library can name it) in the crash directory, then the
// signal's default action as before. The diagnostics archive carries the latest of them.
#pragma once

#include <QString>

namespace CrashReports {

// "<state home>/Palvex/crashes" (AppPaths::stateHome: $XDG_STATE_HOME or ~/.local/state).
QString directoryIn(const QString &stateHome);

// Creates the directory (0700) and installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT, on a stack of its own. False when the directory cannot be opened: nothing is installed.
bool install(const QString &directory, const QByteArray &version);

} // namespace CrashReports
