// The real daemon runs the reference core as root, driven by its own command line (the allowed
// client here) or by a test client: start, status, stop, ownership and watches, the stop's
// deadlines, refusals and the command line's table.
#include "CoreHarness.h"
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/HelperCommandLine.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

struct CliResult {
    int status = -1;
    QString output;
};

// Counts the process as gone when its /proc stat file can't be opened, or when its state letter is
// Z: a zombie that no one has reaped still has a stat file, and waiting for it to disappear could
// wait forever.
bool processGone(qint64 pid)
{
    // Gone, or a zombie nobody reaped yet (the container's init may not reap).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter sits two characters past the last ')'. The search goes from the end because
    // the command name inside the parentheses may itself contain ')'. For example, in "4711
    // (sleep) Z 1 …" the letter after ") " is Z.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// Polls every 20 ms until the process is gone, and returns false once the deadline (15 s by
// default) passes first. A process that is already gone returns true before the deadline is
// checked.
bool waitGone(qint64 pid, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    while (!processGone(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Sends a GET /v1/status without a token and with a 2 s limit. A reply status of 0 counts as
// nothing listening on the core's API port, which is how the tests see that a stopped core
// released it.
bool portFree(quint16 port)
{
    return CoreHarness::call(port, { "GET", "/v1/status", std::nullopt, {} }, std::chrono::milliseconds(2000)).status == 0;
}

// A daemon whose allowed client is its own command line, with root-only staging and log.
class Rig {
public:
    // The environment is set here and must come before daemon.start(); tests that override a
    // variable do so between construction and start. The profile makes the core's API listen on a
    // fresh loopback port, so the token file name and the status calls all follow apiPort.
    Rig()
    {
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), stageRoot());
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_LOG"), logPath());
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT"), daemonPath());
        QDir().mkpath(userDir(QStringLiteral("tok")));
        QDir().mkpath(userDir(QStringLiteral("state")));
        apiPort = TestSupport::freeLoopbackPort();
        profile = userDir(QStringLiteral("profiles")) + QStringLiteral("/Work.conf");
        TestSupport::writeFile(profile, "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(apiPort) + "\n[Rule]\nFINAL,DIRECT\n");
    }

    // Staging and log live in the run directory, while token and state directories sit under the
    // daemon's directory as the requesting user's own files.
    QString stageRoot() const { return run.path() + QStringLiteral("/stage"); }
    QString logPath() const { return run.path() + QStringLiteral("/log/core.log"); }
    QString userDir(const QString &name) const { return daemon.dir() + QStringLiteral("/user/") + name; }

    // Each call runs the daemon binary's client mode as a separate process and connection, with
    // socket, token directory and state home pointed at the rig. A run that doesn't finish within
    // 60 s returns the default result: status -1 and empty output. Only stdout is compared.
    CliResult cli(const QStringList &arguments)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PALVEX_HELPER_SOCKET"), daemon.socketPath());
        env.insert(QStringLiteral("PALVEX_API_TOKEN_DIR"), userDir(QStringLiteral("tok")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), userDir(QStringLiteral("state")));
        p.setProcessEnvironment(env);
        p.start(daemonPath(), QStringList { QStringLiteral("client") } + arguments);
        if (!p.waitForFinished(60000))
            return {};
        return { p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()) };
    }

    // "core pid N, log …" → N
    static qint64 pidOf(const QString &line) { return line.section(u' ', 2, 2).remove(u',').toLongLong(); }

    // Waits until the core wrote its token and answers its status.
    boost::json::object coreStatus()
    {
        // The core names its token file after its API port. The wait needs both that file and a
        // status object that carries "pid", polling every 20 ms for up to 15 s. An empty object
        // means the core never answered.
        const QString tokenPath = userDir(QStringLiteral("tok")) + QStringLiteral("/api-token-") + QString::number(apiPort);
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (QFile::exists(tokenPath)) {
                auto status = coreStatusOnce();
                if (status.contains("pid"))
                    return status;
            }
            QThread::msleep(20);
        }
        return {};
    }

    // Rereads the token on every call, so a token rewritten by a restarted core is picked up. Any
    // reply that isn't a JSON object becomes an empty object, which coreStatus treats as not yet
    // up.
    boost::json::object coreStatusOnce()
    {
        const QByteArray token = TestSupport::readFile(userDir(QStringLiteral("tok")) + QStringLiteral("/api-token-") + QString::number(apiPort));
        const auto reply = CoreHarness::call(apiPort, { "GET", "/v1/status", token.toStdString(), {} });
        const auto v = reply.json();
        return v.is_object() ? v.as_object() : boost::json::object {};
    }

    // Members are destroyed in reverse order, so daemon goes before the run directory it logs and
    // stages into.
    RunDir run;
    Daemon daemon;
    quint16 apiPort = 0;
    QString profile;
};

} // namespace

// Every test needs root; without it initTestCase skips the whole class.
class TestCoreRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon runs the core as root (CI runs as root)");
    }

    // A 4096-byte log of 'x' is planted before the start. This shows the start replaces the log
    // rather than appending, and keeps the old bytes whole as core.previous.log.
    void startStatusStop()
    {
        Rig rig;
        QVERIFY(rig.run.isValid());
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        // The previous run's log is replaced by an empty one.
        TestSupport::writeFile(rig.logPath(), QByteArray(4096, 'x'));

        // A successful start prints exactly "core pid N, log <log path>" and exits 0. pidOf takes
        // the third space-separated field and drops its comma.
        const CliResult started = rig.cli({ QStringLiteral("start"), rig.profile });
        QCOMPARE(started.status, 0);
        const qint64 pid = Rig::pidOf(started.output);
        QVERIFY(pid > 0);
        QCOMPARE(started.output, QStringLiteral("core pid %1, log %2\n").arg(pid).arg(rig.logPath()));

        const auto status = rig.coreStatus();
        QCOMPARE(status.at("pid").to_number<qint64>(), pid);
        // The core reports uid 0 because the requesting command line runs as root here.
        QCOMPARE(status.at("uid").to_number<qint64>(), 0);
        QVERIFY(QFile::exists(rig.userDir(QStringLiteral("tok")) + QStringLiteral("/api-token-") + QString::number(rig.apiPort)));
        QVERIFY(QFile::exists(rig.userDir(QStringLiteral("state")) + QStringLiteral("/Palvex/logs/core.pid")));

        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(rig.logPath()).constData(), &st), 0);
        // The new log is 0640 and owned by the test's uid, while the kept previous log at 569 must
        // be 0600.
        QCOMPARE(st.st_mode & 0777, 0640u);
        QCOMPARE(st.st_uid, ::getuid());
        QVERIFY(!TestSupport::readFile(rig.logPath()).contains("xxxx"));
        // ...and kept whole beside it, private, for a diagnostics export after a crash.
        const QString previous = rig.run.path() + QStringLiteral("/log/core.previous.log");
        QCOMPARE(TestSupport::readFile(previous), QByteArray(4096, 'x'));
        QCOMPARE(::lstat(QFile::encodeName(previous).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
        // Exactly one staging directory after the first start; later checks compare against this
        // same list.
        const QStringList staged = QDir(rig.stageRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(staged.size(), 1);

        QCOMPARE(rig.cli({ QStringLiteral("status") }).output, QStringLiteral("core pid %1\n").arg(pid));
        // A second start while the core runs is refused with exit status 1 and doesn't replace the
        // core.
        const CliResult again = rig.cli({ QStringLiteral("start"), rig.profile });
        QCOMPARE(again.output, QStringLiteral("error: the core is already running\n"));
        QCOMPARE(again.status, 1);

        // "stopped" is printed only after the API port is released, as portFree checks right
        // after. Status then reports pid 0.
        const CliResult stopped = rig.cli({ QStringLiteral("stop") });
        QCOMPARE(stopped.output, QStringLiteral("stopped\n"));
        QCOMPARE(stopped.status, 0);
        QVERIFY(portFree(rig.apiPort));
        QCOMPARE(rig.cli({ QStringLiteral("status") }).output, QStringLiteral("core pid 0\n"));
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("core %1 exited with").arg(pid)));
        QVERIFY(rig.daemon.log().contains(QStringLiteral("PalvexHelper: started core %1 as uid 0 for app 0 with %2 (system-proxy mode)\n").arg(pid).arg(rig.profile)));
        // The next start runs the same checked copy: the core is staged once per build, not per start.
        QCOMPARE(QDir(rig.stageRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), staged);
        // A restart reuses the staged directory unchanged, so the list still matches the one taken
        // after the first start.
        const CliResult restarted = rig.cli({ QStringLiteral("start"), rig.profile });
        QCOMPARE(restarted.status, 0);
        QCOMPARE(QDir(rig.stageRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), staged);
        QCOMPARE(rig.cli({ QStringLiteral("stop") }).output, QStringLiteral("stopped\n"));
        // A stop with no core answers at once.
        QCOMPARE(rig.cli({ QStringLiteral("stop") }).output, QStringLiteral("stopped\n"));
        // The daemon's end takes the copy away.
        rig.daemon.kill(SIGTERM);
        // After SIGTERM the daemon must exit within 10 s and leave the staging root with no
        // directories.
        QVERIFY(rig.daemon.waitExit(10000));
        QCOMPARE(QDir(rig.stageRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    // A link where the log stands is neither followed nor kept as the previous log: the file it
    // names keeps its bytes and its mode.
    void linkedLogIsNotFollowed()
    {
        // The log path is a symlink to a 0644 file holding "kept".
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        const QString target = rig.run.path() + QStringLiteral("/elsewhere");
        TestSupport::writeFile(target, "kept");
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        // QFile::link needs the log directory to exist, and the daemon hasn't created it yet.
        QVERIFY(QDir().mkpath(QFileInfo(rig.logPath()).absolutePath()));
        QVERIFY(QFile::link(target, rig.logPath()));

        const CliResult started = rig.cli({ QStringLiteral("start"), rig.profile });
        QCOMPARE(started.status, 0);
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0644u);
        QCOMPARE(TestSupport::readFile(target), QByteArray("kept"));
        // lstat rather than stat, so a symlink still in place would show as a link and fail
        // S_ISREG. No previous log may be made from the link either.
        QCOMPARE(::lstat(QFile::encodeName(rig.logPath()).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QVERIFY(::lstat(QFile::encodeName(rig.run.path() + QStringLiteral("/log/core.previous.log")).constData(), &st) != 0);
        QCOMPARE(rig.cli({ QStringLiteral("stop") }).output, QStringLiteral("stopped\n"));
    }

    // The app is a plain sleep whose pid is handed to the start; killing it must make the daemon
    // log the app's exit and stop the core.
    void watchedAppExitStopsTheCore()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        QProcess app;
        app.start(QStringLiteral("sleep"), { QStringLiteral("600") });
        QVERIFY(app.waitForStarted());
        // The pid is passed as "+N", which parseWatchPid accepts (see the watchPid table). A
        // trailing extra argument doesn't make the start fail.
        const CliResult started = rig.cli({ QStringLiteral("start"), rig.profile, QStringLiteral("+%1").arg(app.processId()), QStringLiteral("extra") });
        QCOMPARE(started.status, 0);
        const qint64 pid = Rig::pidOf(started.output);
        // Taken before kill(), since QProcess::processId() returns 0 once the process no longer
        // runs.
        const qint64 appPid = app.processId();
        app.kill();
        app.waitForFinished();
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("PalvexHelper: app %1 exited; stopping the core\n").arg(appPid)));
        QVERIFY(waitGone(pid));
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("core %1 exited with").arg(pid)));
        QCOMPARE(rig.cli({ QStringLiteral("status") }).output, QStringLiteral("core pid 0\n"));
    }

    // The probe binary is made the allowed client, so the test can send a raw start frame whose
    // appPID is the probe's own pid and then close only the socket.
    void ownerConnectionEndStopsTheCore()
    {
        Rig rig;
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT"), probePath());
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        Probe probe;
        QVERIFY(probe.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        const QString start = QStringLiteral("send {\"id\":1,\"method\":\"start\",\"args\":{\"config\":\"%1\",\"appPID\":%2,\"tokenDir\":\"%3\"}}")
                                  .arg(rig.profile)
                                  .arg(probe.pid())
                                  .arg(rig.userDir(QStringLiteral("tok")));
        QCOMPARE(probe.command(start), QStringLiteral("sent"));
        const QString reply = probe.command(QStringLiteral("read"));
        QVERIFY2(reply.contains(QStringLiteral("\"error\":null")), qPrintable(reply));
        // Takes the digits between "\"pid\":" and the next comma. For example,
        // "…\"pid\":4711,\"x\"…" gives 4711.
        const qint64 pid = reply.section(QStringLiteral("\"pid\":"), 1).section(u',', 0, 0).toLongLong();
        QVERIFY(pid > 0);
        // Closing the connection (the process lives on) stops the core it owns.
        QCOMPARE(probe.command(QStringLiteral("close")), QStringLiteral("ok"));
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("PalvexHelper: owner connection invalidated; stopping the core\n")));
        QVERIFY(waitGone(pid));
    }

    // A command-line start's connection ends right away. The core must survive that end, and the
    // log must show no stop.
    void commandLineStartHasNoOwner()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        const CliResult started = rig.cli({ QStringLiteral("start"), rig.profile });
        QCOMPARE(started.status, 0);
        // The command line's connection ended; its end is handled before the next request.
        QCOMPARE(rig.cli({ QStringLiteral("status") }).output, QStringLiteral("core pid %1\n").arg(Rig::pidOf(started.output)));
        QVERIFY(!rig.daemon.log().contains(QStringLiteral("stopping the core")));
        QCOMPARE(rig.cli({ QStringLiteral("stop") }).output, QStringLiteral("stopped\n"));
    }

    // SIGKILL gives the daemon no chance to run any shutdown code, yet the core it started must
    // still go away.
    void killedDaemonLeavesNoCore()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        const CliResult started = rig.cli({ QStringLiteral("start"), rig.profile });
        QCOMPARE(started.status, 0);
        const qint64 pid = Rig::pidOf(started.output);
        rig.daemon.kill(SIGKILL);
        QVERIFY(rig.daemon.waitExit());
        QVERIFY(waitGone(pid));
    }

    // The test hooks make the core ignore SIGTERM, so the stop has to escalate past its first
    // signal.
    void coreIgnoringTermIsKilled()
    {
        Rig rig;
        rig.daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        rig.daemon.setEnv(QStringLiteral("PALVEX_TEST_IGNORE_SIGNALS"), QStringLiteral("TERM"));
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_TIME_DIVISOR"), QStringLiteral("2"));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        const CliResult started = rig.cli({ QStringLiteral("start"), rig.profile });
        QCOMPARE(started.status, 0);
        const qint64 pid = Rig::pidOf(started.output);
        // Up and ignoring SIGTERM before the stop begins.
        QCOMPARE(rig.coreStatus().at("pid").to_number<qint64>(), pid);

        // Each stopper is a separate client process left running; its output is read only after
        // waitForFinished.
        auto stopper = [&rig] {
            auto *p = new QProcess;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PALVEX_HELPER_SOCKET"), rig.daemon.socketPath());
            p->setProcessEnvironment(env);
            p->start(daemonPath(), { QStringLiteral("client"), QStringLiteral("stop") });
            return std::unique_ptr<QProcess>(p);
        };
        auto first = stopper();
        QVERIFY(first->waitForStarted());
        // Until the stop has begun a start meets the running core; then the stopping one.
        CliResult during;
        // Keeps starting until the reply is no longer "already running" or 4 s pass. Once the
        // first stop has begun, a start must be told the core is still stopping.
        QDeadlineTimer deadline(4000);
        do
            during = rig.cli({ QStringLiteral("start"), rig.profile });
        while (during.output == u"error: the core is already running\n" && !deadline.hasExpired());
        QCOMPARE(during.output, QStringLiteral("error: the core is still stopping\n"));
        QCOMPARE(during.status, 1);
        // A second stop during the same stop must also end with "stopped", not an error.
        auto second = stopper();
        QVERIFY(first->waitForFinished(30000));
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(first->readAllStandardOutput()), QStringLiteral("stopped\n"));
        QCOMPARE(QString::fromUtf8(second->readAllStandardOutput()), QStringLiteral("stopped\n"));
        QVERIFY(processGone(pid));
        // The core must be gone, and its exit must be logged as -9, the negated number of SIGKILL,
        // showing it was killed rather than ending on SIGTERM.
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("core %1 exited with -9").arg(pid)));
    }

    // '@' in a message stands for the refused path. An empty message means this kind of start must
    // succeed. The staging message is matched only as a prefix.
    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("relative profile") << "relative" << "refused profile: @ is not a regular file of the requesting user";
        QTest::newRow("linked profile") << "link" << "refused profile: @ is not a regular file of the requesting user";
        QTest::newRow("profile is a directory") << "dir" << "refused profile: @ is not a regular file of the requesting user";
        QTest::newRow("profile of another user") << "owner" << "refused profile: @ is not a regular file of the requesting user";
        QTest::newRow("linked token directory") << "tokenlink" << "refused token directory: @ is not a directory of the requesting user";
        QTest::newRow("token directory of another user") << "tokenowner" << "refused token directory: @ is not a directory of the requesting user";
        QTest::newRow("token directory is a file") << "tokenfile" << "refused token directory: @ is not a directory of the requesting user";
        QTest::newRow("relative state home") << "staterelative" << "";
        QTest::newRow("staging root under the temporary directory") << "stagetmp" << "refused core: unsafe helper staging directory at";
    }

    // Each kind changes one input of an otherwise valid start. Every refusal must print the error,
    // exit 1, leave no core running and stage nothing.
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Rig rig;
        QString profile = rig.profile;
        QString tokenDir = rig.userDir(QStringLiteral("tok"));
        QString stateHome = rig.userDir(QStringLiteral("state"));
        QTemporaryDir tmp;
        if (kind == u"relative") {
            // The working directory is the profiles directory (set at 780), so this relative name
            // does name an existing file and is still refused.
            profile = QStringLiteral("Work.conf");
        } else if (kind == u"link") {
            profile = rig.userDir(QStringLiteral("link.conf"));
            QVERIFY(QFile::link(rig.profile, profile));
        } else if (kind == u"dir") {
            profile = rig.userDir(QStringLiteral("profiles"));
        } else if (kind == u"owner") {
            // uid 4321 only needs to differ from the requesting user, root here.
            QCOMPARE(::chown(QFile::encodeName(profile).constData(), 4321, 4321), 0);
        } else if (kind == u"tokenlink") {
            tokenDir = rig.userDir(QStringLiteral("toklink"));
            QVERIFY(QFile::link(rig.userDir(QStringLiteral("tok")), tokenDir));
        } else if (kind == u"tokenowner") {
            QCOMPARE(::chown(QFile::encodeName(tokenDir).constData(), 4321, 4321), 0);
        } else if (kind == u"tokenfile") {
            // The token directory is set to the profile, a regular file.
            tokenDir = rig.profile;
        } else if (kind == u"staterelative") {
            stateHome = QStringLiteral("state"); // not sent: the command line sends only absolute ones
        } else if (kind == u"stagetmp") {
            // The staging root is moved under a fresh QTemporaryDir before the daemon starts.
            rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), tmp.path() + QStringLiteral("/stage"));
        }
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PALVEX_HELPER_SOCKET"), rig.daemon.socketPath());
        env.insert(QStringLiteral("PALVEX_API_TOKEN_DIR"), tokenDir);
        env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(rig.userDir(QStringLiteral("profiles")));
        p.start(daemonPath(), { QStringLiteral("client"), QStringLiteral("start"), profile });
        QVERIFY(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (message.isEmpty()) {
            QCOMPARE(p.exitCode(), 0);
            QCOMPARE(rig.cli({ QStringLiteral("stop") }).output, QStringLiteral("stopped\n"));
            return;
        }
        // Token kinds name the token directory, and all others name the profile. The staging
        // message has no '@', so its subject doesn't matter.
        const QString subject = kind.startsWith(u"token") ? tokenDir : profile;
        const QString expected = QStringLiteral("error: ") + QString(message).replace(u'@', subject);
        QVERIFY2(out.startsWith(expected), qPrintable(out));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(rig.cli({ QStringLiteral("status") }).output, QStringLiteral("core pid 0\n"));
        // Nothing staged.
        QCOMPARE(QDir(rig.stageRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    // Unknown, capitalised or dashed words and a start without a profile print the usage line with
    // exit 2. A valid word with no daemon fails to connect, with exit 1.
    void commandLineTable_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("status");
        const QString usage = HelperCommandLine::usageLine + u'\n';
        QTest::newRow("nothing") << QStringList {} << usage << 2;
        QTest::newRow("capitals") << QStringList { QStringLiteral("HELLO") } << usage << 2;
        QTest::newRow("dashes") << QStringList { QStringLiteral("--hello") } << usage << 2;
        QTest::newRow("start without a profile") << QStringList { QStringLiteral("start") } << usage << 2;
        QTest::newRow("no daemon") << QStringList { QStringLiteral("hello") } << QStringLiteral("error: can't connect to @: No such file or directory\n") << 1;
    }

    // The socket path is in an empty temporary directory, so connecting finds no file, and '@' in
    // the expected output becomes that path.
    void commandLineTable()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString socket = dir.filePath(QStringLiteral("none.sock"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PALVEX_HELPER_SOCKET"), socket);
        p.setProcessEnvironment(env);
        p.start(daemonPath(), QStringList { QStringLiteral("client") } + arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), output.replace(u'@', socket));
        QCOMPARE(p.exitCode(), status);
    }

    // Words after hello are ignored. The reply names helper version 5 and the caller's uid.
    void helloThroughTheCommandLine()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        const CliResult hello = rig.cli({ QStringLiteral("hello"), QStringLiteral("ignored") });
        QCOMPARE(hello.output, QStringLiteral("helper version 5, uid %1\n").arg(::getuid()));
        QCOMPARE(hello.status, 0);
    }

    // A single optional '+' is allowed and a '-' is kept. Letters, an empty string, "+-", trailing
    // text or a value past 2147483647 all give 0.
    void watchPid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pid");
        QTest::newRow("plain") << "12" << 12;
        QTest::newRow("plus") << "+12" << 12;
        QTest::newRow("minus") << "-12" << -12;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("plus minus") << "+-12" << 0;
        QTest::newRow("beyond 32 bits") << "2147483648" << 0;
        QTest::newRow("trailing letters") << "12a" << 0;
    }

    void watchPid()
    {
        QFETCH(QString, text);
        QFETCH(int, pid);
        QCOMPARE(HelperCommandLine::parseWatchPid(text), pid);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreRunner)
#include "tst_corerunner.moc"
