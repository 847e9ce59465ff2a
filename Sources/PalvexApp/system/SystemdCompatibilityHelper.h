// The daemon installed by the application with administrator rights: copied out of the bundle
// into a root-owned directory, its systemd units rendered with the digests that pin the installed
// executables and the application, and its socket enabled, all by one shell script run through
// pkexec (or as root by `Palvex --helper register`). An installation is this bundle's when every
// file of it has the content the bundle's would have; a replacement stages every new file beside
// its target, stops the old daemon and only then renames them into place.
#pragma once

#include "system/CompatibilityHelper.h"

#include "Platform/AppPaths.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class HelperClient;
class PrivilegedRunner;

namespace InstallerTexts {
// Without systemd the installed daemon does not start on its own; followed by the command.
inline const QString noServiceManager = QStringLiteral("this system does not run systemd: the daemon does not start on its own; start it as root with:");
inline const QString wrongLocation = QStringLiteral("请先将新版 Palvex 安装到「应用程序」文件夹，再安装兼容辅助程序");
inline const QString unreadable = QStringLiteral("辅助程序安装文件签名无效，请重新安装 Palvex");
inline const QString invalidParameters = QStringLiteral("无效的辅助程序安装参数");
} // namespace InstallerTexts

struct InstallLocations {
    QString bundle; // the application's bundle, links resolved
    QString installPrefix; // where the bundle must be
    QString helperDirectory; // the installed daemon and core
    QString unitDirectory;
    QString polkitDirectory;
    QString polkitActionsDirectory; // empty: the bundle's actions are not installed
    QString systemctl = QStringLiteral("/usr/bin/systemctl");
    // A directory while systemd runs the machine (its own test, as sd_booted's).
    QString systemdRunDirectory = QStringLiteral("/run/systemd/system");
    QString daemonSocket; // where the daemon listens
    QString procRoot = QStringLiteral("/proc");
    QString temporaryRoot; // the user's temporary directory

    QString bundleDaemon() const { return bundle + QStringLiteral("/bin/PalvexHelper"); }
    QString bundleCore() const { return bundle + QStringLiteral("/Resources/palvex"); }
    QString applicationExecutable() const { return bundle + QStringLiteral("/bin/Palvex"); }
    QString installedDaemon() const { return helperDirectory + QStringLiteral("/PalvexHelper"); }
    QString installedCore() const { return helperDirectory + QStringLiteral("/palvex"); }
    // What the install put in place, one line per file: its digest, inode and change time, path.
    // Root's and world-readable: a user judges by it the files they cannot read.
    QString installedRecord() const { return helperDirectory + QStringLiteral("/installed-files"); }
    QString serviceUnit() const;
    QString socketUnit() const;

    static InstallLocations forApplication(const AppPaths &paths, const QString &bundle);
};

// One install: the files to render and the script that puts them in place.
struct InstallPlan {
    struct File {
        QString name; // the file name in its target directory
        QString target; // where it ends up
        QByteArray content;
    };
    QList<File> files;
    QString script;

    // Refuses digests that are not 40 lower-case hexadecimal digits, a stage identifier that is
    // no UUID and paths holding a line break, before anything is written.
    // `templatesFrom`: the bundle whose Resources/ hold the templates (default: the installed one).
    static ServiceResult<InstallPlan> make(const InstallLocations &locations, const QString &daemonDigest,
        const QString &coreDigest, const QString &clientDigest, const QString &stageId, const QString &temporaryDirectory,
        const QString &templatesFrom = {});
    // The plan for the bundle at `source`, which will stand at `locations.bundle` when the script
    // runs: digests and templates are taken from `source`, a fresh stage identifier is drawn.
    static ServiceResult<InstallPlan> forBundle(const InstallLocations &locations, const QString &source,
        const QString &temporaryDirectory);
    // Writes the rendered files into the temporary directory the script copies them from.
    ServiceResult<> writeFiles(const QString &temporaryDirectory) const;
};

// The process that listens on the daemon's socket: the one that called listen() (a daemon bound
// by hand; systemd itself, pid 1, where it holds the socket).
struct SocketListener {
    qint64 pid = 0;
    QString executable; // the text of /proc/<pid>/exe, as the kernel gives it ("… (deleted)")
    QString startTime; // field 22 of /proc/<pid>/stat: with the pid, names this process alone
    // It runs a daemon of ours: the digest of its running executable (read through
    // /proc/<pid>/exe, which stays readable after the file is deleted) is this bundle's daemon's
    // or the one the install's record keeps.
    bool ours = false;

    bool operator==(const SocketListener &) const = default;
};

namespace InstallScript {
// x in shell single quotes.
QString quoted(const QString &text);
// A value for a unit file: in double quotes, backslashes and quotes escaped, "%" doubled.
QString unitQuoted(const QString &text);
// The script that takes an installation out: the daemon's units stopped and disabled where
// systemd runs, every process that runs the installed daemon ended (SIGTERM, a bounded wait,
// then SIGKILL), then the units, rules and the install directory removed. It goes on past a
// failure and reports, one line each: "removed <daemon|units|rules>", "failed <what>: <why>",
// "killed <pids>". `listener`: a daemon of ours on the socket that may run a file -ef no longer
// finds (deleted, or renamed away), stopped the same way while that very process (pid, start
// time, executable) still runs ("stopped listener <pid>"). Empty when a path holds a line break.
QString uninstall(const InstallLocations &locations, const std::optional<SocketListener> &listener = std::nullopt);
// The report of that script.
UninstallOutcome uninstallOutcome(const QString &output);
} // namespace InstallScript

class SystemdCompatibilityHelper final : public CompatibilityHelper {
public:
    SystemdCompatibilityHelper(InstallLocations locations, HelperClient &client, PrivilegedRunner &privileged,
        std::function<QCoro::Task<ServiceResult<>>()> unregisterManaged = nullptr);

    bool needed() const override { return true; }
    bool installed() const override;
    QStringList differences() const override;
    bool managed() const override;
    bool listening() const override;
    Connection connection() const override;
    QString startByHand() const override;
    QCoro::Task<ServiceResult<>> install() override;
    QCoro::Task<ServiceResult<InstallOutcome>> replace() override;
    QCoro::Task<ServiceResult<UninstallOutcome>> removeInstallation() override;
    QCoro::Task<ServiceResult<>> uninstall() override;

    // The users whose cores the installed daemon runs, from the process table (root sees them):
    // "name (uid N)", sorted; the cores of its enhanced-mode instances go to `tunnels`.
    // `listener`: a daemon found through the socket that runs no installed file, counted too.
    QStringList coreUsers(QStringList *tunnels = nullptr, std::optional<qint64> listener = std::nullopt) const;

    const InstallLocations &locations() const { return m_locations; }

    // What listens on the daemon's socket: the holder of the listening socket in the kernel's
    // table, or where that cannot tell, the peer of a connection. None when nothing listens, or
    // when a connect that had to be made found the queue full for the whole answer limit.
    std::optional<SocketListener> socketListener() const;

    // How long connection() and socketListener() wait for the daemon (tests shorten it).
    void setAnswerLimit(std::chrono::milliseconds limit) { m_answerLimit = limit; }

private:
    // Runs the install script, then checks the daemon where the service manager started it.
    QCoro::Task<ServiceResult<>> installFiles();

    InstallLocations m_locations;
    HelperClient &m_client;
    PrivilegedRunner &m_privileged;
    std::function<QCoro::Task<ServiceResult<>>()> m_unregisterManaged;
    std::chrono::milliseconds m_answerLimit { 2000 };
};
