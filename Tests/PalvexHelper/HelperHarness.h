// Runs the real daemon bound by hand on a socket in a temporary directory, and scriptable
// clients of it (helper_probe).
#pragma once

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

#include <sys/types.h>

namespace HelperHarness {

QString daemonPath();
QString probePath();

// A root-owned 0700 directory under /run whose ancestors pass the daemon's trusted-root checks
// (the temporary directory does not: /tmp is world-writable). Removed with its content.
class RunDir {
public:
    RunDir();
    ~RunDir();
    QString path() const { return m_path; }
    bool isValid() const { return !m_path.isEmpty(); }

private:
    QString m_path;
};

class Daemon {
public:
    Daemon();
    ~Daemon();

    QString dir() const { return m_dir.path(); }
    QString socketPath() const { return m_socket; }
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }
    void unsetEnv(const QString &name) { m_env.remove(name); }
    QProcessEnvironment &env() { return m_env; }

    // Starts the daemon and waits for its start line; false when it exited or never listened.
    bool start(const QStringList &wrapper = {});
    // Starts it and waits for it to exit (start-up failures).
    int runToExit();
    QString log() const; // everything the daemon wrote to stderr so far
    bool waitForLog(const QString &needle, int ms = 10000) const;
    QProcess &process() { return m_process; }
    void kill(int signal);
    bool waitExit(int ms = 10000);

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QString m_logFile;
    QProcessEnvironment m_env;
    QProcess m_process;
};

// One helper_probe process.
class Probe {
public:
    // `leading`: arguments before the socket's path (a wrapper that runs the probe in the end).
    explicit Probe(const QString &program = probePath(), const QStringList &leading = {});
    ~Probe();
    // Connects; returns the probe's first line ("ready <pid>" or "error …").
    QString connectTo(const QString &socketPath, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // Sends a command line and returns the probe's answer line.
    QString command(const QString &line, int ms = 40000);
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

private:
    QString m_program;
    QStringList m_leading;
    QProcess m_process;
};

QString helloRequest(int id = 1);

// The most connections the kernel queues on the Unix socket listening at `socketPath`, as its
// socket table (sock_diag) reports it; none when no listener of this network namespace is there.
std::optional<quint32> listenQueueLimit(const QString &socketPath);

// The unprivileged test user, and another one without an account.
inline constexpr uid_t kTestUid = 65534;
inline constexpr uid_t kOtherUid = 65533;

// The daemon's own accounts: a wrapper for Daemon::start runs it in a mount namespace of its own
// whose /etc is the machine's with passwd, group and subuid of the test's (an overlay, so that the
// test may replace a file by rename while the daemon runs, as shadow's tools do). The accounts
// are the machine's and kAccounts test accounts "pvx<n>" of uid kFirstAccount + n.
class TestAccounts {
public:
    static constexpr uid_t kFirstAccount = 71000;
    static constexpr int kAccounts = 140;
    // `subuid`: the text of /etc/subuid.
    explicit TestAccounts(const QByteArray &subuid = {});
    bool isValid() const { return m_ok; }
    static uid_t uidOf(int n) { return kFirstAccount + uid_t(n); }
    static QString nameOf(int n) { return QStringLiteral("pvx%1").arg(n); }
    // How the daemon's log names the account's person.
    static QString personOf(int n) { return QStringLiteral("%1 (uid %2)").arg(nameOf(n)).arg(uidOf(n)); }
    // Runs `then` (e.g. prlimit) and the daemon in the namespace.
    QStringList wrapper(const QStringList &then = {}) const;
    // Writes a new /etc/subuid beside the daemon's and renames it over the old one.
    static bool replaceSubuid(qint64 daemonPid, const QByteArray &text);

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Makes the process start as `uid` (its gid the same, no supplementary groups), with `loginUid`
// as its login uid when given (root sets it before the uid change, as a PAM login does).
void runAs(QProcess &process, uid_t uid, std::optional<uid_t> loginUid = std::nullopt);

// Exit codes of a process started by runClaimingLogin that never ran.
inline constexpr int kLoginUidNotReset = 124; // root could not unset its login uid
inline constexpr int kLoginUidNotClaimed = 123; // the kernel refused the claim
// Makes the process start as `uid` with no login uid (root unsets it first, which takes
// CAP_AUDIT_CONTROL where one is set), then write `claimed` as its own login uid after the uid
// change, as any process without one may, once.
void runClaimingLogin(QProcess &process, uid_t uid, uid_t claimed);
// Why a process started here cannot be given an unset login uid and claim one (none: it can).
std::optional<QString> loginUidClaimUnavailable();

// The environment of a client started in a login session (`sessionId` as logind would name it in
// XDG_SESSION_ID; the stand-in authority names a uid's active session "a<uid>", its inactive one
// "i<uid>"), or, with an empty id, outside any.
QProcessEnvironment sessionEnvironment(const QString &sessionId);

// A private bus (dbus-daemon) for the daemon's polkit questions, and on it, once started, the
// stand-in authority (and logind's user list) whose active sessions are those of the listed uids.
// It decides by the session of the process that holds the subject's pid, with its start time
// checked, as the real authority does.
struct AuthorityOptions {
    bool hold = false; // every answer waits for PolkitBus::answerOne()
    QStringList wrapper; // runs the authority (e.g. inside another pid namespace)
};

class PolkitBus {
public:
    PolkitBus();
    ~PolkitBus();
    bool isValid() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // `inactiveUids`: uids whose (only) login session is not active.
    bool startAuthority(const QList<uid_t> &activeUids, const QList<uid_t> &inactiveUids = {}, const AuthorityOptions &options = {});
    // The questions the authority was asked so far, one "asked …" line each.
    QString questions();
    // Waits until the authority was asked `count` questions in all.
    bool waitForQuestions(int count, int ms = 15000);
    // With AuthorityOptions::hold: lets the oldest held answer go; `lookAgain`: decided anew, as the
    // real authority decides when it reads the subject's process only then (a process gone by
    // then is answered with an error).
    void answerOne(bool lookAgain = false);

private:
    QProcess m_bus;
    QProcess m_authority;
    QString m_address;
    QString m_questions;
};

// Gives a tree to `uid` and makes its directories reachable by others (0755).
bool giveTree(const QString &path, uid_t uid);

// The "Name:\tvalue" lines of /proc/<pid>/status.
QMap<QString, QString> procStatus(qint64 pid);

} // namespace HelperHarness
