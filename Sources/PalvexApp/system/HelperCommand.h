// `Palvex --helper status|register|unregister|hello|verify`: inspects, registers and tests the
// daemon from a terminal. Runs before any window exists; prints result lines and returns the
// process's exit status.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <functional>

class DaemonService;
class HelperClient;
class HelperReadiness;

namespace HelperCommand {

inline const QString usage = QStringLiteral("usage: Palvex --helper status|register|unregister|hello|verify");

struct Services {
    Services(HelperClient &client, HelperReadiness &readiness, DaemonService &service,
        std::function<QCoro::Task<ServiceResult<>>()> verify, bool desktopProxyStore = true, QString desktop = {},
        bool root = false, QString self = {})
        : client(client), readiness(readiness), service(service), verify(std::move(verify))
        , desktopProxyStore(desktopProxyStore), desktop(std::move(desktop)), root(root), self(std::move(self))
    {
    }

    HelperClient &client;
    HelperReadiness &readiness;
    DaemonService &service;
    // The self test; it prints its own progress lines.
    std::function<QCoro::Task<ServiceResult<>>()> verify;
    // The session's desktop keeps a system proxy setting (only the daemon changes it); without
    // one the system proxy switch starts the core with no daemon at all. Its name, for the text.
    bool desktopProxyStore = true;
    QString desktop;
    // The command runs as root (unregister removes root's files); the application's path, for
    // the command line it suggests otherwise.
    bool root = false;
    QString self;
};

// What status prints of the installed daemon and what works here without it.
QString daemonState(const Services &services);
QString withoutDaemon(const Services &services);

// The command word is compared exactly; anything else prints the usage line and gives 2.
int run(const QString &word, const Services &services, QTextStream &out);

} // namespace HelperCommand
