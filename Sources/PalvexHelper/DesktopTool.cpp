#include "DesktopTool.h"

#include "PalvexHelperShared/ProxySettingsBackend.h"

#include "CoreLaunch.h"
#include "DescriptorLimit.h"
#include "PeerCheck.h"
#include "UserWait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace DesktopTool {

namespace {

struct Account {
    bool exists = false;
    QString name;
    QString home;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

Account accountOf(uid_t uid)
{
    Account account;
    std::vector<char> buffer(16384);
    passwd pw {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
        account.gid = gid_t(uid);
        account.home = QStringLiteral("/");
        return account;
    }
    account.exists = true;
    account.name = QFile::decodeName(found->pw_name);
    account.home = QFile::decodeName(found->pw_dir);
    account.gid = found->pw_gid;
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        account.groups.resize(size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, account.groups.data(), &count) >= 0) {
            account.groups.resize(size_t(count));
            return account;
        }
    }
    account.groups = { found->pw_gid };
    return account;
}

} // namespace

QString Context::busOf(uid_t uid) const
{
    return bus.isEmpty() ? QStringLiteral("unix:path=/run/user/%1/bus").arg(uid) : QString(bus).replace(QLatin1String("%u"), QString::number(uid));
}

QString Context::busSocketOf(uid_t uid) const
{
    const QString address = busOf(uid);
    return address.startsWith(u"unix:path=") ? address.mid(10).section(u',', 0, 0) : QString();
}

QString Context::configHomeOf(uid_t uid) const
{
    if (configHome.isEmpty())
        return accountOf(uid).home + QStringLiteral("/.config");
    return QString(configHome).replace(QLatin1String("%u"), QString::number(uid));
}

QProcessEnvironment Context::environmentOf(uid_t uid) const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), accountOf(uid).home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHomeOf(uid));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/%1").arg(uid));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busOf(uid));
    return env;
}

QString homeOf(uid_t uid)
{
    return accountOf(uid).home;
}

QString nameOf(uid_t uid)
{
    const Account account = accountOf(uid);
    return account.exists ? account.name : QString::number(uid);
}

namespace {

// A descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Both ends of a pipe, closed on exec; false when none could be made.
bool makePipe(Fd &read, Fd &write)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// What the forked child needs, all of it made before the fork.
struct Launch {
    const char *path = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int in = -1;
    int out = -1;
    int err = -1;
    const CoreLaunch::Account *account = nullptr;
    pid_t parent = 0;
    bool stopBeforeExec = false;
};

// `fd` as the child's `target`, open across the exec.
bool onto(int fd, int target) noexcept
{
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// What a child that could not exec writes on its error output (then it exits with 127). Only its
// three standard descriptors stay open, so there is no pipe of its own for that report.
constexpr char kCannotRun[] = "PalvexHelper: can't run: ";

// In the forked child: system calls only, in the order of every child that becomes a user.
[[noreturn]] void execInChild(const Launch &l) noexcept
{
    CoreLaunch::Plan::Failure failure { nullptr, 0 };
    // The daemon ignores SIGPIPE, and an ignored signal stays ignored across the exec.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // A group of its own, so that what a shell step started goes with it when the deadline passes.
    if (::setpgid(0, 0) != 0)
        failure = { "set the process group", errno };
    else if (::sigaction(SIGPIPE, &byDefault, nullptr) != 0)
        failure = { "reset SIGPIPE", errno };
    else if (!onto(l.in, STDIN_FILENO) || !onto(l.out, STDOUT_FILENO) || !onto(l.err, STDERR_FILENO))
        failure = { "set the standard descriptors", errno };
    else if (!CoreLaunch::closeInherited({ -1, -1, -1 }))
        failure = { "close inherited descriptors", errno };
    else if (!DescriptorLimit::restoreForChild())
        failure = { "restore the descriptor limit", errno };
    else
        failure = CoreLaunch::becomeUser(*l.account, SIGKILL, l.parent);
    if (!failure.step) {
        if (l.stopBeforeExec)
            ::raise(SIGSTOP);
        ::execve(l.path, l.argv, l.envp);
        failure = { "exec", errno };
    }
    CoreLaunch::reportFailure(STDERR_FILENO, kCannotRun, failure);
    ::_exit(127);
}

// Reaps the child once its pidfd says it ended, bounded by the deadline; false when it did not
// end in time (it is killed then). Not the daemon's cancellable wait: the restores at its stop
// run tools too.
bool reapBy(pid_t child, int pidfd, const QDeadlineTimer &deadline, int *status)
{
    for (;;) {
        const pid_t rc = ::waitpid(child, status, WNOHANG);
        if (rc == child || (rc < 0 && errno != EINTR))
            return true;
        if (rc < 0)
            continue;
        pollfd p { pidfd, POLLIN, 0 };
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            UserWait::killAndReap(child, pidfd);
            return false;
        }
        // Without a pidfd (an old kernel), in short steps.
        ::poll(&p, pidfd < 0 ? 0 : 1, int(std::clamp<qint64>(left, 1, pidfd < 0 ? 10 : 60000)));
    }
}

} // namespace

QByteArray run(uid_t uid, const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               std::chrono::milliseconds limit, const QByteArray &input, bool stopBeforeExec)
{
    const QString tool = QFileInfo(program).fileName();
    const QDeadlineTimer deadline(limit);
    const Account account = accountOf(uid);
    const CoreLaunch::Account user { uid, account.gid, account.groups, {}, {} };
    auto cannotRun = [&tool](const QString &why) { return ProxyBackendError { QStringLiteral("can't run ") + tool + QStringLiteral(": ") + why }; };
    auto systemError = [] { return QString::fromLocal8Bit(std::strerror(errno)); };

    // Started like every child that becomes a user (fork, the daemon's descriptors closed, the
    // uid change, the parent-death signal, exec), never through a vfork that holds this thread
    // until the exec: a child its user stops before the exec is killed at the deadline too.
    const QByteArray path = QFile::encodeName(program);
    if (!path.startsWith('/'))
        throw cannotRun(QStringLiteral("not an absolute path"));
    QList<QByteArray> argumentBytes { path };
    for (const QString &argument : arguments)
        argumentBytes << QFile::encodeName(argument);
    QList<QByteArray> environmentBytes;
    for (const QString &line : environment.toStringList())
        environmentBytes << line.toLocal8Bit();
    std::vector<char *> argv;
    std::vector<char *> envp;
    for (QByteArray &a : argumentBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &v : environmentBytes)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (input.isNull())
        inRead.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if ((input.isNull() ? inRead.get() < 0 : !makePipe(inRead, inWrite)) || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite))
        throw cannotRun(systemError());
    const Launch launch { path.constData(), argv.data(), envp.data(), inRead.get(), outWrite.get(), errWrite.get(), &user, ::getpid(), stopBeforeExec };
    const pid_t child = ::fork();
    if (child < 0)
        throw cannotRun(systemError());
    if (child == 0)
        execInChild(launch);
    // Also from here: a deadline that passes before the child made its group still ends it.
    ::setpgid(child, child);
    const Fd pidfd(openPidfd(child));
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    for (const Fd *fd : { &inWrite, &outRead, &errRead })
        if (fd->get() >= 0)
            setNonBlocking(fd->get());
    // A tool that ends without reading its input must not end this process (the daemon ignores
    // SIGPIPE already; a test calling this may not).
    static const bool pipeSignalIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    Q_UNUSED(pipeSignalIgnored);
    // While the tool is not yet reaped its pid stays taken, so the group is still its own.
    auto killGroup = [child, &pidfd] {
        ::kill(-child, SIGKILL);
        UserWait::killAndReap(child, pidfd.get());
    };

    QByteArray out;
    QByteArray err;
    qsizetype written = 0;
    if (inWrite.get() >= 0 && input.isEmpty())
        inWrite.reset();
    bool exited = false;
    // Until the tool ends (then what it wrote is drained): the end of its outputs alone is not
    // enough, since what it left running may hold them. The deadline runs from before the fork,
    // so it covers a child stopped before its exec as well as the tool.
    for (;;) {
        bool progressed = false;
        for (auto [fd, into] : { std::pair { &outRead, &out }, std::pair { &errRead, &err } }) {
            char buffer[64 * 1024];
            if (fd->get() < 0)
                continue;
            const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
            if (n > 0) {
                into->append(buffer, n);
                progressed = true;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                fd->reset();
            }
        }
        if (out.size() > kOutputLimit || err.size() > kOutputLimit) {
            killGroup();
            throw ProxyBackendError { QStringLiteral("%1 wrote more than %2 bytes").arg(tool).arg(kOutputLimit) };
        }
        if (inWrite.get() >= 0) {
            const ssize_t n = ::write(inWrite.get(), input.constData() + written, size_t(input.size() - written));
            if (n > 0) {
                written += n;
                progressed = true;
            }
            if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
                inWrite.reset();
        }
        if (progressed)
            continue;
        if (exited || (outRead.get() < 0 && errRead.get() < 0 && pidfd.get() < 0))
            break;
        if (deadline.hasExpired()) {
            killGroup();
            throw ProxyBackendError { tool + QStringLiteral(" timed out") };
        }
        pollfd polls[4];
        nfds_t count = 0;
        for (const Fd *fd : { &outRead, &errRead })
            if (fd->get() >= 0)
                polls[count++] = { fd->get(), POLLIN, 0 };
        if (inWrite.get() >= 0)
            polls[count++] = { inWrite.get(), POLLOUT, 0 };
        const nfds_t pidfdIndex = count;
        if (pidfd.get() >= 0)
            polls[count++] = { pidfd.get(), POLLIN, 0 };
        ::poll(polls, count, int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
        // Gone: one more pass drains what it wrote before it ended.
        exited = pidfd.get() >= 0 && polls[pidfdIndex].revents != 0;
    }
    int status = 0;
    if (!reapBy(child, pidfd.get(), deadline, &status))
        throw ProxyBackendError { tool + QStringLiteral(" timed out") };
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && err.startsWith(kCannotRun))
        throw cannotRun(QString::fromLocal8Bit(err.mid(qsizetype(sizeof kCannotRun) - 1)).trimmed());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const QString said = QString::fromUtf8(err).trimmed();
        const QString code = WIFEXITED(status) ? QString::number(WEXITSTATUS(status)) : QStringLiteral("signal %1").arg(WTERMSIG(status));
        throw ProxyBackendError { QStringLiteral("%1 failed for user %2: %3").arg(tool).arg(uid).arg(said.isEmpty() ? code : said.left(1000)) };
    }
    return out;
}

} // namespace DesktopTool
