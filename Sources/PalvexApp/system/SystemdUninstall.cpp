// The uninstall of the daemon this system installs itself: the script that stops it and removes
// its files, what that script reports, and a daemon of ours still on the socket from a file the
// installation no longer names.
#include "system/SystemdCompatibilityHelper.h"

#include "system/InstallFiles.h"

#include "Platform/PrivilegedRunner.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using InstallFiles::hasLineBreak;
using InstallFiles::templates;
using InstallFiles::tunnelInstances;
using InstallScript::quoted;

namespace {

// What an install of the bundle at `bundle` put in place, by kind: the daemon's units (its own two
// even if this bundle no longer carries them), then the rules and actions.
std::pair<QStringList, QStringList> installedTargets(const InstallLocations &l)
{
    QStringList units { l.serviceUnit(), l.socketUnit() };
    for (const auto &[name, content] : templates(l.bundle + u"/Resources/systemd"_s)) {
        const QString target = l.unitDirectory + u'/' + name;
        if (!units.contains(target))
            units << target;
    }
    QStringList rules;
    for (const auto &[name, content] : templates(l.bundle + u"/Resources/polkit"_s))
        rules << l.polkitDirectory + u'/' + name;
    if (!l.polkitActionsDirectory.isEmpty())
        for (const auto &[name, content] : templates(l.bundle + u"/Resources/polkit-actions"_s))
            rules << l.polkitActionsDirectory + u'/' + name;
    return { units, rules };
}

// Something is at `path` (or may be: a folder that hides it from this user counts as nothing).
bool present(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

namespace InstallScript {

QString uninstall(const InstallLocations &l, const std::optional<SocketListener> &listener)
{
    const auto [units, rules] = installedTargets(l);
    for (const QString &path : units + rules + QStringList { l.helperDirectory, l.systemctl, l.systemdRunDirectory, l.procRoot }) {
        if (hasLineBreak(path))
            return QString();
    }
    const auto list = [](const QStringList &paths) {
        QStringList words;
        for (const QString &path : paths)
            words << quoted(path);
        return words.join(u' ');
    };
    const QString systemctl = quoted(l.systemctl);
    const QString daemon = quoted(l.installedDaemon());
    const QString managed = u"/usr/bin/test -d "_s + quoted(l.systemdRunDirectory);
    // A daemon whose file is gone, or was renamed, runs nothing -ef can compare: the one found
    // through the socket, as long as that very process (its executable and its start time) runs.
    QStringList stopListener;
    if (listener && listener->pid > 1) {
        if (hasLineBreak(listener->executable) || hasLineBreak(listener->startTime))
            return QString();
        const QString pid = QString::number(listener->pid);
        const QString process = l.procRoot + u'/' + pid;
        stopListener = QStringList {
            u"runs() { [ \"$(/usr/bin/readlink "_s + quoted(process + u"/exe"_s) + u" 2>/dev/null)\" = "_s
                + quoted(listener->executable) + u" ] && [ \"$(/usr/bin/sed 's/.*) //' "_s + quoted(process + u"/stat"_s)
                + u" 2>/dev/null | /usr/bin/cut -d' ' -f20)\" = "_s + quoted(listener->startTime) + u" ]; }"_s,
            u"if runs; then"_s,
            u"    kill -TERM "_s + pid + u" 2>/dev/null || true"_s,
            u"    n=0; while [ $n -lt 100 ] && runs; do /bin/sleep 0.1; n=$((n + 1)); done"_s,
            u"    if runs; then echo killed "_s + pid + u"; kill -KILL "_s + pid + u" 2>/dev/null || true; /bin/sleep 0.5; fi"_s,
            u"    if runs; then failed \"daemon: still running as process "_s + pid + u"\"; else echo stopped listener "_s + pid + u"; fi"_s,
            u"fi"_s,
        };
    }
    QStringList lines {
        // Every step is tried; what fails is reported and the rest goes on.
        u"set -u"_s,
        u"failed() { echo \"failed $*\" | /usr/bin/tr -s '\\n' ' '; echo; }"_s,
        u"if "_s + managed + u"; then"_s,
        u"    if [ -e "_s + quoted(l.socketUnit()) + u" ] || [ -e "_s + quoted(l.serviceUnit()) + u" ]; then"_s,
        u"        out=$("_s + systemctl + u" disable --now "_s + PalvexHelperInfo::socketUnitName + u' '
            + PalvexHelperInfo::serviceUnitName + u" 2>&1) || failed \"units: systemctl disable --now: $out\""_s,
        u"    fi"_s,
        u"    "_s + systemctl + u" stop '"_s + tunnelInstances + u"' >/dev/null 2>&1 || true"_s,
        u"fi"_s,
        // Whatever still runs the installed daemon (started by hand, or an enhanced-mode instance):
        // -ef compares the file each process runs with it, as the install's stop does. SIGTERM
        // makes the daemon stop its cores and take back the proxy settings it changed.
        u"old() { for p in "_s + quoted(l.procRoot) + u"/[0-9]*; do if [ \"$p/exe\" -ef "_s + daemon
            + u" ]; then echo \"${p##*/}\"; fi; done; }"_s,
        u"if [ -e "_s + daemon + u" ]; then"_s,
        u"    pids=$(old)"_s,
        u"    if [ -n \"$pids\" ]; then"_s,
        u"        kill -TERM $pids 2>/dev/null || true"_s,
        u"        n=0; while [ $n -lt 100 ] && [ -n \"$(old)\" ]; do /bin/sleep 0.1; n=$((n + 1)); done"_s,
        u"        pids=$(old)"_s,
        u"        if [ -n \"$pids\" ]; then echo killed $pids; kill -KILL $pids 2>/dev/null || true; /bin/sleep 0.5; fi"_s,
        u"        pids=$(old)"_s,
        u"        [ -z \"$pids\" ] || failed \"daemon: still running as process\" $pids"_s,
        u"    fi"_s,
        u"fi"_s,
    };
    lines << stopListener;
    lines << QStringList {
        u"remove() { kind=$1; shift; for f in \"$@\"; do if [ -e \"$f\" ] || [ -L \"$f\" ]; then"_s
            u" if out=$(/bin/rm -rf -- \"$f\" 2>&1) && [ ! -e \"$f\" ]; then echo \"removed $kind\"; else failed \"$f: $out\"; fi;"_s
            u" fi; done; }"_s,
        u"remove units "_s + list(units),
        u"remove rules "_s + list(rules),
        u"if "_s + managed + u"; then out=$("_s + systemctl + u" daemon-reload 2>&1) || failed \"units: systemctl daemon-reload: $out\"; fi"_s,
        u"remove daemon "_s + quoted(l.helperDirectory),
        u"exit 0"_s,
    };
    return lines.join(u'\n');
}

UninstallOutcome uninstallOutcome(const QString &output)
{
    UninstallOutcome outcome;
    QSet<QString> removed;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u"removed "_s))
            removed.insert(line.mid(8).trimmed());
        else if (line.startsWith(u"failed "_s))
            outcome.failed << line.mid(7).trimmed();
        else if (line.startsWith(u"killed "_s))
            outcome.killed = true;
        else if (line.startsWith(u"stopped listener "_s))
            outcome.stoppedListener = std::pair { line.mid(17).trimmed().toLongLong(), QString() };
    }
    for (const QString &kind : { u"daemon"_s, u"units"_s, u"rules"_s }) {
        if (removed.contains(kind))
            outcome.removed << kind;
    }
    return outcome;
}

} // namespace InstallScript

QCoro::Task<ServiceResult<UninstallOutcome>> SystemdCompatibilityHelper::removeInstallation()
{
    const InstallLocations &l = m_locations;
    const std::pair<QStringList, QStringList> targets = installedTargets(l);
    bool any = present(l.helperDirectory);
    for (const QString &path : targets.first + targets.second)
        any = any || present(path);
    // A daemon of ours may still listen from a file the install no longer names: the socket
    // finds it when nothing else does. Anything else there is not ours to stop.
    std::optional<SocketListener> listener = socketListener();
    if (listener && (!listener->ours || listener->pid <= 1 || hasLineBreak(listener->executable)))
        listener.reset();
    UninstallOutcome outcome;
    if (any || listener) {
        const QString script = InstallScript::uninstall(l, listener);
        if (script.isEmpty())
            co_return ServiceError { InstallerTexts::invalidParameters };
        if (m_unregisterManaged) {
            const ServiceResult<> unregistered = co_await m_unregisterManaged();
            if (!unregistered)
                co_return unregistered.error();
        }
        // Whose cores end with the daemon, while it still runs (root sees every process).
        QStringList tunnels;
        QStringList stopped = coreUsers(&tunnels, listener ? std::optional<qint64>(listener->pid) : std::nullopt);
        for (const QString &user : std::as_const(tunnels)) {
            if (!stopped.contains(user))
                stopped << user;
        }
        const QStringList command { u"/bin/sh"_s, u"-c"_s, script };
        const ServiceResult<QString> ran = co_await m_privileged.run(command);
        if (!ran)
            co_return ran.error();
        outcome = InstallScript::uninstallOutcome(*ran);
        outcome.stoppedCores = stopped;
        if (outcome.stoppedListener && listener)
            outcome.stoppedListener->second = listener->executable;
    }
    // What listens now is no daemon of ours, or one that would not stop: named, left alone.
    if (listening()) {
        const std::optional<SocketListener> left = socketListener();
        QString which = u"its queue is full, so which process it is cannot be told"_s;
        if (left)
            which = u"pid "_s + QString::number(left->pid) + (left->executable.isEmpty() ? QString() : u", "_s + left->executable);
        outcome.stillListening = u"a daemon still listens on "_s + l.daemonSocket + u" ("_s + which + u"); stop it as root"_s;
    }
    co_return outcome;
}

QCoro::Task<ServiceResult<>> SystemdCompatibilityHelper::uninstall()
{
    const ServiceResult<UninstallOutcome> outcome = co_await removeInstallation();
    if (!outcome)
        co_return outcome.error();
    QStringList failed = outcome->failed;
    if (!outcome->stillListening.isEmpty())
        failed << outcome->stillListening;
    if (!failed.isEmpty())
        co_return ServiceError { u"could not remove: "_s + failed.join(u"; "_s) };
    co_return ServiceResult<> {};
}
