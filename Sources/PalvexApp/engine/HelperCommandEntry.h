// `Palvex --helper status|register|unregister|hello|verify` as the application's entry point runs
// it: before any window, tray icon or single-instance hand-off, against this machine's daemon.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>

namespace HelperCommandEntry {

// The argument after the first "--helper" among all arguments (the executable's path included),
// "" when "--helper" is the last one; nullopt when there is no "--helper".
std::optional<QString> requestedWord(const QStringList &arguments);

// Runs the command with the services of this machine, printing to `out`; returns the exit status.
// Needs a QCoreApplication (the asynchronous commands wait in an event loop).
int run(const QString &word, QTextStream &out);

// For main(), first thing, before any QApplication exists: with "--helper" among the arguments it
// runs the command under its own QCoreApplication (no display needed), printing to standard
// output, and returns the exit status for main() to return; without it, nullopt.
std::optional<int> runIfRequested(int &argc, char **argv);

} // namespace HelperCommandEntry
