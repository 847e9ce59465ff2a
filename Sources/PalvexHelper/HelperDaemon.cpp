#include "HelperDaemon.h"

#include "HelperCommandLine.h"
#include "HelperLog.h"
#include "HelperService.h"
#include "HelperSettings.h"
#include "ListenSocket.h"
#include "Listener.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>

int runHelper(int argc, char **argv)
{
    const QString argv0 = argc > 0 ? QFile::decodeName(argv[0]) : QString();
    const HelperSettings settings = HelperSettings::fromEnvironment(argv0, QProcessEnvironment::systemEnvironment());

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
    QCoreApplication app(argc, argv);

    QString error;
    bool fromSystemd = false;
    const int fd = obtainListenSocket(settings.socketPath, settings.userDomain, &error, &fromSystemd);
    if (fd < 0) {
        helperLog(error);
        return 1;
    }
    HelperService service(settings);
    Listener listener(fd, peerPolicyFromEnvironment(settings.env, settings.allowedClient), &service);
    helperLog(QStringLiteral("listening on ") + (fromSystemd ? QStringLiteral("the socket passed by systemd") : settings.socketPath)
              + QStringLiteral(" (core ") + settings.coreBinary + QStringLiteral(", ad-hoc: client ") + settings.allowedClient + QStringLiteral(")"));
    return app.exec();
}
