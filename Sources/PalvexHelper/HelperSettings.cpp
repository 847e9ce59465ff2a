/*
 * Builds the daemon's settings from argv[0] and the environment. It locates the executable's
 * directory and derives default paths from it or from the shared constants, each replaceable by
 * its variable. Test overrides are read only when PALVEX_TEST_HOOKS is exactly "1". Numeric
 * overrides apply only when they parse as a positive int; otherwise the struct's defaults stay.
 */
#include "HelperSettings.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QDir>
#include <QFileInfo>

HelperSettings HelperSettings::fromEnvironment(const QString &argv0, const QProcessEnvironment &env)
{
    HelperSettings s;
    // A bare name was found through PATH: the kernel knows where the executable is.
    const QString path = argv0.contains(u'/') ? argv0 : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // canonicalFilePath is empty when the file cannot be resolved, so the absolute path, links
    // unresolved, is used instead.
    QString self = QFileInfo(path).canonicalFilePath();
    if (self.isEmpty())
        self = QFileInfo(path).absoluteFilePath();
    s.selfDir = QFileInfo(self).absolutePath();
    s.env = env;
    auto setting = [&env](const char *name, const QString &fallback) {
        const QString key = QString::fromLatin1(name);
        // A variable that is set but empty gives an empty value, not the fallback.
        return env.contains(key) ? env.value(key) : fallback;
    };
    // Example: selfDir /opt/p/bin gives /opt/p/Resources/palvex after cleanPath.
    s.coreBinary = setting("PALVEX_HELPER_CORE", QDir::cleanPath(s.selfDir + QStringLiteral("/../Resources/palvex")));
    s.allowedClient = setting("PALVEX_HELPER_CLIENT", s.selfDir + QStringLiteral("/Palvex"));
    s.coreLog = setting("PALVEX_HELPER_LOG", PalvexHelperInfo::logPath);
    s.coreStageDirectory = setting("PALVEX_HELPER_STAGE_DIR", PalvexHelperInfo::stageDirectory);
    s.proxyStateDirectory = setting("PALVEX_HELPER_PROXY_STATE_DIR", PalvexHelperInfo::proxyStateDirectory);
    s.socketPath = PalvexHelperInfo::socketPath(env);
    s.userDomain = PalvexHelperInfo::isUserDomain(env);
    if (env.value(QStringLiteral("PALVEX_TEST_HOOKS")) == u"1") {
        // ok is reused: each toInt below overwrites it before it is read.
        bool ok = false;
        const int divisor = env.value(QStringLiteral("PALVEX_HELPER_TEST_TIME_DIVISOR")).toInt(&ok);
        if (ok && divisor > 0)
            s.timeDivisor = divisor;
        const int retry = env.value(QStringLiteral("PALVEX_HELPER_TEST_RETRY_MS")).toInt(&ok);
        if (ok && retry > 0)
            s.restoreRetryMs = retry;
        const int connection = env.value(QStringLiteral("PALVEX_HELPER_TEST_CONNECTION_MS")).toInt(&ok);
        if (ok && connection > 0)
            s.connectionTimeoutMs = connection;
        const int userWait = env.value(QStringLiteral("PALVEX_HELPER_TEST_USER_WAIT_MS")).toInt(&ok);
        if (ok && userWait > 0)
            s.userChildLimit = std::chrono::milliseconds(userWait);
        // Taken verbatim, and empty when unset.
        s.stopChild = env.value(QStringLiteral("PALVEX_HELPER_TEST_STOP_CHILD"));
        const int logWindow = env.value(QStringLiteral("PALVEX_HELPER_TEST_LOG_WINDOW_MS")).toInt(&ok);
        if (ok && logWindow > 0)
            s.logWindow = std::chrono::milliseconds(logWindow);
        s.polkitBus = env.value(QStringLiteral("PALVEX_HELPER_TEST_POLKIT_BUS"));
        const int polkit = env.value(QStringLiteral("PALVEX_HELPER_TEST_POLKIT_MS")).toInt(&ok);
        if (ok && polkit > 0)
            s.polkitDeadline = std::chrono::milliseconds(polkit);
        s.authorizationHold = env.value(QStringLiteral("PALVEX_HELPER_TEST_HOLD_AUTHORIZATION"));
        const int startCheck = env.value(QStringLiteral("PALVEX_HELPER_TEST_START_CHECK_MS")).toInt(&ok);
        if (ok && startCheck > 0)
            s.startCheckDeadline = std::chrono::milliseconds(startCheck);
        const int identify = env.value(QStringLiteral("PALVEX_HELPER_TEST_IDENTIFY_MS")).toInt(&ok);
        if (ok && identify > 0)
            s.identifyDeadline = std::chrono::milliseconds(identify);
        const int idleGrace = env.value(QStringLiteral("PALVEX_HELPER_TEST_IDLE_GRACE_MS")).toInt(&ok);
        if (ok && idleGrace > 0)
            s.workerIdleGrace = std::chrono::milliseconds(idleGrace);
        const QString hold = env.value(QStringLiteral("PALVEX_HELPER_TEST_HOLD_START_CHECK"));
        const qsizetype colon = hold.indexOf(u':');
        const uint holdUid = hold.left(colon).toUInt(&ok);
        // Example: "1000:/tmp/go" gives uid 1000 and file /tmp/go. colon > 0 rejects a value with
        // no colon or with an empty uid, and the size check rejects an empty file.
        if (ok && colon > 0 && colon + 1 < hold.size()) {
            s.startCheckHoldUid = uid_t(holdUid);
            s.startCheckHold = hold.mid(colon + 1);
        }
        // An empty value keeps the default device.
        if (const QString device = env.value(QStringLiteral("PALVEX_HELPER_TEST_CAPTURE_DEVICE")); !device.isEmpty())
            s.captureDevice = device.toLatin1();
    }
    return s;
}
