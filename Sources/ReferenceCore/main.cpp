// palvex: the reference core. `palvex run <profile>` serves the proxy listeners and the control API.
#include "Catalog.h"
#include "Check.h"
#include "CoreHeap.h"
#include "Diag.h"
#include "ImportProfile.h"
#include "DataPlane.h"
#include "Hooks.h"
#include "Privilege.h"
#include "Run.h"
#include "ShareLink.h"

#include "dataplane/IpInfo.h"
#include "dataplane/ProbeCommands.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace {

int runCommand(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: palvex run <profile>\n", stderr);
        return 2;
    }
    const int code = refcore::runCore(argv[2], refcore::makeDataPlane);
    if (const auto delay = refcore::Hooks::fromEnvironment().exitDelayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
    return code;
}

// Every command of the core, in the order the usage line lists them. Each checks its own
// arguments and prints its own usage line.
struct Command {
    std::string_view name;
    std::string_view arguments;
    int (*run)(int argc, char **argv);
};
constexpr Command kCommands[] = {
    { "run", "<profile>", runCommand },
    { "check", "[--no-fetch] <file>", refcore::runCheckCommand },
    { "probe", "<profile> <name> [<test URL>]", palvex::dataplane::runProbeCommand },
    { "probe-group", "<profile> <group> --stream", palvex::dataplane::runProbeGroupCommand },
    { "convert", "<link>|-", refcore::runConvertCommand },
    { "catalog", "<file> [--refresh]", refcore::runCatalogCommand },
    { "ip-info", "--direct --family 4|6 --lang en|zh-CN", palvex::dataplane::runIpInfoCommand },
    { "import-profile", "<source>|- <profile> [<name>]", refcore::runImportProfileCommand },
    { "diag", "export <output> [<profile>]", refcore::runDiagCommand },
};

// One line: the tool runner shows what it reads as the failure.
int usage()
{
    std::string line = "usage: palvex <command> <arguments…> (commands: ";
    for (const Command &c : kCommands) {
        if (&c != &kCommands[0])
            line += "; ";
        line += std::string(c.name) + " " + std::string(c.arguments);
    }
    line += ")\n";
    std::fputs(line.c_str(), stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    palvex::configureHeap();
    refcore::nameProcess();
    if (argc < 2)
        return usage();
    const std::string_view command = argv[1];
    for (const Command &c : kCommands)
        if (c.name == command)
            return c.run(argc, argv);
    return usage();
}
