#include "HelperDaemon.h"

#include "CorePool.h"
#include "CoreStaging.h"
#include "DescriptorLimit.h"
#include "HelperCommandLine.h"
#include "HelperLog.h"
#include "HelperService.h"
#include "HelperTunnel.h"
#include "HelperSettings.h"
#include "ListenSocket.h"
#include "Listener.h"
#include "OldBundle.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = { -1, -1 };

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace
#include <cstdio>
#include <cstring>

int runHelper(int argc, char **argv)
{
    const QString argv0 = argc > 0 ? QFile::decodeName(argv[0]) : QString();
    HelperSettings settings = HelperSettings::fromEnvironment(argv0, QProcessEnvironment::systemEnvironment());

    std::signal(SIGPIPE, SIG_IGN);
    if (argc >= 2 && std::strcmp(argv[1], "client") == 0) {
        QStringList arguments;
        for (int i = 2; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return HelperCommandLine::run(arguments, settings.env, [](const QString &line) {
            const QByteArray bytes = line.toUtf8() + '\n';
            ::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            ::fflush(stdout);
        });
    }
    if (argc >= 2 && std::strcmp(argv[1], "tunnel") == 0) {
        if (argc != 3) {
            ::fputs("usage: PalvexHelper tunnel <user>\n", stderr);
            return 1;
        }
        // The polkit question runs on QtDBus, which wants an application object; a refusal ends
        // the process at once, so that no teardown races QtDBus's thread.
        QCoreApplication app(argc, argv);
        const int code = HelperTunnel::run(QFile::decodeName(argv[2]), settings);
        ::fflush(nullptr);
        ::_exit(code);
    }
    // Before any thread or child: what the children get back is read from here.
    const rlim_t descriptors = DescriptorLimit::raise();
    const DescriptorLimit::Budget budget = DescriptorLimit::budgetFor(descriptors, Listener::kConnectionsPerPerson, Listener::kConnectionsPerPerson,
                                                                      CorePool::kWorkersPerPerson);
    settings.sharedWorkers = budget.sharedWorkers;
    QCoreApplication app(argc, argv);
    if (settings.logWindow)
        setHelperLogWindow(*settings.logWindow);

    QString error;
    bool fromSystemd = false;
    std::optional<BoundSocketFile> bound;
    const int fd = obtainListenSocket(settings.socketPath, settings.userDomain, &error, &fromSystemd, &bound);
    if (fd < 0) {
        helperLog(error);
        return 1;
    }
    // This daemon runs from the updated bundle: the one it replaced is no longer needed.
    OldBundle::removeAtStart(settings.selfDir, settings.userDomain);
    // No core runs before the first request: a staged copy there is one a killed daemon left.
    CoreStaging::removeStaleCopies(settings.coreStageDirectory);
    HelperService service(settings);
    ConnectionLimits limits;
    if (settings.connectionTimeoutMs)
        limits.firstRequest = limits.halfSentFrame = std::chrono::milliseconds(*settings.connectionTimeoutMs);
    Listener::Options listening;
    if (settings.identifyDeadline)
        listening.identifyDeadline = *settings.identifyDeadline;
    Listener listener(fd, peerPolicyFromEnvironment(settings.env, settings.allowedClient), limits, budget.sharedConnections, &service, listening);
    setHelperLogPersonNames([persons = listener.persons()](uid_t person) { return persons->describe(person); });
    // SIGTERM (unit stopped, shutdown) runs the orderly stop on the main loop: the core is stopped
    // and the proxy change taken back, instead of leaving the proxy pointing at a dead core.
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe);
    QSocketNotifier terminate(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &service, [&terminate, &service, bound] {
        terminate.setEnabled(false);
        helperLog(QStringLiteral("SIGTERM: stopping the core and restoring the system proxy"));
        service.shutdown([bound] {
            // A socket systemd made is systemd's to keep.
            if (bound)
                removeBoundSocketFile(*bound);
            helperLog(QStringLiteral("exiting"));
            ::_exit(0);
        });
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);

    helperLog(QStringLiteral("listening on ") + (fromSystemd ? QStringLiteral("the socket passed by systemd") : settings.socketPath)
              + QStringLiteral(" (core ") + settings.coreBinary + QStringLiteral(", ad-hoc: client ") + settings.allowedClient + QStringLiteral(")"));
    helperLog(QStringLiteral("descriptor limit %1: %2 connections and %3 workers shared by the users other than root")
                  .arg(quint64(descriptors))
                  .arg(budget.sharedConnections)
                  .arg(budget.sharedWorkers));
    const int code = app.exec();
    if (bound)
        removeBoundSocketFile(*bound);
    return code;
}
