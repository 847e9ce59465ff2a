/*
 * Runs the `--helper` terminal commands synchronously. Each branch waits on a coroutine with
 * QCoro::waitFor, or on a semaphore for the system service's unregistration, then writes result
 * lines to `out` and returns the exit status: 0 on success, 1 on failure, 2 for an unknown word.
 * status joins the bundled flag, the service's status name and daemonState. register and
 * unregister go through the compatibility helper when the readiness or the helper calls for it.
 * hello and verify report what their single call returns.
 */
#include "system/HelperCommand.h"

#include "system/CompatibilityHelper.h"
#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/HelperReadiness.h"
#include "system/SystemdCompatibilityHelper.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QSemaphore>

#include <memory>

using namespace Qt::StringLiterals;

namespace HelperCommand {

namespace {

QString statusLine(const Services &services)
{
    // The leading comma is there because the result is appended after other text, for example ",
    // status notFound".
    return u", status "_s + DaemonService::statusName(services.service.status());
}

// register's first line: what the install did. This system has no service registration (its
// status is always notFound), so the line says nothing of one.
QString registered(const InstallOutcome &outcome)
{
    // An empty `replaced` means replace found nothing differing. `fresh` is checked before the
    // parts are listed, so replaced {"units", "rules"} with fresh false prints "replaced units,
    // rules".
    if (outcome.replaced.isEmpty())
        return u"ready: the installed daemon, core, units and rules are this bundle's"_s;
    if (outcome.fresh)
        return u"installed the daemon, its core, units and rules"_s;
    return u"replaced "_s + outcome.replaced.join(u", "_s);
}

// The daemon this system installs itself goes as it came: stopped, its units, rules and files
// removed, by the one uninstall the settings' button runs too.
int unregisterInstalled(const Services &services, QTextStream &out)
{
    // This is checked before anything runs. A non-root caller gets the su command line, with the
    // application's path or "Palvex" when none was given, and exit status 1, and nothing is
    // touched.
    if (!services.root) {
        const QString self = services.self.isEmpty() ? u"Palvex"_s : services.self;
        out << u"error: not root: unregister stops the daemon and removes root's files; run it as root: su -c '"_s
            << self << u" --helper unregister'"_s << Qt::endl;
        return 1;
    }
    // This fails only when the step could not run. Parts that could not be removed arrive later as
    // `failed` entries.
    const ServiceResult<UninstallOutcome> outcome
        = QCoro::waitFor(services.readiness.compatibility().removeInstallation());
    if (!outcome) {
        out << u"error: "_s << outcome.error().message << Qt::endl;
        return 1;
    }
    if (!outcome->stoppedCores.isEmpty())
        out << u"stopped with the daemon: the cores of "_s << outcome->stoppedCores.join(u", "_s)
            << u" (their applications show the core ended)"_s << Qt::endl;
    if (outcome->killed)
        out << u"the daemon did not end within 10 s of SIGTERM and was killed: a system proxy it set may be left on"_s
            << Qt::endl;
    if (outcome->stoppedListener)
        out << u"stopped the daemon that still listened on its socket (pid "_s << outcome->stoppedListener->first << u", "_s
            << outcome->stoppedListener->second << u')' << Qt::endl;
    // At most one summary line is printed: the removed parts; "removed nothing" when only failures
    // occurred; or "nothing installed" only when nothing failed, no stray listener was stopped and
    // nothing still listens. If only a listener was stopped, its own line stands alone.
    if (!outcome->removed.isEmpty())
        out << u"removed "_s << outcome->removed.join(u", "_s) << Qt::endl;
    else if (!outcome->failed.isEmpty())
        out << u"removed nothing"_s << Qt::endl;
    else if (!outcome->stoppedListener && outcome->stillListening.isEmpty())
        out << u"nothing of the daemon was installed"_s << Qt::endl;
    for (const QString &failure : outcome->failed)
        out << u"error: "_s << failure << Qt::endl;
    // Not unregistered while anything serves on the socket.
    if (!outcome->stillListening.isEmpty())
        out << u"error: "_s << outcome->stillListening << Qt::endl;
    // Every error line is printed before this check, so "unregistered" and exit status 0 come only
    // when nothing failed and nothing serves on the socket.
    if (!outcome->failed.isEmpty() || !outcome->stillListening.isEmpty())
        return 1;
    out << u"unregistered"_s << Qt::endl;
    return 0;
}

} // namespace

QString daemonState(const Services &services)
{
    const CompatibilityHelper &compatibility = services.readiness.compatibility();
    const bool installed = compatibility.installed();
    const bool listening = compatibility.listening();
    QString state;
    // connection() is only asked of a live listener. Otherwise the value stays `answers`, so
    // `refused` and `queueFull` always describe something that listens.
    const CompatibilityHelper::Connection connection = listening ? compatibility.connection()
                                                                 : CompatibilityHelper::Connection::answers;
    // Misbehaving listeners are named first, and then the installed and managed case. For example,
    // installed and managed but not listening reads "daemon installed, its socket is not active".
    if (connection == CompatibilityHelper::Connection::refused) {
        // The journal is named only for a systemd-managed installed daemon. Otherwise the daemon
        // was started by hand, so its log is that terminal's standard error.
        const QString log = installed && compatibility.managed() ? u"journalctl -u "_s + PalvexHelperInfo::serviceUnitName
                                                                 : u"the standard error of the terminal that started it"_s;
        // The daemon closes a refused connection without a word: every cause it may have is named.
        state = u"the daemon refuses this user's connections: this person's 8 places are taken, the places all users "
                "share are taken, or this program is not the installed one; its log is "_s
            + log;
    } else if (connection == CompatibilityHelper::Connection::queueFull)
        state = u"daemon running, not accepting connections (its queue is full)"_s;
    else if (installed && compatibility.managed())
        state = listening ? u"daemon started by systemd"_s : u"daemon installed, its socket is not active"_s;
    else if (listening)
        state = u"daemon running, not started by systemd"_s;
    else if (installed)
        state = u"daemon installed, not running"_s;
    else
        state = u"daemon not installed"_s;
    // Differences are only asked of an installed daemon. Differing {"core", "pin"} appends " (not
    // this bundle's: core, pin)".
    if (installed) {
        const QStringList differing = compatibility.differences();
        if (!differing.isEmpty())
            state += u" (not this bundle's: "_s + differing.join(u", "_s) + u")"_s;
    }
    return state;
}

QString withoutDaemon(const Services &services)
{
    // The desktop's name is only used inside the text. An empty name reads as "no desktop named".
    const QString desktop = services.desktop.isEmpty() ? u"no desktop named"_s : services.desktop;
    if (services.desktopProxyStore)
        return u"without the daemon the system proxy and enhanced mode cannot be turned on: this desktop ("_s + desktop
            + u") keeps a system proxy setting, which only the daemon changes"_s;
    return u"without the daemon enhanced mode cannot be turned on; the system proxy switch still starts the core: this desktop ("_s
        + desktop + u") keeps no system proxy setting, so programs are pointed at the core's ports by hand"_s;
}

int run(const QString &word, const Services &services, QTextStream &out)
{
    if (word == u"status") {
        // The exit status reflects only whether the application is bundled, not the daemon's
        // state.
        const bool bundled = services.readiness.isBundled();
        out << u"bundled "_s << (bundled ? u"true"_s : u"false"_s) << statusLine(services) << u", "_s
            << daemonState(services) << Qt::endl;
        // What works without the daemon is printed only when nothing answers on its socket.
        if (!services.readiness.compatibility().listening())
            out << withoutDaemon(services) << Qt::endl;
        return bundled ? 0 : 1;
    }
    if (word == u"register") {
        const HelperReadiness::Readiness readiness = services.readiness.prepare();
        CompatibilityHelper &compatibility = services.readiness.compatibility();
        // The daemon this system installs with its own units: put this bundle's in place now (the
        // caller is root, or pkexec asks) where what is installed is not, digest by digest.
        const bool own = (readiness.kind == HelperReadiness::Readiness::Kind::unavailable
                             && readiness.reason == ReadinessTexts::installCompatibility)
            || (readiness.kind == HelperReadiness::Readiness::Kind::ready && compatibility.installed());
        // Installing happens only when readiness is unavailable for the installCompatibility
        // reason, or ready with the compatibility daemon installed. Otherwise the readiness
        // description and status are printed, with exit status 0.
        if (!own) {
            out << readiness.describe() << statusLine(services) << Qt::endl;
            return 0;
        }
        // replace asks for nothing when nothing differs, so running register again on an
        // up-to-date installation prints the "ready" line.
        const ServiceResult<InstallOutcome> outcome = QCoro::waitFor(compatibility.replace());
        if (!outcome) {
            out << u"error: "_s << outcome.error().message << Qt::endl;
            return 1;
        }
        out << registered(*outcome) << Qt::endl;
        if (!outcome->stoppedCores.isEmpty())
            out << u"stopped with the old daemon: the cores of "_s << outcome->stoppedCores.join(u", "_s)
                << u" (their applications show the core ended; turning it on again starts it on the new files)"_s
                << Qt::endl;
        if (!outcome->restartedTunnels.isEmpty())
            out << u"restarted on the new files: the enhanced mode of "_s << outcome->restartedTunnels.join(u", "_s)
                << Qt::endl;
        // A non-empty command means no service manager runs here. It is printed below the shared
        // notice, indented by two spaces.
        if (!outcome->startByHand.isEmpty())
            out << InstallerTexts::noServiceManager << Qt::endl << u"  "_s << outcome->startByHand << Qt::endl;
        return 0;
    }
    if (word == u"unregister") {
        CompatibilityHelper &compatibility = services.readiness.compatibility();
        // When the compatibility helper is needed, its uninstall replaces the system service's
        // unregistration entirely.
        if (compatibility.needed())
            return unregisterInstalled(services, out);
        // No time-out: it waits as long as the system's unregistration takes.
        auto done = std::make_shared<QSemaphore>();
        // Shared ownership keeps the semaphore and the result valid for a completion on another
        // thread. A completion that ran synchronously has already released, so acquire returns at
        // once.
        auto outcome = std::make_shared<ServiceResult<>>();
        services.service.unregisterService([done, outcome](ServiceResult<> result) {
            *outcome = std::move(result);
            done->release();
        });
        done->acquire();
        if (!*outcome) {
            out << u"error: "_s << outcome->error().message << Qt::endl;
            return 1;
        }
        out << u"unregistered"_s << Qt::endl;
        return 0;
    }
    if (word == u"hello") {
        // This prints the daemon's version and uid unchecked. Unlike checkReady, it does not
        // require root or a matching version.
        const ServiceResult<HelperHello> hello = QCoro::waitFor(services.client.hello());
        if (!hello) {
            out << u"error: "_s << hello.error().message << Qt::endl;
            return 1;
        }
        out << u"helper version "_s << hello->version << u", uid "_s << hello->uid << Qt::endl;
        return 0;
    }
    if (word == u"verify") {
        // An empty verify function counts as a failure. On success nothing is printed here,
        // because the self test prints its own lines.
        const ServiceResult<> verified = services.verify ? QCoro::waitFor(services.verify())
                                                         : ServiceResult<>::failure(u"no self test"_s);
        if (!verified) {
            out << u"error: "_s << verified.error().message << Qt::endl;
            return 1;
        }
        return 0;
    }
    // Words are compared exactly, so "Status" prints the usage line and gives 2.
    out << usage << Qt::endl;
    return 2;
}

} // namespace HelperCommand
