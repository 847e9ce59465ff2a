// `Palvex --helper <word>`: the daemon's command line, run before anything else of the
// application exists (no display, no lock).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace HelperCommandLine {

// The argument after the first "--helper" (index 0, the program, included); "" when "--helper"
// is the last argument; none without it.
std::optional<QString> word(const QStringList &arguments);

// Runs the command against this machine's daemon and returns the process's exit status. Needs a
// QCoreApplication.
int run(const QString &word);

} // namespace HelperCommandLine
