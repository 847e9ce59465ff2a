/*
 * Prepares and performs a core's launch as a user. Accounts are looked up with the reentrant
 * passwd calls and getgrouplist, and the environment is filtered. A Plan builds argv and envp in
 * the parent, so that its exec, run in a forked child, only makes system calls. Plan::exec closes
 * inherited descriptors, drops the bounding set and changes groups, gid and uid, keeping
 * CAP_NET_ADMIN as an ambient capability only for networkAdmin. It then sets no_new_privs and the
 * parent-death signal and fexecve's the checked descriptor. closeInherited, becomeUser, writeAll
 * and reportFailure are the same async-signal-safe steps for other forked children.
 */
#include "CoreLaunch.h"

#include "DescriptorLimit.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace CoreLaunch {

namespace {

// Enhanced mode's device and routes; nothing else a core does needs a capability.
constexpr int kEnhancedCapability = CAP_NET_ADMIN;

// Read by the core (its control of the device, threads, address service, test hooks); the
// daemon's own settings (PALVEX_HELPER_*) never reach it.
bool isCoreVariable(const QString &name, bool testHooks)
{
    static const QStringList kept = { QStringLiteral("PALVEX_API_TOKEN_DIR"), QStringLiteral("XDG_STATE_HOME"), QStringLiteral("PALVEX_IPINFO_URL"),
                                      QStringLiteral("PALVEX_THREADS"),       QStringLiteral("PALVEX_TUN_OFFLOAD"), QStringLiteral("LANG"),
                                      QStringLiteral("LC_ALL"),               QStringLiteral("TZ") };
    if (kept.contains(name))
        return true;
    // Test variables pass only when the source environment has PALVEX_TEST_HOOKS=1; otherwise a
    // PALVEX_TEST_ name is dropped like any other unlisted one.
    return testHooks && name.startsWith(QLatin1String("PALVEX_TEST_"));
}

// Copies a passwd entry into an Account and collects its supplementary groups; a null entry,
// meaning no such user, gives nothing, and an empty home directory becomes "/".
std::optional<Account> fromEntry(const passwd *entry)
{
    if (!entry)
        return std::nullopt;
    Account account;
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
    account.name = entry->pw_name;
    account.home = entry->pw_dir && *entry->pw_dir ? QByteArray(entry->pw_dir) : QByteArrayLiteral("/");
    // getgrouplist returns -1 when the buffer is short and sets `wanted` to the count it needs;
    // the next try uses that count or double the old one, whichever is larger: 32 with 40 wanted
    // becomes 64. After four short tries the account is refused rather than run with part of its
    // groups.
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        account.groups.resize(size_t(count));
        int wanted = count;
        if (::getgrouplist(entry->pw_name, entry->pw_gid, account.groups.data(), &wanted) >= 0) {
            // Trimmed to the count actually stored, so setgroups later gets exactly the account's
            // groups.
            account.groups.resize(size_t(wanted));
            return account;
        }
        count = std::max(wanted, count * 2);
    }
    return std::nullopt;
}

// Runs one of the reentrant passwd lookups, doubling the 16 KiB buffer on ERANGE while it is under
// 1 MiB (16, 32, ... 512 KiB, then 1 MiB is the last size tried); any other error, a larger need,
// or no entry gives nullopt.
std::optional<Account> lookUp(auto &&call)
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    for (;;) {
        const int error = call(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // `found` stays null when the name service has no such entry, which fromEntry turns into
        // nullopt.
        return error == 0 ? fromEntry(found) : std::nullopt;
    }
}

bool writeAll(int fd, const char *text) noexcept
{
    // For static texts in a forked child: strlen and write only.
    return CoreLaunch::writeAll(fd, text, std::strlen(text));
}

} // namespace

QProcessEnvironment coreEnvironment(const QProcessEnvironment &from)
{
    // Only the exact value 1 switches the test hooks on, and the switch itself is passed on only
    // then.
    const bool testHooks = from.value(QStringLiteral("PALVEX_TEST_HOOKS")) == u"1";
    // Starts empty, so nothing of `from` reaches the core unless isCoreVariable keeps it.
    QProcessEnvironment env;
    for (const QString &name : from.keys())
        if (isCoreVariable(name, testHooks) || (testHooks && name == u"PALVEX_TEST_HOOKS"))
            env.insert(name, from.value(name));
    return env;
}

std::optional<Account> accountOf(uid_t uid)
{
    return lookUp([uid](passwd *entry, char *buffer, size_t size, passwd **found) { return ::getpwuid_r(uid, entry, buffer, size, found); });
}

std::optional<Account> accountNamed(const QByteArray &name)
{
    return lookUp([&name](passwd *entry, char *buffer, size_t size, passwd **found) {
        return ::getpwnam_r(name.constData(), entry, buffer, size, found);
    });
}

Plan::Plan(const Account &account, int coreFd, const QStringList &arguments, const QProcessEnvironment &from, const QString &workingDirectory,
           Privilege privilege)
    : m_account(account)
    , m_coreFd(coreFd)
    , m_privilege(privilege)
    , m_directory(QFile::encodeName(workingDirectory))
{
    // The node is root's 0600 where no udev widens it: an enhanced-mode core gets it open, unattached.
    if (privilege == Privilege::networkAdmin)
        m_tunFd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    // These overwrite whatever `from` carried: the PATH is fixed, and HOME, USER and LOGNAME come
    // from the account, not from the caller.
    QProcessEnvironment env = from;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("PALVEX_PRIVILEGED_LAUNCH"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), QFile::decodeName(account.home));
    env.insert(QStringLiteral("USER"), QString::fromLocal8Bit(account.name));
    env.insert(QStringLiteral("LOGNAME"), QString::fromLocal8Bit(account.name));
    // When the open failed, m_tunFd stays -1 and the core gets no PALVEX_TUN_FD.
    if (m_tunFd >= 0)
        env.insert(QStringLiteral("PALVEX_TUN_FD"), QString::number(m_tunFd));

    // argv[0] is always "palvex", whatever the core file is called.
    m_argumentBytes << QByteArrayLiteral("palvex");
    for (const QString &argument : arguments)
        m_argumentBytes << QFile::encodeName(argument);
    for (const QString &line : env.toStringList())
        m_environmentBytes << line.toLocal8Bit();
    // The pointer arrays are taken only after both lists are complete and the lists are not
    // changed afterwards, so exec passes them as they are without allocating; both end in the null
    // entry execve needs.
    for (QByteArray &a : m_argumentBytes)
        m_argv.push_back(a.data());
    m_argv.push_back(nullptr);
    for (QByteArray &v : m_environmentBytes)
        m_envp.push_back(v.data());
    m_envp.push_back(nullptr);
}

Plan::~Plan()
{
    // The plan owns the device descriptor but not the core's; in a child that execs, this never
    // runs and the descriptor lives on in the core.
    if (m_tunFd >= 0)
        ::close(m_tunFd);
}

void Plan::setParentDeathSignal(int signal, pid_t parent)
{
    m_deathSignal = signal;
    m_parent = parent;
}

Plan::Failure Plan::exec() const noexcept
{
    // First, while still root, so the child holds nothing else by the time its user could stop it;
    // kept entries of -1 are ignored.
    if (!closeInherited({ m_coreFd, m_tunFd, m_keptFd }))
        return { "close inherited descriptors", errno };
    if (!DescriptorLimit::restoreForChild())
        return { "restore the descriptor limit", errno };
    // The descriptor was opened O_CLOEXEC; clearing the flag here lets it pass into the core's
    // exec only.
    if (m_tunFd >= 0 && ::fcntl(m_tunFd, F_SETFD, 0) != 0)
        return { "hand on /dev/net/tun", errno };

    if (::geteuid() == 0) {
        const bool dropsRoot = m_account.uid != 0;
        const bool keepsAdmin = m_privilege == Privilege::networkAdmin;
        // Without KEEPCAPS, setresuid away from uid 0 clears the permitted set, leaving nothing
        // from which to cut CAP_NET_ADMIN after the change.
        if (dropsRoot && keepsAdmin && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
            return { "keep capabilities", errno };
        // The bounding set caps what any later exec may gain, root's own core's included.
        for (int cap = 0; cap <= 63; ++cap) {
            if (keepsAdmin && cap == kEnhancedCapability)
                continue;
            // Runs over 0..63 whatever the kernel knows; the first EINVAL marks the end of its
            // capabilities and stops the loop.
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
                if (errno == EINVAL)
                    break; // past the kernel's last capability
                return { "drop capabilities", errno };
            }
        }
        // Order matters: groups and gid are set while the process is still root, since after
        // setresuid it could change neither.
        if (::setgroups(m_account.groups.size(), m_account.groups.data()) != 0)
            return { "set groups", errno };
        if (::setresgid(m_account.gid, m_account.gid, m_account.gid) != 0)
            return { "set group id", errno };
        if (::setresuid(m_account.uid, m_account.uid, m_account.uid) != 0)
            return { "set user id", errno };
        if (dropsRoot && keepsAdmin) {
            // Kept through the uid change, now cut to the one; an ambient capability survives the
            // exec of a file without capabilities of its own, even under no_new_privs.
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            __user_cap_data_struct data[2] = {};
            const int cap = kEnhancedCapability;
            // Each capability word holds 32 bits, so index cap/32 and bit cap%32 place it;
            // permitted and inheritable are both needed for the ambient raise below.
            data[cap / 32].effective |= 1u << (cap % 32);
            data[cap / 32].permitted |= 1u << (cap % 32);
            data[cap / 32].inheritable |= 1u << (cap % 32);
            if (::syscall(SYS_capset, &header, data) != 0)
                return { "set capabilities", errno };
            if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
                return { "raise ambient capabilities", errno };
            // KEEPCAPS was only needed across the setresuid above, so it is cleared again before
            // exec.
            if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0)
                return { "keep capabilities", errno };
        }
        // Without KEEPCAPS the uid change has cleared every set: a system-proxy core holds none.
    } else if (::geteuid() != m_account.uid) {
        // A daemon that is not root cannot switch users: it may only launch a core for its own
        // uid.
        return { "set user id", EPERM };
    }
    // Set before exec, so neither the core nor anything it execs can gain privileges through
    // setuid bits or file capabilities.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return { "set no_new_privs", errno };
    // After the uid change, which clears it; a parent gone meanwhile is caught by the pid check.
    if (m_deathSignal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, m_deathSignal, 0, 0, 0) != 0)
            return { "set the parent-death signal", errno };
        // The signal is armed for the parent seen now: if that parent died before prctl, the child
        // was reparented and getppid differs, so it stops here instead of running unwatched.
        if (::getppid() != m_parent)
            return { "parent", ESRCH };
    }
    if (m_stopBeforeExec)
        ::raise(SIGSTOP);
    // chdir runs as the user, so a directory the user may not enter fails here with that errno.
    if (!m_directory.isEmpty() && ::chdir(m_directory.constData()) != 0)
        return { "change directory", errno };
    ::fexecve(m_coreFd, m_argv.data(), m_envp.data());
    // fexecve returns only on failure; the caller reports this step and errno.
    return { "exec", errno };
}

bool writeAll(int fd, const char *data, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A write interrupted by a signal is retried; a return of 0 counts as failure so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool closeInherited(std::array<int, 3> kept) noexcept
{
    // Sorted so the kept descriptors cut the range into gaps closed in order. For kept {-1, 5, 9},
    // -1 is below 3 and skipped, 3..4 are closed, then 6..8, then 10 up to the highest. A
    // duplicate falls below `from` and is skipped.
    std::sort(kept.begin(), kept.end());
    unsigned from = 3;
    for (const int fd : kept) {
        if (fd < int(from))
            continue;
        if (unsigned(fd) > from && ::close_range(from, unsigned(fd) - 1, 0) != 0)
            return false;
        from = unsigned(fd) + 1;
    }
    return ::close_range(from, ~0U, 0) == 0;
}

// The same order and parent check as Plan::exec, without capabilities, no_new_privs or closing
// descriptors.
Plan::Failure becomeUser(const Account &account, int deathSignal, pid_t parent) noexcept
{
    if (::geteuid() == 0) {
        if (::setgroups(account.groups.size(), account.groups.data()) != 0)
            return { "set groups", errno };
        if (::setresgid(account.gid, account.gid, account.gid) != 0)
            return { "set group id", errno };
        if (::setresuid(account.uid, account.uid, account.uid) != 0)
            return { "set user id", errno };
    } else if (::geteuid() != account.uid) {
        return { "set user id", EPERM };
    }
    if (::prctl(PR_SET_PDEATHSIG, deathSignal, 0, 0, 0) != 0)
        return { "set the parent-death signal", errno };
    if (::getppid() != parent)
        return { "parent", ESRCH };
    // A null step means success.
    return { nullptr, 0 };
}

void reportFailure(int fd, const char *prefix, Plan::Failure failure) noexcept
{
    // strerrordesc_np is a glibc call that may return null for an unknown error number, hence the
    // fallback text.
    const char *text = ::strerrordesc_np(failure.error);
    writeAll(fd, prefix);
    writeAll(fd, failure.step);
    writeAll(fd, ": ");
    writeAll(fd, text ? text : "unknown error");
    writeAll(fd, "\n");
}

} // namespace CoreLaunch
