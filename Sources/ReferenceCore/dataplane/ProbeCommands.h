// `palvex probe <profile> <name> [<test URL>]` and `palvex probe-group <profile> <group> --stream`:
// latency tests without a running core.
#pragma once

namespace palvex::dataplane {

// argv[0] is the program, argv[1] the command. Returns the exit status.
int runProbeCommand(int argc, char **argv);
int runProbeGroupCommand(int argc, char **argv);

} // namespace palvex::dataplane
