/*
 * Reads the helper word from the arguments and runs that command against this machine's system
 * services, printing to stdout.
 */
#include "shell/HelperCommandLine.h"

#include "engine/CoreServices.h"
#include "system/HelperCommand.h"
#include "system/HelperLiveCheck.h"
#include "system/HelperReadiness.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace HelperCommandLine {

std::optional<QString> word(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(u"--helper"_s);
    if (at < 0)
        return std::nullopt;
    // The empty string here means "--helper" was last, which differs from nullopt (no "--helper"
    // at all).
    return at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

int run(const QString &word)
{
    const CoreServices services = CoreServices::system();
    QTextStream out(stdout);
    HelperLiveCheck check(*services.helper, *services.compatibility, services.paths.apiTokenDirectory, out);
    const HelperCommand::Services commandServices {
        *services.helper, *services.readiness, *services.daemonService, [&check] { return check.run(); }
    };
    const int status = HelperCommand::run(word, commandServices, out);
    // Flushes the output before the status is returned.
    out.flush();
    return status;
}

} // namespace HelperCommandLine
