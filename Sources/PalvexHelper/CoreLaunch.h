// The one way a privileged core is started, by the daemon and by the tunnel unit alike: the core
// becomes its user (uid, gid and groups), keeps only the three network capabilities as ambient
// ones, gets no_new_privs and is executed from the descriptor its digest was checked on. Every
// file it opens afterwards is opened with the user's rights; only /dev/net/tun is handed open.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

// Everything the exec needs, prepared in the parent: `exec` itself only makes system calls, so it
// may run in a freshly forked child.
class Plan {
public:
    // coreFd: the checked core, opened for reading; the plan does not own it. The environment
    // gets the user's HOME, USER and LOGNAME (and PALVEX_TUN_FD when the node could be opened).
    Plan(const Account &account, int coreFd, const QStringList &arguments, QProcessEnvironment env, const QString &workingDirectory);
    ~Plan();
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;

    // Makes the core end with this process (checked against the parent's pid after the uid change,
    // which clears the signal).
    void setParentDeathSignal(int signal, pid_t parent);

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

} // namespace CoreLaunch
