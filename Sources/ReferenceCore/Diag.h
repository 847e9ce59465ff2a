// Diagnostics archive: manifest, the profile masked, the tail of core.log, a snapshot of the network
// (network.txt) and the application's latest crash reports (crashes/), each member masked
// (DiagMask.h) and stored 0600.
#pragma once

#include <string>
#include <string_view>

namespace refcore {

// Writes the ZIP at `output` (replacing a file there), mode 0600, its members stored 0600. False with `error` on failure.
bool writeDiagArchive(const std::string &output, const std::string &profilePath, const std::string &logPath,
                      std::string &error);

// `palvex diag export <output> [<profile>]`: the same archive without a running core, with the
// tail of the last run's core.log.
int runDiagCommand(int argc, char **argv);

} // namespace refcore
