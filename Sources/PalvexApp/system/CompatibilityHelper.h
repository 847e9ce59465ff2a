// The daemon installed by the application itself, with administrator rights: the only way on Linux.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

// What an install did.
struct InstallOutcome {
    // The parts that were not this bundle's and are now: "daemon", "core", "pin", "units", "rules".
    QStringList replaced;
    // Nothing of an installation was there before.
    bool fresh = false;
    // The users whose cores the replaced daemon ran, stopped with it ("alice (uid 1000)").
    QStringList stoppedCores;
    // The users whose enhanced mode the service manager started again on the new files.
    QStringList restartedTunnels;
    // No service manager starts the daemon here: the command that starts it by hand, as root.
    QString startByHand;

    bool operator==(const InstallOutcome &) const = default;
};

// What an uninstall did.
struct UninstallOutcome {
    // What was there and is gone, in this order: "daemon", "units", "rules".
    QStringList removed;
    // What could not be stopped or removed, each with its path and the reason.
    QStringList failed;
    // The users whose cores (and enhanced mode) ended with the daemon ("alice (uid 1000)").
    QStringList stoppedCores;
    // A daemon outlived its SIGTERM and was killed: what it set may not have been taken back.
    bool killed = false;
    // A daemon of ours stopped that listened on the socket from a file no longer installed (the
    // installed file deleted, or its folder renamed): its pid and its executable link's text.
    std::optional<std::pair<qint64, QString>> stoppedListener;
    // What still listens on the daemon's socket after the uninstall, said as an error (without
    // "error: "); empty when nothing does.
    QString stillListening;

    bool operator==(const UninstallOutcome &) const = default;
};

class CompatibilityHelper {
public:
    virtual ~CompatibilityHelper() = default;
    // Whether this build must install the daemon itself (always, on Linux).
    virtual bool needed() const = 0;
    // The installed daemon, its core and its units are in place and protected.
    virtual bool installed() const = 0;
    // What of the installation is not this bundle's: "daemon", "core", "pin", "units", "rules",
    // each when missing, unprotected or of other content (by digest). Empty: this bundle's.
    virtual QStringList differences() const = 0;
    // The system's service manager starts the installed daemon on demand (systemd runs here).
    virtual bool managed() const = 0;
    // Something answers on the daemon's socket.
    virtual bool listening() const = 0;
    // How the daemon on the socket takes this user's connection, asked with a hello whose short
    // deadline covers the connect too.
    enum class Connection {
        answers, // or slow to answer, or nothing listens
        refused, // closed unanswered: its listener refuses this person, everybody, or this program
        queueFull, // the connect itself did not get through: nothing takes connections off its queue
    };
    virtual Connection connection() const { return Connection::answers; }
    // The command that starts the installed daemon by hand, as root, with its unit's environment;
    // empty when no daemon is installed.
    virtual QString startByHand() const = 0;
    // Installs or reinstalls, then checks that the daemon answers.
    virtual QCoro::Task<ServiceResult<>> install() = 0;
    // Puts this bundle's daemon, core, units and rules in place where any differs, as one step,
    // and starts the daemon again on them (where a service manager runs); nothing when none
    // differs. Checks that the daemon answers where it was started.
    virtual QCoro::Task<ServiceResult<InstallOutcome>> replace() = 0;
    // Stops the installed daemon (its systemd units where systemd runs, and whatever still runs
    // the installed file) and removes every file an install put in place, as far as it can;
    // asks for nothing when none of them is there. Fails only when the step could not run.
    virtual QCoro::Task<ServiceResult<UninstallOutcome>> removeInstallation() = 0;
    // removeInstallation(), failing with what it could not remove.
    virtual QCoro::Task<ServiceResult<>> uninstall() = 0;
};
