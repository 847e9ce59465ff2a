/*
 * Runs a "--helper" command from main before any GUI exists. runIfRequested converts argv, looks
 * for the command word, creates a QCoreApplication and hands over to run. run wires the machine's
 * helper, readiness and daemon services, together with a live check writing to the same stream,
 * into HelperCommand.
 */
#include "engine/HelperCommandEntry.h"

#include "engine/CoreServices.h"

#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/HelperCommand.h"
#include "system/HelperLiveCheck.h"
#include "system/HelperReadiness.h"
#include "system/CompatibilityHelper.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace HelperCommandEntry {

std::optional<QString> requestedWord(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(u"--helper"_s);
    if (at < 0)
        return std::nullopt;
    return arguments.value(at + 1);
}

int run(const QString &word, QTextStream &out)
{
    const CoreServices services = CoreServices::system();
    HelperLiveCheck check(*services.helper, *services.compatibility, services.paths.apiTokenDirectory, out);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The live check runs only if the command calls the lambda. The root flag comes from the
    // effective user id, and the proxy-store flag is the negation of noSystemProxyStore.
    const HelperCommand::Services commandServices { *services.helper, *services.readiness, *services.daemonService,
        [&check] { return check.run(); }, !services.noSystemProxyStore,
        environment.value(u"XDG_CURRENT_DESKTOP"_s), ::geteuid() == 0, QCoreApplication::applicationFilePath() };
    return HelperCommand::run(word, commandServices, out);
}

std::optional<int> runIfRequested(int &argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::optional<QString> word = requestedWord(arguments);
    if (!word)
        return std::nullopt;
    // The application object must exist before run, because the asynchronous commands wait in its
    // event loop.
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    return run(*word, out);
}

} // namespace HelperCommandEntry
