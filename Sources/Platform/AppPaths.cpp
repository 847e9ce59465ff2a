#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

QString passwordHome()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry {};
    passwd *result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return QFile::decodeName(result->pw_dir);
    return u"/"_s;
}

// An absolute, cleaned path from the variable, or nothing when the variable is not usable.
QString absoluteVariable(const QProcessEnvironment &environment, const QString &name)
{
    const QString value = environment.value(name);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return {};
    return QDir::cleanPath(value);
}

QString xdgDirectory(const QProcessEnvironment &environment, const QString &name, const QString &home,
                     const QString &fallback)
{
    const QString value = absoluteVariable(environment, name);
    return value.isEmpty() ? QDir::cleanPath(home + u'/' + fallback) : value;
}

} // namespace

QString AppPaths::hostLabel(const QString &hostName)
{
    // A file name however the host is called: at most 64 of the portable characters.
    QString label;
    for (const QChar c : QStringView(hostName).left(64)) {
        const bool portable = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'.' || c == u'-' || c == u'_';
        label += portable ? c : u'_';
    }
    return label.isEmpty() ? u"localhost"_s : label;
}

AppPaths AppPaths::fromEnvironment(const QProcessEnvironment &environment)
{
    AppPaths paths;
    paths.home = absoluteVariable(environment, u"HOME"_s);
    if (paths.home.isEmpty())
        paths.home = passwordHome();

    const QString dataHome = xdgDirectory(environment, u"XDG_DATA_HOME"_s, paths.home, u".local/share"_s);
    const QString stateHome = xdgDirectory(environment, u"XDG_STATE_HOME"_s, paths.home, u".local/state"_s);
    const QString configHome = xdgDirectory(environment, u"XDG_CONFIG_HOME"_s, paths.home, u".config"_s);

    paths.supportDirectory = dataHome + u"/Palvex"_s;
    paths.profilesDirectory = paths.supportDirectory + u"/profiles"_s;
    paths.stateHome = stateHome;
    paths.logsDirectory = stateHome + u"/Palvex/logs"_s;
    paths.settingsDirectory = configHome + u"/Palvex"_s;
    paths.autostartDirectory = configHome + u"/autostart"_s;

    paths.runtimeDirectory = absoluteVariable(environment, u"XDG_RUNTIME_DIR"_s);
    if (paths.runtimeDirectory.isEmpty()) {
        // Inside the user's own cache folder, which no other user can make first (a fixed name in
        // the shared temporary folder can be taken by anyone), one per host because a home may be
        // shared over the network while the lock and the socket are per machine.
        const QString cacheHome = xdgDirectory(environment, u"XDG_CACHE_HOME"_s, paths.home, u".cache"_s);
        paths.runtimeDirectory = cacheHome + u"/Palvex/runtime-"_s + hostLabel(QSysInfo::machineHostName());
        paths.runtimeDirectoryIsFallback = true;
    }

    // Taken as given when set and not empty (a relative value is relative to the working directory).
    const QString tokenDirectory = environment.value(u"PALVEX_API_TOKEN_DIR"_s);
    paths.apiTokenDirectory = tokenDirectory.isEmpty() ? paths.supportDirectory : tokenDirectory;

    paths.rootCoreLog = u"/var/log/palvex/core.log"_s;
    paths.helperStagingDirectory = u"/var/lib/palvex/helper"_s;
    paths.proxyBackupFile = u"/var/lib/palvex/proxy-state/system-proxy.json"_s;
    paths.helperSocket = u"/run/palvex/helper.sock"_s;
    paths.installPrefix = u"/opt/palvex"_s;
    paths.helperInstallDirectory = u"/opt/palvex/helper"_s;
    paths.systemdUnitDirectory = u"/etc/systemd/system"_s;
    paths.polkitRulesDirectory = u"/etc/polkit-1/rules.d"_s;
    paths.polkitActionsDirectory = u"/usr/share/polkit-1/actions"_s;
    return paths;
}
