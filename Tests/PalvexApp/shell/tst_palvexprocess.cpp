// The real Palvex executable: the daemon's command line without a display, the hand-off between
// launches (also while every window is closed, at the same moment, and during a slow quit), and
// SIGTERM or SIGKILL ending a running core with the application.
#include "engine/Core.h"

#include "Platform/AppPaths.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The path comes from the build's PALVEX_BUNDLE_DIR; initTestCase skips every test when nothing
// executable is there.
const QString program = QStringLiteral(PALVEX_BUNDLE_DIR "/bin/Palvex");
// Thirty seconds, used both for waiting on starts and events and for waiting on exits.
constexpr int startTimeout = 30000;

// Listening on port 0 makes the system choose a free port. The server closes on return, so the
// port is free again, but nothing reserves it until the application binds it.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Signal 0 only checks that the process exists: ESRCH means it is gone, and any other error, such
// as EPERM, counts as still present. The /proc stat state field starts two bytes after the last
// ')', because the command name in parentheses may itself contain ')'; "Z" marks a zombie. An
// unreadable stat file also counts as gone.
bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    // An exited child nobody reaped yet is not running either.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// One session: a home, a runtime directory and settings shared by the launches in it.
class Session {
public:
    // Each session gets its own temporary tree with the five XDG folders; the runtime folder is
    // made private, mode 0700, as the XDG base directory rules expect of a runtime directory.
    Session()
    {
        for (const char *sub : { "runtime", "data", "state", "config", "cache" })
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(sub)));
        ::chmod(QFile::encodeName(runtime()).constData(), 0700);
    }

    QString runtime() const { return m_dir.filePath(u"runtime"_s); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Removing the bus and display variables leaves the application with no session bus and no
    // real display, so it must use the offscreen platform. Every XDG directory and HOME point into
    // the session, and the events path tells the hooks where to append the event lines that Launch
    // reads.
    QProcessEnvironment environment(const QString &events) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        e.remove(u"DISPLAY"_s);
        e.remove(u"WAYLAND_DISPLAY"_s);
        e.insert(u"HOME"_s, m_dir.path());
        e.insert(u"XDG_RUNTIME_DIR"_s, runtime());
        e.insert(u"XDG_DATA_HOME"_s, path(u"data"_s));
        e.insert(u"XDG_STATE_HOME"_s, path(u"state"_s));
        e.insert(u"XDG_CONFIG_HOME"_s, path(u"config"_s));
        e.insert(u"XDG_CACHE_HOME"_s, path(u"cache"_s));
        e.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        e.insert(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        e.insert(u"PALVEX_TEST_EVENTS"_s, events);
        return e;
    }

    // The active profile, on ports nobody else uses.
    void writeProfile()
    {
        // Each of the three fixed loopback ports in the starter configuration is replaced by a
        // free one, and the replacements are recorded in the same order for ports(). A failed
        // QVERIFY returns early and leaves no profile written.
        QString text = Core::starterConfig;
        for (const char *port : { "6252", "6253", "6170" }) {
            m_ports.append(freePort());
            text.replace(u"127.0.0.1:"_s + QLatin1String(port), u"127.0.0.1:%1"_s.arg(m_ports.last()));
        }
        QDir().mkpath(path(u"data/Palvex"_s));
        QFile file(path(u"data/Palvex/palvex.conf"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // The application writes the core's pid to a file under its state folder; 0 means the file is
    // missing, and the tests require a value above 0.
    qint64 corePid() const
    {
        QFile file(path(u"state/Palvex/logs/core.pid"_s));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toLongLong();
    }

    // The profile's HTTP, SOCKS5 and API ports.
    QList<quint16> ports() const { return m_ports; }

private:
    QTemporaryDir m_dir;
    QList<quint16> m_ports;
};

// A port counts as answering when a connection succeeds within one second.
bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

class Launch {
public:
    // The events file is named after the launch, so the launches in one session write separate
    // records. Extra variables override the session's own, standard error is forwarded to the
    // test's output, and start() does not wait for the program.
    Launch(const Session &session, const QString &name, const QMap<QString, QString> &extra = {},
        const QStringList &arguments = {})
        : m_events(session.path(name + u".events"_s))
    {
        QProcessEnvironment e = session.environment(m_events);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            e.insert(it.key(), it.value());
        m_process.setProcessEnvironment(e);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }

    // SIGTERM first, then SIGKILL after 20 seconds, so no launch outlives its test even when it
    // ignores termination.
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(20000))
                m_process.kill();
        }
    }

    // Reads the whole file on each call; a missing file gives an empty list, and blank lines are
    // dropped.
    QStringList events() const
    {
        QFile file(m_events);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // qWaitFor keeps the event loop running while it polls, until the line has appeared at least
    // count times or the timeout ends.
    bool waitForEvent(const QString &line, int count = 1, int timeout = startTimeout) const
    {
        return QTest::qWaitFor([&] { return events().count(line) >= count; }, timeout);
    }

    QProcess &process() { return m_process; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QString m_events;
    QProcess m_process;
};

} // namespace

class PalvexProcessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo(program).isExecutable())
            QSKIP("the application is not built");
    }

    // "-x" before --helper shows that the flag is found after other options, and a capitalised
    // word gets the same usage error as a missing one. The status row is compared by prefix only,
    // since the daemon's description follows.
    void helperCommandLineNeedsNoDisplayNorLock_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::newRow("last") << QStringList { u"--helper"_s } << 2
                              << u"usage: Palvex --helper status|register|unregister|hello|verify\n"_s;
        QTest::newRow("unknown word") << QStringList { u"-x"_s, u"--helper"_s, u"Status"_s } << 2
                                      << u"usage: Palvex --helper status|register|unregister|hello|verify\n"_s;
        // The build's bundle carries the daemon; this system registers no service. What follows
        // names this machine's daemon.
        QTest::newRow("status") << QStringList { u"--helper"_s, u"status"_s } << 0 << u"bundled true, status notFound, daemon "_s;
    }

    void helperCommandLineNeedsNoDisplayNorLock()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, output);
        Session session;
        QProcess helper;
        QProcessEnvironment e = session.environment(session.path(u"helper.events"_s));
        // With DISPLAY and WAYLAND_DISPLAY already removed, no platform plugin can start, so the
        // command must complete without a GUI application.
        e.remove(u"QT_QPA_PLATFORM"_s); // no display at all: only QCoreApplication can run
        helper.setProcessEnvironment(e);
        helper.start(program, arguments);
        QVERIFY(helper.waitForFinished(startTimeout));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        const QString printed = QString::fromUtf8(helper.readAllStandardOutput());
        if (arguments.contains(u"status"_s))
            QVERIFY2(printed.startsWith(output), qPrintable(printed));
        else
            QCOMPARE(printed, output);
        QCOMPARE(helper.exitCode(), status);
        // No palvex folder appears in the runtime directory, so the helper command took no
        // instance lock and made no socket.
        QVERIFY(!QFileInfo::exists(session.runtime() + u"/palvex"_s));
    }

    // The helper exits 0 while an instance runs, and the instance still shows a single "opened
    // main": the command is not handed off.
    void helperCommandLineWhileAnInstanceRuns()
    {
        Session session;
        Launch first(session, u"first"_s);
        QVERIFY(first.waitForEvent(u"opened main"_s));
        Launch helper(session, u"helper"_s, {}, { u"--helper"_s, u"status"_s });
        QVERIFY(helper.process().waitForFinished(startTimeout));
        QCOMPARE(helper.process().exitCode(), 0);
        QTest::qWait(200);
        QCOMPARE(first.events().count(u"opened main"_s), 1);
    }

    // The 200 ms wait gives a stray third open time to appear before the count is checked for
    // exactly 2.
    void secondLaunchHandsOff()
    {
        Session session;
        Launch first(session, u"first"_s);
        QVERIFY(first.waitForEvent(u"opened main"_s));
        Launch second(session, u"second"_s);
        QVERIFY(second.process().waitForFinished(startTimeout));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY(first.waitForEvent(u"opened main"_s, 2));
        QTest::qWait(200);
        QCOMPARE(first.events().count(u"opened main"_s), 2);
        // The second launch made no Core and no window.
        QVERIFY(second.events().isEmpty());
        QVERIFY(first.running());
    }

    // A session without XDG_RUNTIME_DIR: the application makes its own private folder in the
    // user's cache, per host, and runs; another user's folder or link at the fixed name earlier
    // versions used in the temporary folder changes nothing, a cache path too long for a socket
    // address still hands off, and a folder of another user in the cache itself is refused.
    void noRuntimeDirectoryUsesAPrivateFolder_data()
    {
        QTest::addColumn<QString>("squat");
        QTest::addColumn<bool>("deepCache");
        QTest::newRow("made") << QString() << false;
        QTest::newRow("another user's folder at the old name") << u"folder"_s << false;
        QTest::newRow("a link at the old name") << u"link"_s << false;
        QTest::newRow("a cache too deep for a socket address") << QString() << true;
        QTest::newRow("another user's folder in the cache") << u"cache"_s << false;
    }
    void noRuntimeDirectoryUsesAPrivateFolder()
    {
        QFETCH(QString, squat);
        QFETCH(bool, deepCache);
        // Making a folder or link owned by another uid needs chown, so those rows run only as
        // root.
        if (!squat.isEmpty() && ::geteuid() != 0)
            QSKIP("needs root to make a folder of another user");
        Session session;
        const QString tmp = session.path(u"tmp"_s);
        QVERIFY(QDir().mkpath(tmp));
        // Mode 01777 makes the folder world-writable with the sticky bit, like a shared temporary
        // folder, and TMPDIR points the application at it.
        QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
        // The 70- and 40-character folder names make the socket path at least 108 bytes, which is
        // too long for the path field of a Unix socket address on Linux.
        const QString cache = deepCache ? session.path(u"cache/"_s + QString(70, u'c') + u'/' + QString(40, u'd'))
                                        : session.path(u"cache"_s);
        const QString folder = cache + u"/Palvex/runtime-"_s + AppPaths::hostLabel(QSysInfo::machineHostName());
        if (deepCache)
            QVERIFY(QFile::encodeName(folder + u"/palvex/instance.sock"_s).size() >= 108);
        // The per-uid name in the temporary folder, where the squat rows put another user's folder
        // or a link.
        const QString oldName = tmp + u"/palvex-runtime-"_s + QString::number(::getuid());
        const QByteArray elsewhere = QFile::encodeName(session.path(u"elsewhere"_s));
        if (squat == u"folder"_s) {
            QVERIFY(QDir().mkpath(oldName));
            QVERIFY(::chown(QFile::encodeName(oldName).constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(QFile::encodeName(oldName).constData(), 0777) == 0);
        } else if (squat == u"link"_s) {
            QVERIFY(::mkdir(elsewhere.constData(), 0777) == 0);
            QVERIFY(::chown(elsewhere.constData(), 65534, 65534) == 0);
            QVERIFY(::symlink(elsewhere.constData(), QFile::encodeName(oldName).constData()) == 0);
            QVERIFY(::lchown(QFile::encodeName(oldName).constData(), 65534, 65534) == 0);
        } else if (squat == u"cache"_s) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        }
        QProcessEnvironment e = session.environment(session.path(u"app.events"_s));
        e.remove(u"XDG_RUNTIME_DIR"_s);
        e.insert(u"TMPDIR"_s, tmp);
        e.insert(u"XDG_CACHE_HOME"_s, cache);
        // The lambda captures e by reference and changes its events path before each start, so the
        // second launch shares every other variable with the first.
        const auto launch = [&](QProcess &app, const QString &events) {
            e.insert(u"PALVEX_TEST_EVENTS"_s, events);
            app.setProcessEnvironment(e);
            app.start(program, {});
        };
        QProcess app;
        launch(app, session.path(u"app.events"_s));
        // A cache folder owned by another uid makes the application exit with 1, print a message
        // to standard error, and create nothing inside that folder.
        if (squat == u"cache"_s) {
            QVERIFY(app.waitForFinished(startTimeout));
            QCOMPARE(app.exitCode(), 1);
            QVERIFY2(app.readAllStandardError().contains("belongs to another user"), "no clear message");
            QVERIFY(!QFileInfo::exists(folder + u"/palvex"_s));
            return;
        }
        // Counts "opened main" in the raw bytes of the first launch's events file, since this test
        // uses plain QProcess objects rather than Launch.
        const auto opened = [&](int count) {
            return QTest::qWaitFor(
                [&] {
                    QFile file(session.path(u"app.events"_s));
                    return file.open(QIODevice::ReadOnly) && file.readAll().count("opened main") >= count;
                },
                startTimeout);
        };
        QVERIFY(opened(1));
        struct stat info {};
        // lstat does not follow links, so a link at the folder's place would fail the directory
        // check below.
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QCOMPARE(info.st_uid, ::getuid());
        QVERIFY(QFileInfo(folder + u"/palvex/instance.lock"_s).exists());
        // The squatter's folder got nothing of ours.
        QVERIFY(!QFileInfo::exists(oldName + u"/palvex"_s));
        QVERIFY(!QFileInfo::exists(QFile::decodeName(elsewhere) + u"/palvex"_s));
        // A second launch finds the first through the socket and hands off.
        QProcess second;
        launch(second, session.path(u"second.events"_s));
        QVERIFY(second.waitForFinished(startTimeout));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(opened(2));
        app.terminate();
        QVERIFY(app.waitForFinished(startTimeout));
    }

    // With the close-windows hook, the process stays alive after its windows are gone, and a
    // second launch still hands off and makes it open the main window again.
    void closingEveryWindowKeepsTheProcess()
    {
        Session session;
        Launch first(session, u"first"_s, { { u"PALVEX_TEST_CLOSE_WINDOWS"_s, u"1"_s } });
        QVERIFY(first.waitForEvent(u"closed windows"_s));
        QTest::qWait(300);
        QVERIFY(first.running());
        Launch second(session, u"second"_s);
        QVERIFY(second.process().waitForFinished(startTimeout));
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY(first.waitForEvent(u"opened main"_s, 2));
    }

    // Both start at nearly the same moment; the first to exit must have ended with 0 and written
    // no events, and the other must have opened the main window for itself and again for the
    // hand-off.
    void simultaneousLaunchesMakeOnePrimary()
    {
        Session session;
        Launch a(session, u"a"_s);
        Launch b(session, u"b"_s);
        QVERIFY(QTest::qWaitFor([&] { return !a.running() || !b.running(); }, startTimeout));
        // Both references are taken after one launch has stopped, so each names a fixed process.
        Launch &ended = a.running() ? b : a;
        Launch &primary = a.running() ? a : b;
        QCOMPARE(ended.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended.process().exitCode(), 0);
        QVERIFY(ended.events().isEmpty());
        QVERIFY2(primary.waitForEvent(u"opened main"_s, 2), qPrintable(primary.events().join(u", "_s)));
        QVERIFY(primary.running());
    }

    void sigtermStopsTheCore()
    {
        Session session;
        session.writeProfile();
        Launch app(session, u"app"_s, { { u"PALVEX_TEST_START_CORE"_s, u"1"_s } });
        QVERIFY(app.waitForEvent(u"state running"_s));
        // Read only after "state running", since before then the pid file may not be written yet.
        const qint64 core = session.corePid();
        QVERIFY(core > 0);
        QVERIFY(!processGone(core));
        app.process().terminate();
        QVERIFY(app.process().waitForFinished(startTimeout));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY(processGone(core));
        const QStringList events = app.events();
        // The last three events must come in this order: quitting, the core stopped, then quit.
        QCOMPARE(events.mid(events.size() - 3), (QStringList { u"quitting"_s, u"state stopped"_s, u"quit"_s }));
    }

    // Killed outright, the application runs no quit path: its core ends with it all the same and
    // serves nothing more.
    void sigkillEndsTheCore()
    {
        Session session;
        session.writeProfile();
        Launch app(session, u"app"_s, { { u"PALVEX_TEST_START_CORE"_s, u"1"_s } });
        QVERIFY(app.waitForEvent(u"state running"_s));
        const qint64 core = session.corePid();
        QVERIFY(core > 0);
        for (const quint16 port : session.ports())
            QVERIFY(answers(port));
        // The signal goes straight to the application, so none of its handlers or quit steps run.
        QVERIFY(::kill(pid_t(app.process().processId()), SIGKILL) == 0);
        QVERIFY(app.process().waitForFinished(startTimeout));
        // QTRY retries until all three profile ports stop answering, for up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!answers(session.ports()[0]) && !answers(session.ports()[1]) && !answers(session.ports()[2]), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(core), 5000);
    }

    void aLaunchDuringASlowQuitBecomesPrimary()
    {
        Session session;
        session.writeProfile();
        // The core ignores SIGINT: the quit waits before it terminates the core.
        Launch holder(session, u"holder"_s,
            { { u"PALVEX_TEST_START_CORE"_s, u"1"_s }, { u"PALVEX_TEST_IGNORE_SIGNALS"_s, u"INT"_s } });
        // The holder is asked to quit only after its core runs; since that core ignores SIGINT,
        // the quit takes long enough for the newcomer to start during it.
        QVERIFY(holder.waitForEvent(u"state running"_s));
        holder.process().terminate();
        QVERIFY(holder.waitForEvent(u"quitting"_s));
        // Started only after "quitting" appears, so the newcomer is guaranteed to overlap the
        // holder's slow quit.
        Launch newcomer(session, u"newcomer"_s);
        QVERIFY(holder.process().waitForFinished(startTimeout));
        QCOMPARE(holder.process().exitCode(), 0);
        QVERIFY(newcomer.waitForEvent(u"opened main"_s));
        QVERIFY(newcomer.running());
        // The newcomer did not hand off to the quitting holder.
        QCOMPARE(holder.events().count(u"opened main"_s), 1);
    }
};

PALVEX_TEST_GUILESS_MAIN(PalvexProcessTest)
#include "tst_palvexprocess.moc"
