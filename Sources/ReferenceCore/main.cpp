// palvex: the reference core. `palvex run <profile>` serves the proxy listeners and the control API.
#include "Catalog.h"
#include "DataPlane.h"
#include "Run.h"
#include "ShareLink.h"

#include "dataplane/ProbeCommands.h"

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
        return refcore::runCore(argv[2], refcore::makeDataPlane);
    }
    if (command == "convert")
        return refcore::runConvertCommand(argc, argv);
    if (command == "catalog")
        return refcore::runCatalogCommand(argc, argv);
    if (command == "probe")
        return palvex::dataplane::runProbeCommand(argc, argv);
    if (command == "probe-group")
        return palvex::dataplane::runProbeGroupCommand(argc, argv);
    std::fputs(kUsage, stderr);
    return 2;
}
