// Runs a desktop's settings tool as a user: an argument vector, a fixed environment, the user's
// uid, gid and groups taken in the child itself before exec (so that the parent-death signal set
// after them holds: a credential change clears it), a deadline after which the child is killed,
// and a bound on what it may write. The child holds none of the daemon's descriptors but its own
// three, and dies with the thread that started it, so with the daemon too. Whatever the tool
// does (a FIFO it reads, a bus that hangs, SIGSTOP from its user, before its exec or after), the
// caller waits at most the deadline.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace DesktopTool {

// The longest run of one tool, and the most it may write on each of its outputs.
inline constexpr std::chrono::milliseconds kRunLimit { 5000 };
inline constexpr qsizetype kOutputLimit = 4 * 1024 * 1024;

// Where a user's desktop keeps its session, and how long a tool may run there.
struct Context {
    // The session bus's address; empty: /run/user/<uid>/bus. "%u" stands for the uid (tests give
    // each user a bus of its own).
    QString bus;
    // The configuration directory; empty: ~/.config of the user's account. "%u" as above.
    QString configHome;
    std::chrono::milliseconds runLimit = kRunLimit;
    // Test hook: this uid's tools stop themselves between the uid change and the exec, as their
    // user could stop them.
    std::optional<uid_t> stopChildOf = std::nullopt;

    QString busOf(uid_t uid) const;
    // The socket the bus address names, if it names one.
    QString busSocketOf(uid_t uid) const;
    QString configHomeOf(uid_t uid) const;
    // PATH, HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and the bus address of the user's session.
    QProcessEnvironment environmentOf(uid_t uid) const;
};

// The tool's standard output. Throws ProxyBackendError when it cannot start, outlives `limit`,
// writes too much, or exits other than with 0 (the message names the tool and, for the last,
// the user and what the tool said). `program` is an absolute path. `stopBeforeExec`: the test
// hook of Context::stopChildOf.
QByteArray run(uid_t uid, const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               std::chrono::milliseconds limit = kRunLimit, const QByteArray &input = QByteArray(), bool stopBeforeExec = false);

// The user's home directory from the password database ("/" for a uid without an account).
QString homeOf(uid_t uid);
// The user's name, or the uid as text.
QString nameOf(uid_t uid);

} // namespace DesktopTool
