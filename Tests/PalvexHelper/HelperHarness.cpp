/*
 * Runs the helper daemon and its clients as real processes for tests. Daemon points every path the
 * daemon uses into its own directory under /run through environment variables, starts it,
 * optionally under a wrapper, and counts it ready once its log shows a listening line and the
 * socket exists; Probe then talks to that socket one command line and one reply line at a time.
 * TestAccounts overlays a copy of /etc with added users in a private mount namespace, runAs and
 * runClaimingLogin change a child's ids before exec, and PolkitBus runs a private bus with a fake
 * authority. The rest reads kernel state from /proc and socket diagnostics.
 */
#include "HelperHarness.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include <grp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HelperHarness {

QString daemonPath()
{
    return QStringLiteral(PALVEX_HELPER_BIN);
}

QString probePath()
{
    return QStringLiteral(PALVEX_HELPER_PROBE);
}

// Builds one probe command, the word send followed by a JSON hello request: id 3 gives send
// {"id":3,"method":"hello","args":{}}.
QString helloRequest(int id)
{
    return QStringLiteral("send {\"id\":%1,\"method\":\"hello\",\"args\":{}}").arg(id);
}

RunDir::RunDir()
{
    // A fresh random name per instance keeps concurrent tests apart; if mkdir fails, m_path stays
    // empty and the destructor removes nothing.
    const QString path = QStringLiteral("/run/palvex-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
        ::chmod(QFile::encodeName(path).constData(), 0700);
        m_path = path;
    }
}

RunDir::~RunDir()
{
    if (!m_path.isEmpty()) {
        // Staged copies are 0511 inside 0700 directories: make them removable first.
        QProcess::execute(QStringLiteral("chmod"), { QStringLiteral("-R"), QStringLiteral("u+rwx"), m_path });
        QDir(m_path).removeRecursively();
    }
}

Daemon::Daemon()
{
    m_socket = m_dir.path() + QStringLiteral("/sock/helper.sock");
    m_logFile = m_dir.path() + QStringLiteral("/daemon.log");
    // The environment is only built here; start and runToExit apply it, so changes to m_env before
    // those calls take effect.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("PALVEX_HELPER_SOCKET"), m_socket);
    m_env.insert(QStringLiteral("PALVEX_HELPER_CLIENT"), probePath());
    m_env.insert(QStringLiteral("PALVEX_HELPER_LOG"), m_dir.path() + QStringLiteral("/core.log"));
    m_env.insert(QStringLiteral("PALVEX_HELPER_PROXY_BACKEND"), QStringLiteral("file"));
    m_env.insert(QStringLiteral("PALVEX_HELPER_PROXY_FILE"), m_dir.path() + QStringLiteral("/proxy.json"));
    // Never the machine's own backup: a directory below the temporary one is refused as
    // untrusted, which tests that care replace with one under /run.
    m_env.insert(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), m_dir.path() + QStringLiteral("/proxy-state"));
    m_env.insert(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), m_dir.path() + QStringLiteral("/stage"));
    // These two are removed so values in the test runner's own environment never reach the daemon.
    m_env.remove(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"));
    m_env.remove(QStringLiteral("PALVEX_HELPER_USER_DOMAIN"));
    // The daemon's stderr becomes the log file that log, waitForLog and start read; stdout is
    // thrown away.
    m_process.setStandardErrorFile(m_logFile);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // A session of its own, as its service manager gives it. In the test runner's process group,
    // the children a test stops on purpose (a user's reader or launch) would be sent SIGHUP and
    // SIGCONT by the kernel whenever that group is left orphaned (the shell that started the run
    // exits), and end before their deadline.
    m_process.setChildProcessModifier([] { ::setsid(); });
}

Daemon::~Daemon()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool Daemon::start(const QStringList &wrapper)
{
    m_process.setProcessEnvironment(m_env);
    // With a wrapper, its first element is the program and the rest plus the daemon path are
    // arguments: {"strace","-f"} runs strace -f followed by the daemon.
    if (wrapper.isEmpty()) {
        m_process.start(daemonPath(), {});
    } else {
        m_process.start(wrapper.first(), wrapper.mid(1) + QStringList { daemonPath() });
    }
    if (!m_process.waitForStarted(10000))
        return false;
    // A wrapper that binds the socket itself says so; one that only watches (strace) leaves the
    // daemon's own line.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QString written = log();
        // The socket file must also exist, so a listening line alone is not taken as ready.
        if ((written.contains(QStringLiteral("PalvexHelper: listening on ")) || written.contains(QStringLiteral("Listening on "))) && QFile::exists(m_socket))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return false;
        // Waiting 20 ms for exit serves as the pause between polls and returns early if the
        // process ends, which the next round then reports as false.
        m_process.waitForFinished(20);
    }
    return false;
}

// For runs expected to end on their own: gives the exit code, or -1 when the daemon is still
// running after 20 s, which the destructor then kills.
int Daemon::runToExit()
{
    m_process.setProcessEnvironment(m_env);
    m_process.start(daemonPath(), {});
    if (!m_process.waitForFinished(20000))
        return -1;
    return m_process.exitCode();
}

QString Daemon::log() const
{
    QFile file(m_logFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool Daemon::waitForLog(const QString &needle, int ms) const
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (log().contains(needle))
            return true;
        QThread::msleep(20);
    }
    // One last check after the deadline, so text that landed during the final sleep still counts.
    return log().contains(needle);
}

// The signal goes to the started process's pid, which under a wrapper is the wrapper's and not the
// daemon's.
void Daemon::kill(int signal)
{
    ::kill(pid_t(m_process.processId()), signal);
}

bool Daemon::waitExit(int ms)
{
    return m_process.waitForFinished(ms);
}

Probe::Probe(const QString &program, const QStringList &leading)
    : m_program(program)
    , m_leading(leading)
{
}

Probe::~Probe()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString Probe::connectTo(const QString &socketPath, const QProcessEnvironment &env)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(m_program, m_leading + QStringList { socketPath });
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("not started");
    QDeadlineTimer deadline(10000);
    while (!m_process.canReadLine() && !deadline.hasExpired())
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

QString Probe::command(const QString &line, int ms)
{
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(5000);
    QDeadlineTimer deadline(ms);
    while (!m_process.canReadLine() && !deadline.hasExpired()) {
        // Stops waiting as soon as the probe has exited; an empty string comes back when no reply
        // line arrived in time.
        if (m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

namespace {

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if the file opens, every byte is written and the flush succeeds; an existing file
    // is truncated first.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

TestAccounts::TestAccounts(const QByteArray &subuid)
{
    if (!m_dir.isValid() || !QDir().mkpath(m_dir.filePath(QStringLiteral("upper"))) || !QDir().mkpath(m_dir.filePath(QStringLiteral("work"))))
        return;
    QFile passwdIn(QStringLiteral("/etc/passwd"));
    QFile groupIn(QStringLiteral("/etc/group"));
    if (!passwdIn.open(QIODevice::ReadOnly) || !groupIn.open(QIODevice::ReadOnly))
        return;
    QByteArray passwd = passwdIn.readAll();
    QByteArray group = groupIn.readAll();
    // Each added account has uid and gid equal: a name n with uid U gives the line
    // n:x:U:U::/nonexistent:/usr/sbin/nologin and the group line n:x:U:.
    for (int n = 0; n < kAccounts; ++n) {
        const QByteArray name = nameOf(n).toUtf8();
        const QByteArray uid = QByteArray::number(uidOf(n));
        passwd += name + ":x:" + uid + ':' + uid + "::/nonexistent:/usr/sbin/nologin\n";
        group += name + ":x:" + uid + ":\n";
    }
    const QString upper = m_dir.filePath(QStringLiteral("upper"));
    // The copies and the given subuid text go into the upper layer that the wrapper's overlay lays
    // over /etc; m_ok holds only if all three are written.
    m_ok = writeWhole(upper + QStringLiteral("/passwd"), passwd) && writeWhole(upper + QStringLiteral("/group"), group)
        && writeWhole(upper + QStringLiteral("/subuid"), subuid);
    // A fixed 0644, whatever the umask, lets processes that have dropped to other uids still read
    // the accounts.
    for (const char *name : { "passwd", "group", "subuid" })
        ::chmod(QFile::encodeName(upper + u'/' + QLatin1String(name)).constData(), 0644);
}

QStringList TestAccounts::wrapper(const QStringList &then) const
{
    // The sh script gets the account directory as $0 and the rest as "$@", so it mounts the
    // overlay over /etc and execs the given command in its place; private propagation keeps the
    // mount out of the runner's namespace.
    return QStringList { QStringLiteral("/usr/bin/unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                         QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                         QStringLiteral("mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$0/upper\",workdir=\"$0/work\" /etc && exec \"$@\""),
                         m_dir.path() }
        + then;
}

bool TestAccounts::replaceSubuid(qint64 daemonPid, const QByteArray &text)
{
    // Its /etc, seen through its root.
    const QString etc = QStringLiteral("/proc/%1/root/etc").arg(daemonPid);
    // Writing a side file and renaming it over subuid swaps the whole file at once, so a reader
    // sees the old or the new text, never a partial one.
    return writeWhole(etc + QStringLiteral("/subuid-"), text)
        && ::rename(QFile::encodeName(etc + QStringLiteral("/subuid-")).constData(), QFile::encodeName(etc + QStringLiteral("/subuid")).constData()) == 0;
}

void runAs(QProcess &process, uid_t uid, std::optional<uid_t> loginUid)
{
    // 16 bytes hold any unsigned 32-bit number in decimal plus its NUL; the array is copied into
    // the closure, so the child still has it after this function returns.
    char login[16] = {};
    if (loginUid)
        std::snprintf(login, sizeof login, "%u", unsigned(*loginUid));
    process.setChildProcessModifier([uid, login] {
        // The login uid is written first, while the child is still root; an empty buffer means
        // none was asked for.
        if (login[0] != 0) {
            const int fd = ::open("/proc/self/loginuid", O_WRONLY);
            if (fd < 0 || ::write(fd, login, std::strlen(login)) < 0)
                ::_exit(125);
            ::close(fd);
        }
        // Groups and gid are dropped before the uid, since after setresuid the process could no
        // longer change them; exit codes 125 and 126 tell which step failed.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
    });
}

void runClaimingLogin(QProcess &process, uid_t uid, uid_t claimed)
{
    char claim[16] = {};
    std::snprintf(claim, sizeof claim, "%u", unsigned(claimed));
    process.setChildProcessModifier([uid, claim] {
        static const char unset[] = "4294967295";
        // Before dropping privileges the login uid is reset to the unset value; a failure exits
        // with kLoginUidNotReset so the caller can tell this step apart.
        int fd = ::open("/proc/self/loginuid", O_WRONLY);
        if (fd < 0 || ::write(fd, unset, sizeof unset - 1) < 0)
            ::_exit(kLoginUidNotReset);
        ::close(fd);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
        // The uid change made the process undumpable, its /proc files root's; an exec of a
        // program of its own would make them its again, as this does.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        // The claim is written after the uid change, as the unprivileged process, and its failure
        // exits with kLoginUidNotClaimed.
        fd = ::open("/proc/self/loginuid", O_WRONLY);
        if (fd < 0 || ::write(fd, claim, std::strlen(claim)) < 0)
            ::_exit(kLoginUidNotClaimed);
        ::close(fd);
    });
}

std::optional<QString> loginUidClaimUnavailable()
{
    // Returns a reason to skip, or nullopt when a claim works: cat runs as kTestUid claiming
    // kOtherUid, and its exit code and output say which step, if any, failed.
    if (!QFile::exists(QStringLiteral("/proc/self/loginuid")))
        return QStringLiteral("this kernel keeps no login uid (no audit)");
    QProcess probe;
    runClaimingLogin(probe, kTestUid, kOtherUid);
    probe.start(QStringLiteral("cat"), { QStringLiteral("/proc/self/loginuid") });
    if (!probe.waitForFinished(10000))
        return QStringLiteral("a process claiming a login uid did not run");
    if (probe.exitCode() == kLoginUidNotReset)
        return QStringLiteral("root cannot unset a login uid here (no CAP_AUDIT_CONTROL)");
    if (probe.exitCode() == kLoginUidNotClaimed)
        return QStringLiteral("the kernel refuses a process without a login uid to set one (loginuid immutable)");
    if (probe.readAllStandardOutput().trimmed() != QByteArray::number(kOtherUid))
        return QStringLiteral("a claimed login uid does not read back");
    return std::nullopt;
}

PolkitBus::PolkitBus()
{
    // --print-address=1 writes the new bus's address to stdout, whose first line becomes
    // m_address; it stays empty if the bus does not start or prints nothing within 10 s.
    m_bus.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                 QStringLiteral("--address=unix:tmpdir=/tmp") });
    if (!m_bus.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(10000);
    while (!m_bus.canReadLine() && !deadline.hasExpired())
        m_bus.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
}

PolkitBus::~PolkitBus()
{
    for (QProcess *p : { &m_authority, &m_bus }) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

QProcessEnvironment sessionEnvironment(const QString &sessionId)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited session id is always removed; an empty sessionId leaves the variable unset
    // instead of setting it empty.
    env.remove(QStringLiteral("XDG_SESSION_ID"));
    if (!sessionId.isEmpty())
        env.insert(QStringLiteral("XDG_SESSION_ID"), sessionId);
    return env;
}

bool PolkitBus::startAuthority(const QList<uid_t> &activeUids, const QList<uid_t> &inactiveUids, const AuthorityOptions &options)
{
    // Each uid is followed by a comma: {1001, 1002} gives 1001,1002, and an empty list gives a
    // lone comma.
    auto list = [](const QList<uid_t> &uids) -> QString {
        QStringList texts;
        for (const uid_t uid : uids)
            texts << QString::number(uid);
        return texts.join(u',') + u',';
    };
    m_authority.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments { QStringLiteral(PALVEX_FAKE_POLKIT), m_address, list(activeUids), list(inactiveUids) };
    if (options.hold)
        arguments << QStringLiteral("--hold");
    arguments = options.wrapper + arguments;
    m_authority.start(arguments.first(), arguments.mid(1));
    if (!m_authority.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(10000);
    while (!m_authority.canReadLine() && !deadline.hasExpired())
        m_authority.waitForReadyRead(100);
    return m_authority.readLine().trimmed() == "ready";
}

QString PolkitBus::questions()
{
    // Output accumulates across calls, so the result is every question so far and not only new
    // ones.
    m_authority.waitForReadyRead(50);
    m_questions += QString::fromUtf8(m_authority.readAllStandardOutput());
    return m_questions;
}

bool PolkitBus::waitForQuestions(int count, int ms)
{
    QDeadlineTimer deadline(ms);
    // Each question is one newline-ended line; each round waits up to 50 ms inside questions, and
    // an exited authority ends the wait early.
    while (questions().count(u'\n') < count) {
        if (deadline.hasExpired() || m_authority.state() == QProcess::NotRunning)
            return false;
    }
    return true;
}

void PolkitBus::answerOne(bool lookAgain)
{
    m_authority.write(lookAgain ? "look again\n" : "\n");
    m_authority.waitForBytesWritten(5000);
}

// lchown changes a symlink itself, not its target, and because lstat is used, links to directories
// are not descended into; directories become 0755, and the first failure stops the walk.
bool giveTree(const QString &path, uid_t uid)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0 || ::lchown(encoded.constData(), uid, uid) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return true;
    if (::chmod(encoded.constData(), 0755) != 0)
        return false;
    const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        if (!giveTree(path + u'/' + name, uid))
            return false;
    return true;
}

QMap<QString, QString> procStatus(qint64 pid)
{
    QMap<QString, QString> fields;
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return fields;
    // Splits each line at its first colon into a key and a trimmed value, so a line Uid: followed
    // by its numbers gives the key Uid; lines with no key before a colon are skipped, and an
    // unreadable file gives an empty map.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            fields.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    return fields;
}

std::optional<quint32> listenQueueLimit(const QString &socketPath)
{
    // Asks socket diagnostics for a dump of every listening Unix socket with its name and queue
    // lengths, then returns the value for the one bound at socketPath; nullopt if none matches or
    // the request cannot be made.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << 10; // TCP_LISTEN
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_RQLEN;
    if (::send(fd, &ask, sizeof ask, 0) != ssize_t(sizeof ask))
        return std::nullopt;
    const QByteArray wanted = QFile::encodeName(socketPath);
    std::optional<quint32> found;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A dump may span several reads; the loop ends on a failed or empty read, or at the DONE
        // or ERROR message.
        if (n <= 0)
            return found;
        int left = int(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
                return found;
            const auto *msg = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
            // The attributes follow the fixed message, so their length is the message length less
            // the header and the fixed part.
            int attrLeft = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            QByteArray name;
            std::optional<quint32> limit;
            for (auto *a = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(msg) + 1); RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft)) {
                if (a->rta_type == UNIX_DIAG_NAME)
                    name = QByteArray(static_cast<const char *>(RTA_DATA(a)), int(RTA_PAYLOAD(a)));
                else if (a->rta_type == UNIX_DIAG_RQLEN && RTA_PAYLOAD(a) >= sizeof(unix_diag_rqlen))
                    limit = static_cast<const unix_diag_rqlen *>(RTA_DATA(a))->udiag_wqueue; // a listener's backlog
            }
            // A path's name may end in its NUL.
            while (name.endsWith('\0'))
                name.chop(1);
            // Only a socket with both the matching name and a queue attribute counts; if several
            // match, the last one read wins.
            if (name == wanted && limit)
                found = limit;
        }
    }
}

} // namespace HelperHarness
