// Every file-system location the programs use, computed once from the environment and passed by
// value, so that tests run in temporary directories and nothing else reads $HOME or XDG variables.
#pragma once

#include <QProcessEnvironment>
#include <QString>

struct AppPaths {
    QString home; // $HOME, else the password database's home of the real user

    // $XDG_DATA_HOME/Palvex: the legacy single profile, the starter profile and the token files.
    QString supportDirectory;
    // $XDG_DATA_HOME/Palvex/profiles: one <name>.conf per profile.
    QString profilesDirectory;
    // $XDG_STATE_HOME: handed to a root core so that its state lands in this user's directory.
    QString stateHome;
    // $XDG_STATE_HOME/Palvex/logs: the pid file, the core's log and diagnostics archives.
    QString logsDirectory;
    // $XDG_CONFIG_HOME/Palvex: one JSON file per user-defaults domain.
    QString settingsDirectory;
    // $XDG_CONFIG_HOME/autostart: where the login item's desktop entry goes.
    QString autostartDirectory;
    // $XDG_RUNTIME_DIR: the single-instance socket and lock; when the session has none,
    // $XDG_CACHE_HOME/Palvex/runtime-<host>, a private directory only this user can make.
    QString runtimeDirectory;
    // The runtime directory is that private fallback: it must be made, and be this user's alone.
    bool runtimeDirectoryIsFallback = false;
    // PALVEX_API_TOKEN_DIR, else the support directory: the control API's token files.
    QString apiTokenDirectory;

    // System locations shared with the daemon.
    QString rootCoreLog;             // /var/log/palvex/core.log
    QString helperStagingDirectory;  // /var/lib/palvex/helper
    QString proxyBackupFile;         // /var/lib/palvex/proxy-state/system-proxy.json
    QString helperSocket;            // /run/palvex/helper.sock
    QString installPrefix;           // /opt/palvex
    // Where the installer puts what runs as root, and the system's unit and policy directories.
    QString helperInstallDirectory;  // /opt/palvex/helper
    QString systemdUnitDirectory;    // /etc/systemd/system
    QString polkitRulesDirectory;    // /etc/polkit-1/rules.d
    QString polkitActionsDirectory;  // /usr/share/polkit-1/actions

    // The legacy single profile beside the profiles directory, also the first launch's starter.
    QString legacyProfile() const { return supportDirectory + QStringLiteral("/palvex.conf"); }

    // The host name as one portable file name component ("localhost" when there is none).
    static QString hostLabel(const QString &hostName);

    // Reads HOME, XDG_{DATA,STATE,CONFIG,CACHE}_HOME, XDG_RUNTIME_DIR and PALVEX_API_TOKEN_DIR. An XDG
    // variable that is unset, empty or relative is ignored, as the base-directory rules require.
    static AppPaths fromEnvironment(const QProcessEnvironment &environment);
    static AppPaths fromEnvironment() { return fromEnvironment(QProcessEnvironment::systemEnvironment()); }

    bool operator==(const AppPaths &) const = default;
};
