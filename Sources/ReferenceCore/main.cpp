// palvex: the reference core. `palvex run <profile>` serves the proxy listeners and the control API.
#include "DataPlane.h"
#include "Run.h"

#ifdef PALVEX_HAVE_DATAPLANE
#include "dataplane/ProbeCommands.h"
#endif

#include <cstdio>
#include <string>

namespace {

// One line: the tool runner shows what it reads as the failure.
constexpr const char *kUsage = "usage: palvex <command> <arguments…> (commands: run <profile>)\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "run") {
        if (argc != 3) {
            std::fputs("usage: palvex run <profile>\n", stderr);
            return 2;
        }
        #ifdef PALVEX_HAVE_DATAPLANE
        return refcore::runCore(argv[2], refcore::makeDataPlane);
#else
        return refcore::runCore(argv[2], refcore::makeNeutralDataPlane);
#endif
    }
#ifdef PALVEX_HAVE_DATAPLANE
    if (command == "probe")
        return palvex::dataplane::runProbeCommand(argc, argv);
    if (command == "probe-group")
        return palvex::dataplane::runProbeGroupCommand(argc, argv);
#endif
    std::fputs(kUsage, stderr);
    return 2;
}
