// The real daemon with the desktops' backends among four users: two on GNOME, each with a
// session bus of their own (dbus-daemon and dconf running as them), and two on Plasma with their
// own kioslaverc. Each user's system proxy is their own: one user's bus gone at logout leaves the
// other's switch whole and is restored when it comes back; one user's settings file that hangs
// its tool (a FIFO) slows only that user, and SIGTERM ends the daemon all the same; a restore
// that SIGTERM cuts short is done at the next start; a tool its user stops before its exec holds
// nothing of the daemon's.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelperShared/KdeProxySettings.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;
using namespace Qt::StringLiterals;

namespace {

// A session bus runs only as a user with an account: nobody, and Debian's web server user.
constexpr uid_t kGnomeA = kTestUid;
const uid_t kGnomeB = [] {
    const passwd *pw = ::getpwnam("www-data");
    return pw ? pw->pw_uid : uid_t(0);
}();
constexpr uid_t kKdeC = 65532;
constexpr uid_t kKdeD = 65531;

const QByteArray kUserFile = "[Proxy Settings]\nNoProxyFor=intra.corp\nProxy Config Script=http://pac.corp/x.pac\nProxyType=2\n";

QString setRequest(int id, bool enabled, qint64 port, const QString &desktop)
{
    return u"send {\"id\":%1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":%2,\"httpHost\":\"127.0.0.1\",\"httpPort\":%3,"
           "\"socksHost\":\"\",\"socksPort\":0,\"desktop\":\"%4\"}}"_s
        .arg(id)
        .arg(enabled ? u"true"_s : u"false"_s)
        .arg(port)
        .arg(desktop);
}

QString okReply(int id)
{
    return u"{\"id\":%1,\"reply\":{\"error\":null}}"_s.arg(id);
}

// The pids of the processes of `uid` named `name`.
QList<qint64> processesOf(uid_t uid, const QString &name)
{
    QList<qint64> pids;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QMap<QString, QString> status = procStatus(pid);
        if (status.value(u"Uid"_s).section(u'\t', 0, 0) == QString::number(uid) && status.value(u"Name"_s) == name)
            pids.append(pid);
    }
    return pids;
}

// A stopped child of `parent` running as `uid`; 0 when there is none.
qint64 stoppedChildOf(qint64 parent, uid_t uid)
{
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        const qint64 pid = entry.toLongLong();
        if (pid <= 0)
            continue;
        const QMap<QString, QString> status = procStatus(pid);
        if (status.value(u"PPid"_s) == QString::number(parent) && status.value(u"State"_s).startsWith(u'T')
            && status.value(u"Uid"_s).section(u'\t', 0, 0) == QString::number(uid))
            return pid;
    }
    return 0;
}

// Every user's session lives under one directory: <root>/<uid>/bus and <root>/<uid>/config.
class Homes {
public:
    Homes()
    {
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
    }
    QString root() const { return m_root.path(); }
    QString home(uid_t uid) const { return m_root.path() + u'/' + QString::number(uid); }
    QString configHome(uid_t uid) const { return home(uid) + u"/config"_s; }
    QString busSocket(uid_t uid) const { return home(uid) + u"/bus"_s; }
    bool make(uid_t uid) const
    {
        return QDir().mkpath(configHome(uid)) && QDir().mkpath(home(uid) + u"/run"_s) && giveTree(home(uid), uid);
    }
    QProcessEnvironment environment(uid_t uid) const
    {
        QProcessEnvironment env;
        env.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
        env.insert(u"HOME"_s, home(uid));
        env.insert(u"XDG_CONFIG_HOME"_s, configHome(uid));
        env.insert(u"XDG_RUNTIME_DIR"_s, home(uid) + u"/run"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + busSocket(uid));
        return env;
    }
    // gsettings as the user on their bus; its output.
    QString gsettings(uid_t uid, const QStringList &arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(environment(uid));
        runAs(p, uid);
        p.start(u"gsettings"_s, arguments);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString mode(uid_t uid) const { return gsettings(uid, { u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s }); }
    QString kdeValue(uid_t uid, const QString &key) const
    {
        return KdeProxySettings::readGroup(TestSupport::readFile(configHome(uid) + u"/kioslaverc"_s)).value(key);
    }

private:
    QTemporaryDir m_root;
};

// A user's session bus, run as that user; its dconf-service goes with it.
class UserBus {
public:
    UserBus(const Homes &homes, uid_t uid)
        : m_homes(homes)
        , m_uid(uid)
    {
    }
    ~UserBus() { stop(); }
    bool start()
    {
        m_bus.setProcessEnvironment(m_homes.environment(m_uid));
        runAs(m_bus, m_uid);
        m_bus.start(u"dbus-daemon"_s, { u"--session"_s, u"--nofork"_s, u"--print-address"_s, u"--address=unix:path="_s + m_homes.busSocket(m_uid) });
        return m_bus.waitForStarted() && m_bus.waitForReadyRead(10000) && QFileInfo::exists(m_homes.busSocket(m_uid));
    }
    void stop()
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(10000);
        }
        QFile::remove(m_homes.busSocket(m_uid));
    }

private:
    const Homes &m_homes;
    uid_t m_uid;
    QProcess m_bus;
};

// The daemon with the desktops' backends, every user's session under the homes.
void configure(Daemon &daemon, const Homes &homes, const RunDir &run)
{
    ::chmod(QFile::encodeName(daemon.dir()).constData(), 0755);
    daemon.unsetEnv(u"PALVEX_HELPER_PROXY_BACKEND"_s); // the desktops', as installed
    daemon.setEnv(u"PALVEX_HELPER_SESSION_BUS"_s, u"unix:path="_s + homes.root() + u"/%u/bus"_s);
    daemon.setEnv(u"XDG_CONFIG_HOME"_s, homes.root() + u"/%u/config"_s);
    daemon.setEnv(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, run.path() + u"/proxy-state"_s);
    daemon.setEnv(u"PALVEX_HELPER_STAGE_DIR"_s, run.path() + u"/stage"_s);
    daemon.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
    // Retries come only from what the daemon watches for, not from the clock.
    daemon.setEnv(u"PALVEX_HELPER_TEST_RETRY_MS"_s, u"600000"_s);
}

std::unique_ptr<Probe> clientOf(const Daemon &daemon, uid_t uid)
{
    auto probe = std::make_unique<Probe>();
    runAs(probe->process(), uid);
    if (!probe->connectTo(daemon.socketPath()).startsWith(u"ready"_s))
        return nullptr;
    return probe;
}

QStringList backedUp(const RunDir &run)
{
    const QJsonObject services = QJsonDocument::fromJson(TestSupport::readFile(run.path() + u"/proxy-state/system-proxy.json"_s))
                                     .object()
                                     .value(u"services"_s)
                                     .toObject();
    return services.keys();
}

} // namespace

class TestDesktopShares : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon runs the desktops' tools as their users (CI runs as root)");
    }

    // A's bus goes (a logout) while the daemon's change is on: A's restore fails and waits, B
    // switches on and off and restores meanwhile, and A's settings come back with A's bus.
    void aBusGoneLeavesTheOtherUserWhole()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty() || QStandardPaths::findExecutable(u"gsettings"_s).isEmpty())
            QSKIP("dbus-daemon or gsettings is not installed");
        if (kGnomeB == 0)
            QSKIP("no www-data account for a second user's session bus");
        Homes homes;
        RunDir run;
        QVERIFY(run.isValid());
        QVERIFY(homes.make(kGnomeA) && homes.make(kGnomeB));
        UserBus busA(homes, kGnomeA);
        UserBus busB(homes, kGnomeB);
        QVERIFY(busA.start() && busB.start());
        for (const uid_t uid : { kGnomeA, kGnomeB }) {
            homes.gsettings(uid, { u"set"_s, u"org.gnome.system.proxy"_s, u"mode"_s, u"'auto'"_s });
            homes.gsettings(uid, { u"set"_s, u"org.gnome.system.proxy"_s, u"autoconfig-url"_s, u"'http://pac.corp/%1.pac'"_s.arg(uid) });
            QCOMPARE(homes.mode(uid), u"'auto'"_s);
        }
        Daemon daemon;
        configure(daemon, homes, run);
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));

        auto a = clientOf(daemon, kGnomeA);
        auto b = clientOf(daemon, kGnomeB);
        QVERIFY(a && b);
        a->command(setRequest(1, true, 7890, u"GNOME"_s));
        QCOMPARE(a->command(u"read"_s), okReply(1));
        b->command(setRequest(2, true, 7990, u"GNOME"_s));
        QCOMPARE(b->command(u"read"_s), okReply(2));
        QCOMPARE(homes.mode(kGnomeA), u"'manual'"_s);
        QCOMPARE(homes.mode(kGnomeB), u"'manual'"_s);

        // A logs out: the bus goes, then the application.
        busA.stop();
        a.reset();
        QVERIFY(daemon.waitForLog(u"uid %1: system proxy restore failed (will retry)"_s.arg(kGnomeA)));

        // B's switch works meanwhile, off and on, and B's own restore too.
        b->command(setRequest(3, false, 7990, u"GNOME"_s));
        QCOMPARE(b->command(u"read"_s), okReply(3));
        QCOMPARE(homes.mode(kGnomeB), u"'auto'"_s);
        QCOMPARE(homes.gsettings(kGnomeB, { u"get"_s, u"org.gnome.system.proxy"_s, u"autoconfig-url"_s }), u"'http://pac.corp/%1.pac'"_s.arg(kGnomeB));
        b->command(setRequest(4, true, 7991, u"GNOME"_s));
        QCOMPARE(b->command(u"read"_s), okReply(4));
        QCOMPARE(homes.gsettings(kGnomeB, { u"get"_s, u"org.gnome.system.proxy.http"_s, u"port"_s }), u"7991"_s);
        b->command(u"send {\"id\":5,\"method\":\"restoreSystemProxy\",\"args\":{}}"_s);
        QCOMPARE(b->command(u"read"_s), okReply(5));
        QCOMPARE(homes.mode(kGnomeB), u"'auto'"_s);
        // A's share is kept for later, and only A's.
        QCOMPARE(backedUp(run), QStringList { u"gnome:%1"_s.arg(kGnomeA) });

        // A is back: restored on the bus's return, with no retry in vain between.
        QVERIFY(busA.start());
        QTRY_COMPARE_WITH_TIMEOUT(homes.mode(kGnomeA), u"'auto'"_s, 20000);
        QCOMPARE(homes.gsettings(kGnomeA, { u"get"_s, u"org.gnome.system.proxy"_s, u"autoconfig-url"_s }), u"'http://pac.corp/%1.pac'"_s.arg(kGnomeA));
        QTRY_VERIFY(!QFileInfo::exists(run.path() + u"/proxy-state/system-proxy.json"_s));
        QCOMPARE(daemon.log().count(u"restore failed"_s), 1);
    }

    // C's kioslaverc is a FIFO, so writing C's settings hangs C's tool. D's switch on and off
    // completes while C's tool still waits (the tool's deadline is made long); then SIGTERM ends
    // the daemon within its limit though C's share is stuck, and C's tool dies with it.
    void aHungSettingsFileHoldsOnlyItsOwner()
    {
        if (!QFileInfo(u"/usr/bin/kwriteconfig5"_s).isExecutable() || !QFileInfo(u"/usr/bin/kreadconfig5"_s).isExecutable())
            QSKIP("kwriteconfig5/kreadconfig5 (libkf5config-bin) is not installed");
        Homes homes;
        RunDir run;
        QVERIFY(run.isValid());
        QVERIFY(homes.make(kKdeC) && homes.make(kKdeD));
        const QString fifo = homes.configHome(kKdeC) + u"/kioslaverc"_s;
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(giveTree(fifo, kKdeC));
        TestSupport::writeFile(homes.configHome(kKdeD) + u"/kioslaverc"_s, kUserFile);
        QVERIFY(giveTree(homes.configHome(kKdeD) + u"/kioslaverc"_s, kKdeD));
        Daemon daemon;
        configure(daemon, homes, run);
        daemon.setEnv(u"PALVEX_HELPER_TEST_TOOL_LIMIT_MS"_s, u"120000"_s);
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));

        auto c = clientOf(daemon, kKdeC);
        auto d = clientOf(daemon, kKdeD);
        QVERIFY(c && d);
        c->command(setRequest(1, true, 7890, u"KDE"_s));
        QList<qint64> stuck;
        QTRY_VERIFY_WITH_TIMEOUT(!(stuck = processesOf(kKdeC, u"kwriteconfig5"_s)).isEmpty(), 30000);

        d->command(setRequest(2, true, 7990, u"KDE"_s));
        QCOMPARE(d->command(u"read"_s), okReply(2));
        QCOMPARE(homes.kdeValue(kKdeD, u"ProxyType"_s), u"1"_s);
        QCOMPARE(homes.kdeValue(kKdeD, u"httpProxy"_s), u"http://127.0.0.1 7990"_s);
        d->command(setRequest(3, false, 7990, u"KDE"_s));
        QCOMPARE(d->command(u"read"_s), okReply(3));
        QCOMPARE(homes.kdeValue(kKdeD, u"ProxyType"_s), u"2"_s);
        QCOMPARE(homes.kdeValue(kKdeD, u"Proxy Config Script"_s), u"http://pac.corp/x.pac"_s);
        // All that while, C's tool was still waiting on the FIFO.
        QCOMPARE(processesOf(kKdeC, u"kwriteconfig5"_s), stuck);

        daemon.kill(SIGTERM);
        QVERIFY(daemon.waitExit(5000));
        QCOMPARE(daemon.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(daemon.process().exitCode(), 0);
        QVERIFY2(daemon.log().contains(u"system proxy restore at exit failed: uid %1: not restored within"_s.arg(kKdeC)), qPrintable(daemon.log()));
        QTRY_VERIFY(processesOf(kKdeC, u"kwriteconfig5"_s).isEmpty());
        // C's share stays in the backup for the next start.
        QCOMPARE(backedUp(run), QStringList { u"kde:%1"_s.arg(kKdeC) });
    }

    // D's restore at the daemon's stop cannot finish (a lock on her settings file holds her
    // tool): the share stays in the backup, her file still at the core's port, and the next
    // daemon's start restores it.
    void anExitRestoreCutShortIsDoneAtTheNextStart()
    {
        if (!QFileInfo(u"/usr/bin/kwriteconfig5"_s).isExecutable() || !QFileInfo(u"/usr/bin/kreadconfig5"_s).isExecutable())
            QSKIP("kwriteconfig5/kreadconfig5 (libkf5config-bin) is not installed");
        Homes homes;
        RunDir run;
        QVERIFY(run.isValid());
        QVERIFY(homes.make(kKdeD));
        const QString file = homes.configHome(kKdeD) + u"/kioslaverc"_s;
        TestSupport::writeFile(file, kUserFile);
        QVERIFY(giveTree(file, kKdeD));
        Daemon daemon;
        configure(daemon, homes, run);
        daemon.setEnv(u"PALVEX_HELPER_TEST_TOOL_LIMIT_MS"_s, u"120000"_s);
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        auto d = clientOf(daemon, kKdeD);
        QVERIFY(d);
        d->command(setRequest(1, true, 7990, u"KDE"_s));
        QCOMPARE(d->command(u"read"_s), okReply(1));
        QCOMPARE(homes.kdeValue(kKdeD, u"httpProxy"_s), u"http://127.0.0.1 7990"_s);
        const QByteArray on = TestSupport::readFile(file);

        // Another program of hers holds the file's lock: every write of the restore waits on it.
        QLockFile lock(file + u".lock"_s);
        QVERIFY(lock.tryLock());
        daemon.kill(SIGTERM);
        QVERIFY(daemon.waitExit(10000));
        QVERIFY2(daemon.log().contains(u"system proxy restore at exit failed: uid %1: not restored within"_s.arg(kKdeD)), qPrintable(daemon.log()));
        QCOMPARE(backedUp(run), QStringList { u"kde:%1"_s.arg(kKdeD) });
        QTRY_VERIFY(processesOf(kKdeD, u"kwriteconfig5"_s).isEmpty());
        lock.unlock();
        // Still at the core's port.
        QCOMPARE(TestSupport::readFile(file), on);
        d.reset();
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        QTRY_COMPARE_WITH_TIMEOUT(homes.kdeValue(kKdeD, u"ProxyType"_s), u"2"_s, 20000);
        QCOMPARE(homes.kdeValue(kKdeD, u"Proxy Config Script"_s), u"http://pac.corp/x.pac"_s);
        QCOMPARE(homes.kdeValue(kKdeD, u"NoProxyFor"_s), u"intra.corp"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(run.path() + u"/proxy-state/system-proxy.json"_s), 20000);
    }

    // The test hook stops C's tools between their uid change and their exec, as C could: C's
    // request is refused at the tool's deadline, the stopped child holds no descriptor of the
    // daemon's (D's connection among them), and D is served meanwhile.
    void aToolStoppedBeforeItsExecHoldsNothing()
    {
        Homes homes;
        RunDir run;
        QVERIFY(run.isValid());
        QVERIFY(homes.make(kKdeC) && homes.make(kKdeD));
        for (const uid_t uid : { kKdeC, kKdeD }) {
            TestSupport::writeFile(homes.configHome(uid) + u"/kioslaverc"_s, kUserFile);
            QVERIFY(giveTree(homes.configHome(uid) + u"/kioslaverc"_s, uid));
        }
        Daemon daemon;
        configure(daemon, homes, run);
        daemon.setEnv(u"PALVEX_HELPER_TEST_STOP_CHILD"_s, u"tool:%1"_s.arg(kKdeC));
        daemon.setEnv(u"PALVEX_HELPER_TEST_TOOL_LIMIT_MS"_s, u"4000"_s);
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        auto c = clientOf(daemon, kKdeC);
        auto d = clientOf(daemon, kKdeD);
        QVERIFY(c && d);

        c->command(setRequest(1, true, 7890, u"KDE"_s));
        qint64 stopped = 0;
        QTRY_VERIFY_WITH_TIMEOUT((stopped = stoppedChildOf(daemon.process().processId(), kKdeC)) > 0, 10000);
        QStringList fds = QDir(u"/proc/%1/fd"_s.arg(stopped)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        std::sort(fds.begin(), fds.end());
        QCOMPARE(fds, (QStringList { u"0"_s, u"1"_s, u"2"_s }));

        d->command(setRequest(2, true, 7990, u"KDE"_s));
        QCOMPARE(d->command(u"read"_s), okReply(2));
        d->command(setRequest(3, false, 7990, u"KDE"_s));
        QCOMPARE(d->command(u"read"_s), okReply(3));
        QCOMPARE(homes.kdeValue(kKdeD, u"ProxyType"_s), u"2"_s);

        const QString refused = c->command(u"read"_s);
        QVERIFY2(refused.contains(u"timed out"_s), qPrintable(refused));
        QTRY_COMPARE(stoppedChildOf(daemon.process().processId(), kKdeC), 0);
        QCOMPARE(homes.kdeValue(kKdeC, u"ProxyType"_s), u"2"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestDesktopShares)
#include "tst_desktopshares.moc"
