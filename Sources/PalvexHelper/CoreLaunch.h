// The one way a core is started by the daemon and by the tunnel unit alike: the core becomes its
// user (uid, gid and groups), keeps no capability (system-proxy mode) or CAP_NET_ADMIN alone as an
// ambient one (enhanced mode), gets no_new_privs, a clean environment and is executed from the
// descriptor its digest was checked on. Every file it opens afterwards is opened with the user's
// rights; only /dev/net/tun is handed open, and only to an enhanced-mode core.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace CoreLaunch {

// The account a core runs as, looked up before any fork.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    QByteArray name;
    QByteArray home;
};

std::optional<Account> accountOf(uid_t uid);
std::optional<Account> accountNamed(const QByteArray &name);

enum class Privilege {
    none, // system-proxy mode: the user's own rights and nothing else
    networkAdmin, // enhanced mode: CAP_NET_ADMIN, for the device and the routes
};

// The variables a core reads, and only those, from `from` (the daemon's own settings never reach
// a core).

QProcessEnvironment coreEnvironment(const QProcessEnvironment &from);

// Everything the exec needs, prepared in the parent: `exec` itself only makes system calls, so it
// may run in a freshly forked child.
class Plan {
public:
    // coreFd: the checked core, opened for reading; the plan does not own it. `env` gets the user's
    // HOME, USER and LOGNAME, a fixed PATH, PALVEX_PRIVILEGED_LAUNCH=1 (the core tells the
    // application it was started this way) and, for networkAdmin, PALVEX_TUN_FD when the node
    // could be opened.
    Plan(const Account &account, int coreFd, const QStringList &arguments, const QProcessEnvironment &env, const QString &workingDirectory,
         Privilege privilege);
    ~Plan();
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;

    // Makes the core end with this process (checked against the parent's pid after the uid change,
    // which clears the signal).
    void setParentDeathSignal(int signal, pid_t parent);
    // A descriptor the child keeps until its exec (a failure pipe): every other one above stderr
    // but the core's and the device's is closed before the child becomes the user, so that a
    // child its user stops holds nothing of another request.
    void keepDescriptor(int fd) { m_keptFd = fd; }
    // Test hook: the child stops itself once it is the user, as its user could stop it.
    void setStopBeforeExec(bool stop) { m_stopBeforeExec = stop; }

    struct Failure {
        const char *step; // a static text naming what failed
        int error; // errno
    };
    // Never returns on success. Whatever fails leaves the process part-way changed: the caller
    // only reports and exits.
    Failure exec() const noexcept;

    int tunFd() const { return m_tunFd; }

private:
    Account m_account;
    int m_coreFd = -1;
    int m_tunFd = -1;
    Privilege m_privilege = Privilege::none;
    int m_keptFd = -1;
    bool m_stopBeforeExec = false;
    int m_deathSignal = 0;
    pid_t m_parent = 0;
    QByteArray m_directory;
    QList<QByteArray> m_argumentBytes;
    QList<QByteArray> m_environmentBytes;
    std::vector<char *> m_argv;
    std::vector<char *> m_envp;
};

// Writes "<prefix><step>: <error text>\n" with write(2) only, for a forked child.
void reportFailure(int fd, const char *prefix, Plan::Failure failure) noexcept;

// The steps every child that becomes a user takes between its fork and its exec, with system
// calls only. First, while it is still root's and no user can stop it: every descriptor above
// stderr but the kept ones (-1: none) is closed, so that a child its user stops holds nothing of
// another request (another user's connection, the capture device, pidfds).
bool closeInherited(std::array<int, 3> kept) noexcept;
// All of `data` to `fd`, again after EINTR; async-signal-safe, for a forked child before its exec.
bool writeAll(int fd, const char *data, size_t size) noexcept;
// Then the account's groups, gid and uid (a daemon that is not root must be the user already),
// and after that change, which clears it, `deathSignal` when `parent` ends; a parent gone
// meanwhile fails the pid check. What a user's child does from here on, its user may stop.
Plan::Failure becomeUser(const Account &account, int deathSignal, pid_t parent) noexcept;

} // namespace CoreLaunch
