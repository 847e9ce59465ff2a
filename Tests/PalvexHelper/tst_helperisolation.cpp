// The real daemon among users who stop what they control: a reader of a profile stopped by its
// user, a launch stopped between its uid change and the exec, a profile on the user's own FUSE
// mount whose read never answers. Another user's requests are answered meanwhile, the stuck one
// is refused after its deadline with what did not answer, and SIGTERM ends the daemon all the same.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/PinnedClientCheck.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QScopeGuard>
#include <QThread>

#include <csignal>
#include <functional>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

// The deadline of a user's child in these tests: short, yet far above what finding the child takes.
constexpr int kUserWaitMs = 5000;

bool waitFor(const std::function<bool()> &condition, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A child of `parent` running as `uid`, or 0.
qint64 childAs(qint64 parent, uid_t uid)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QMap<QString, QString> status = procStatus(pid);
        if (status.value(QStringLiteral("PPid")).toLongLong() == parent && status.value(QStringLiteral("Uid")).section(u'\t', 0, 0).toUInt() == uid)
            return pid;
    }
    return 0;
}

// The next line a process writes (a round of helper_probe's starts), or empty after a minute.
QString nextLine(QProcess &process)
{
    QDeadlineTimer deadline(60000);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    return QString::fromUtf8(process.readLine()).trimmed();
}

QString stateOf(qint64 pid)
{
    return procStatus(pid).value(QStringLiteral("State")).left(1);
}

// The user's own FUSE mount (as `fusermount3` makes one) holding one profile whose reads hang;
// or, `serving` a program, an executable copy of it whose opens hang once hangOpens() was called.
class HangingMount {
public:
    explicit HangingMount(const QString &dir, uid_t uid = kTestUid, const QString &serving = {})
        : m_dir(dir)
        , m_name(serving.isEmpty() ? QStringLiteral("Hang.conf") : QStringLiteral("client"))
    {
        QDir().mkpath(dir);
        ::chown(QFile::encodeName(dir).constData(), uid, uid);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments { dir, QString::number(uid), m_name };
        if (!serving.isEmpty())
            arguments << QStringLiteral("--serve") << serving;
        m_server.start(QStringLiteral(PALVEX_FUSE_HANG), arguments);
        if (m_server.waitForStarted(10000) && m_server.waitForReadyRead(10000))
            m_ok = m_server.readLine().trimmed() == "ready";
    }
    QString executable() const { return m_dir + QStringLiteral("/client"); }
    bool hangOpens()
    {
        m_server.write("hang\n");
        return m_server.waitForReadyRead(10000) && m_server.readLine().trimmed() == "hanging";
    }
    ~HangingMount()
    {
        m_server.closeWriteChannel(); // it unmounts and ends
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
        QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), m_dir });
    }
    bool ok() const { return m_ok; }
    QString profile() const { return m_dir + QStringLiteral("/Hang.conf"); }

private:
    QString m_dir;
    QString m_name;
    QProcess m_server;
    bool m_ok = false;
};

// An overlay at <home>/overlay whose lower layer is <home>/mnt (a HangingMount's); its path, or
// empty when it can't be made. The caller unmounts it before the FUSE server goes.
QByteArray mountOverlay(const QString &home)
{
    for (const char *dir : { "/upper", "/work", "/overlay" })
        QDir().mkpath(home + QString::fromLatin1(dir));
    const QByteArray options = "lowerdir=" + QFile::encodeName(home + QStringLiteral("/mnt")) + ",upperdir=" + QFile::encodeName(home + QStringLiteral("/upper"))
                               + ",workdir=" + QFile::encodeName(home + QStringLiteral("/work"));
    const QByteArray target = QFile::encodeName(home + QStringLiteral("/overlay"));
    return ::mount("overlay", target.constData(), "overlay", 0, options.constData()) == 0 ? target : QByteArray();
}

class Rig {
public:
    explicit Rig(const QString &stopChild)
    {
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), run.path() + QStringLiteral("/stage"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_LOG"), run.path() + QStringLiteral("/log/core.log"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), run.path() + QStringLiteral("/proxy-state"));
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_USER_WAIT_MS"), QString::number(kUserWaitMs));
        // Cores wait in their start: they need not listen to be started and stopped.
        daemon.setEnv(QStringLiteral("PALVEX_TEST_START_DELAY_MS"), QStringLiteral("60000"));
        if (!stopChild.isEmpty())
            daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_STOP_CHILD"), stopChild + QStringLiteral(":%1").arg(kTestUid));
        ::chmod(QFile::encodeName(daemon.dir()).constData(), 0755);
        TestSupport::writeFile(daemon.dir() + QStringLiteral("/proxy.json"), R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{}}]})");
        QDir().mkpath(home.filePath(QStringLiteral("tok")));
        QDir().mkpath(home.filePath(QStringLiteral("state")));
        ok = run.isValid() && giveTree(home.path(), kTestUid);
    }

    QString profile(uid_t uid, const QString &name)
    {
        const QString path = (uid == 0 ? rootHome.path() : home.path()) + u'/' + name;
        TestSupport::writeFile(path, "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\n[Rule]\nFINAL,DIRECT\n");
        if (uid != 0)
            giveTree(path, uid);
        return path;
    }

    std::unique_ptr<Probe> client(uid_t uid)
    {
        auto probe = std::make_unique<Probe>();
        if (uid != 0)
            runAs(probe->process(), uid);
        if (!probe->connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")))
            return nullptr;
        return probe;
    }

    static QJsonObject reply(const QString &line) { return QJsonDocument::fromJson(line.toUtf8()).object().value(u"reply").toObject(); }

    static QJsonObject ask(Probe &probe, const QString &method, const QString &args = QStringLiteral("{}"))
    {
        static int id = 100;
        probe.command(QStringLiteral("send {\"id\":%1,\"method\":\"%2\",\"args\":%3}").arg(++id).arg(method, args));
        return reply(probe.command(QStringLiteral("read")));
    }

    // Sends the user's start without waiting for its reply.
    bool sendStart(Probe &probe, const QString &config)
    {
        const QString args = QStringLiteral("{\"config\":\"%1\",\"appPID\":%2,\"tokenDir\":\"%3\",\"stateHome\":\"%4\"}")
                                 .arg(config)
                                 .arg(probe.pid())
                                 .arg(home.filePath(QStringLiteral("tok")), home.filePath(QStringLiteral("state")));
        return probe.command(QStringLiteral("send {\"id\":1,\"method\":\"start\",\"args\":%1}").arg(args)) == u"sent";
    }

    RunDir run;
    Daemon daemon;
    QTemporaryDir home;
    QTemporaryDir rootHome;
    bool ok = false;
};

} // namespace

class TestHelperIsolation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon runs children as other users as root (CI runs as root)");
    }

    void stuckChild_data()
    {
        QTest::addColumn<QString>("stuck"); // reader, launch, fuse
        QTest::addColumn<QString>("refusal"); // "@" stands for the profile's path
        QTest::newRow("reader stopped by its user")
            << "reader" << QStringLiteral("refused profile: reading @ as uid %1 did not answer within %2 ms").arg(kTestUid).arg(kUserWaitMs);
        QTest::newRow("launch stopped before its exec")
            << "launch" << QStringLiteral("couldn't launch the core: its launch as uid %1 did not answer within %2 ms").arg(kTestUid).arg(kUserWaitMs);
        QTest::newRow("profile on a FUSE mount that never answers")
            << "fuse" << QStringLiteral("refused profile: reading @ as uid %1 did not answer within %2 ms").arg(kTestUid).arg(kUserWaitMs);
    }

    // While one user's child hangs, another user's status, start and stop are answered; the stuck
    // start is refused after its deadline, its child gone.
    void stuckChild()
    {
        QFETCH(QString, stuck);
        QFETCH(QString, refusal);
        if (stuck == u"fuse" && !QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
        Rig rig(stuck == u"fuse" ? QString() : stuck);
        QVERIFY(rig.ok);
        std::unique_ptr<HangingMount> mount;
        QString config = rig.profile(kTestUid, QStringLiteral("Work.conf"));
        if (stuck == u"fuse") {
            mount = std::make_unique<HangingMount>(rig.home.filePath(QStringLiteral("mnt")));
            QVERIFY(mount->ok());
            config = mount->profile();
        }
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        auto other = rig.client(kOtherUid);
        auto root = rig.client(0);
        QVERIFY(user && other && root);

        QVERIFY(rig.sendStart(*user, config));
        qint64 child = 0;
        QVERIFY(waitFor([&] {
            child = childAs(rig.daemon.process().processId(), kTestUid);
            return child > 0 && (stuck == u"fuse" || stateOf(child) == u"T");
        }));

        // The others go on meanwhile, while the child still hangs.
        const QJsonObject status = Rig::ask(*other, QStringLiteral("status"));
        QCOMPARE(status.value(u"pid").toInteger(-1), 0);
        QVERIFY(!procStatus(child).isEmpty());
        if (stuck != u"fuse")
            QCOMPARE(stateOf(child), QStringLiteral("T"));
        const QJsonObject started = Rig::ask(*root, QStringLiteral("start"),
                                             QStringLiteral("{\"config\":\"%1\",\"appPID\":%2}").arg(rig.profile(0, QStringLiteral("Root.conf"))).arg(root->pid()));
        QVERIFY2(started.value(u"error").isNull(), qPrintable(started.value(u"error").toString() + rig.daemon.log()));
        const qint64 rootCore = started.value(u"pid").toInteger();
        QVERIFY(rootCore > 0);
        QCOMPARE(Rig::ask(*root, QStringLiteral("status")).value(u"pid").toInteger(), rootCore);
        QVERIFY(Rig::ask(*root, QStringLiteral("stop")).value(u"error").isNull());

        const QJsonObject refused = Rig::reply(user->command(QStringLiteral("read")));
        QCOMPARE(refused.value(u"error").toString(), QString(refusal).replace(u'@', config));
        QCOMPARE(refused.value(u"pid").toInteger(-1), 0);
        if (stuck != u"fuse") // killed and reaped (a FUSE reader stays in the kernel until its server answers)
            QVERIFY(waitFor([&] { return procStatus(child).isEmpty(); }));
        QCOMPARE(Rig::ask(*user, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        QVERIFY(!rig.daemon.log().contains(QStringLiteral("as uid %1 for app").arg(kTestUid)));
    }

    // A person's uids without accounts (a user's subordinate uids, in a namespace that user made)
    // send refused starts in rounds: they are refused without a worker, so another person's first
    // start runs meanwhile (it was "busy" once 128 such uids held a worker each) and root's status
    // is answered.
    void onePersonsUidsLeaveOthersTheirWorkers()
    {
        Rig rig({});
        QVERIFY(rig.ok);
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        constexpr uid_t kOwner = 70000;
        constexpr uid_t kFirst = 300000;
        constexpr int kUids = 130;
        constexpr int kRounds = 4;
        Probe flooder; // root, whose children become the person's uids
        QVERIFY(flooder.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        flooder.process().write(
            QStringLiteral("starts %1 %2 %3 %4 %5\n").arg(kOwner).arg(kFirst).arg(kUids).arg(kRounds).arg(rig.home.filePath(QStringLiteral("Work.conf"))).toUtf8());
        const QString firstRound = nextLine(flooder.process());

        // While the next rounds go on: another person's first start, and root's status.
        auto other = std::make_unique<Probe>();
        runAs(other->process(), kTestUid, kTestUid);
        QVERIFY(other->connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        QVERIFY(rig.sendStart(*other, rig.profile(kTestUid, QStringLiteral("Other.conf"))));
        const QJsonObject started = Rig::reply(other->command(QStringLiteral("read")));
        QVERIFY2(started.value(u"error").isNull(), qPrintable(started.value(u"error").toString()));
        QVERIFY(started.value(u"pid").toInteger() > 0);
        auto root = rig.client(0);
        QVERIFY(root);
        QCOMPARE(Rig::ask(*root, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        // None of the person's uids holds a thread of the daemon's.
        const qint64 daemonPid = rig.daemon.process().processId();
        for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(daemonPid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY(!TestSupport::readFile(QStringLiteral("/proc/%1/task/%2/comm").arg(daemonPid).arg(task)).startsWith("core-3"));

        // Every uid of the person was refused on its own (no account), none as "busy".
        QCOMPARE(firstRound, QStringLiteral("round 1 %1 0 0").arg(kUids));
        for (int round = 2; round <= kRounds; ++round)
            QCOMPARE(nextLine(flooder.process()), QStringLiteral("round %1 %2 0 0").arg(round).arg(kUids));
        QVERIFY(Rig::ask(*other, QStringLiteral("stop")).value(u"error").isNull());
        QVERIFY(!rig.daemon.log().contains(QStringLiteral("refused a start")));
    }

    // Uids with accounts in one user's namespace share that person's workers: the ninth is refused
    // as busy (and logged with its person), while another person's start runs.
    void aPersonsWorkersAreCapped()
    {
        TestAccounts etc;
        QVERIFY(etc.isValid());
        Rig rig({});
        QVERIFY(rig.ok);
        QVERIFY2(rig.daemon.start(etc.wrapper()), qPrintable(rig.daemon.log()));
        // Uids 1…10 are the system's own accounts (daemon, bin, …), each refused its profile.
        for (uid_t uid = 1; uid <= 10; ++uid)
            QVERIFY2(::getpwuid(uid), "the system accounts 1…10 are needed");
        const uid_t kOwner = TestAccounts::uidOf(0);
        Probe flooder;
        QVERIFY(flooder.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        flooder.process().write(QStringLiteral("starts %1 1 10 1 /nonexistent/Work.conf\n").arg(kOwner).toUtf8());
        // Eight refused profiles, two busy: the workers of the first eight wait for their next request.
        QCOMPARE(nextLine(flooder.process()), QStringLiteral("round 1 0 2 8"));
        QVERIFY2(rig.daemon.log().contains(QStringLiteral("(person %1): 8 workers busy, 8 of them its person's").arg(TestAccounts::personOf(0))),
                 qPrintable(rig.daemon.log()));

        auto other = std::make_unique<Probe>();
        runAs(other->process(), kTestUid, kTestUid);
        QVERIFY(other->connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        QVERIFY(rig.sendStart(*other, rig.profile(kTestUid, QStringLiteral("Other.conf"))));
        const QJsonObject started = Rig::reply(other->command(QStringLiteral("read")));
        QVERIFY2(started.value(u"error").isNull(), qPrintable(started.value(u"error").toString()));
        QVERIFY(Rig::ask(*other, QStringLiteral("stop")).value(u"error").isNull());
    }

    void claimedLoginUids_data()
    {
        QTest::addColumn<QString>("claim");
        QTest::newRow("another user's, 8 connections") << QStringLiteral("another user");
        QTest::newRow("root's, 8 connections") << QStringLiteral("root");
        QTest::newRow("130 processes of one uid, each its own") << QStringLiteral("130 logins");
        QTest::newRow("a user's subordinate uids, each its own uid") << QStringLiteral("namespace");
    }

    // Processes without a login uid write one of their choosing after their uid change, as any
    // such process may: the login uid they claim names no person. They hold their own person's
    // eight places and no more, and root and another user are answered all the while.
    void claimedLoginUids()
    {
        QFETCH(QString, claim);
        if (const std::optional<QString> why = loginUidClaimUnavailable())
            QSKIP(qPrintable(*why));
        Rig rig({});
        QVERIFY(rig.ok);
        // The held connections send nothing: they must outlast the test.
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_CONNECTION_MS"), QStringLiteral("600000"));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        constexpr uid_t kOwner = 70002;
        constexpr uid_t kBase = 400000;
        const bool inNamespace = claim == u"namespace";
        // The n-th attacking process, connected and claiming its login uid.
        auto attacker = [&](int n) -> std::unique_ptr<Probe> {
            std::unique_ptr<Probe> probe;
            uid_t claimed = 0;
            if (inNamespace) {
                probe = std::make_unique<Probe>(QStringLiteral(PALVEX_USERNS_EXEC),
                                                QStringList { QString::number(kOwner), QString::number(n + 1), QString::number(kBase),
                                                              QStringLiteral("--claim"), QStringLiteral("--"), probePath() });
                claimed = kBase + uid_t(n) + 1; // its namespace uid, seen from here: its own uid
            } else {
                probe = std::make_unique<Probe>();
                claimed = claim == u"another user" ? kTestUid : claim == u"root" ? 0 : uid_t(100000 + n);
                runClaimingLogin(probe->process(), kOtherUid, claimed);
            }
            if (!probe->connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")))
                return nullptr;
            if (TestSupport::readFile(QStringLiteral("/proc/%1/loginuid").arg(probe->pid())).trimmed() != QByteArray::number(claimed))
                return nullptr;
            return probe;
        };
        std::vector<std::unique_ptr<Probe>> holders;
        const int processes = claim == u"130 logins" ? 130 : inNamespace ? 16 : 1;
        for (int n = 0; n < processes; ++n) {
            auto probe = attacker(n);
            QVERIFY2(probe, qPrintable(QStringLiteral("attacker %1").arg(n)));
            if (n == 0 && !inNamespace) {
                // Its uid's account known first: a refusal made while every connection of the
                // uid still waits for its check names the person "not known yet".
                probe->command(helloRequest());
                QVERIFY(probe->command(QStringLiteral("read")).contains(QStringLiteral("\"version\"")));
            }
            // Eight with its first.
            QCOMPARE(probe->command(QStringLiteral("hold 7")), QStringLiteral("held 7"));
            holders.push_back(std::move(probe));
        }

        // Accepted in order, after theirs: another claim of the same kind finds the person full.
        // Uids without accounts, the namespace's owner too: the one person without an account.
        // While theirs still wait for their check (a loaded machine), it finds its uid's waiting
        // places full instead: then another comes, until theirs are checked.
        const QString whose = inNamespace ? QStringLiteral(", the owner of its user namespace") : QString();
        const QString full = QStringLiteral("person without an account%1): ").arg(whose);
        const QDeadlineTimer patience(60000);
        for (int n = processes; !rig.daemon.waitForLog(full, 1000); ++n) {
            QVERIFY2(!patience.hasExpired(), qPrintable(rig.daemon.log()));
            auto next = attacker(n);
            QVERIFY(next);
            next->command(helloRequest());
            QCOMPARE(next->command(QStringLiteral("read")), QStringLiteral("closed"));
        }

        auto root = rig.client(0);
        QVERIFY(root);
        QCOMPARE(Rig::ask(*root, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        QVERIFY(rig.sendStart(*user, rig.profile(kTestUid, QStringLiteral("Work.conf"))));
        const QJsonObject started = Rig::reply(user->command(QStringLiteral("read")));
        QVERIFY2(started.value(u"pid").toInteger() > 0, qPrintable(started.value(u"error").toString() + rig.daemon.log()));
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());
    }

    void distinctUidsStayWithinTheDescriptorLimit_data()
    {
        QTest::addColumn<bool>("accounts");
        QTest::newRow("130 accounts") << true;
        QTest::newRow("130 uids without accounts") << false;
    }

    // 130 accounts each holding all it can: the daemon, its soft limit of 1,024 raised to the
    // hard one, stops at the total its limit allows for non-root persons and answers root. 130
    // uids without accounts are one person, holding eight places in all. What the daemon starts
    // for a user gets back the soft limit of 1,024 (seen in a launch stopped before its exec: the
    // core raises its own limit once it runs).
    void distinctUidsStayWithinTheDescriptorLimit()
    {
        QFETCH(bool, accounts);
        if (::access("/usr/bin/prlimit", X_OK) != 0)
            QSKIP("prlimit is not installed");
        TestAccounts etc;
        QVERIFY(etc.isValid());
        Rig rig(QStringLiteral("launch"));
        QVERIFY(rig.ok);
        // The held connections send nothing: they must outlast the test.
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_CONNECTION_MS"), QStringLiteral("600000"));
        QVERIFY2(rig.daemon.start(etc.wrapper({ QStringLiteral("/usr/bin/prlimit"), QStringLiteral("--nofile=1024:2048") })), qPrintable(rig.daemon.log()));
        const qint64 pid = rig.daemon.process().processId();
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral("descriptor limit 2048: 480 connections and 60 workers shared by the users other than root")),
                 qPrintable(rig.daemon.log()));
        const auto openFiles = [](qint64 process) {
            for (const QByteArray &line : TestSupport::readFile(QStringLiteral("/proc/%1/limits").arg(process)).split('\n'))
                if (line.startsWith("Max open files"))
                    return line.mid(26).simplified().split(' ').mid(0, 2).join(' ');
            return QByteArray();
        };
        QCOMPARE(openFiles(pid), QByteArray("2048 2048"));
        // The launch stays stopped before its exec: its death signal (SIGTERM) would wait for a
        // SIGCONT, so the test ends it itself rather than leave it behind the daemon.
        qint64 launch = 0;
        const auto endLaunch = qScopeGuard([&] {
            if (launch > 0)
                ::kill(pid_t(launch), SIGKILL);
        });
        {
            auto user = rig.client(kTestUid);
            QVERIFY(user);
            QVERIFY(rig.sendStart(*user, rig.profile(kTestUid, QStringLiteral("Work.conf"))));
            QVERIFY(waitFor([&] {
                launch = childAs(pid, kTestUid);
                return launch > 0 && stateOf(launch) == u"T";
            }));
            QCOMPARE(openFiles(launch), QByteArray("1024 2048"));
        }

        constexpr uid_t kFirst = 200000;
        constexpr int kUids = 130;
        const auto uidOf = [&](int n) { return accounts ? TestAccounts::uidOf(n) : kFirst + uid_t(n); };
        std::vector<std::unique_ptr<Probe>> holders;
        for (int n = 0; n < kUids; ++n) {
            auto probe = std::make_unique<Probe>();
            runAs(probe->process(), uidOf(n));
            QVERIFY(probe->connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
            QCOMPARE(probe->command(QStringLiteral("hold 7")), QStringLiteral("held 7"));
            holders.push_back(std::move(probe));
        }
        auto late = std::make_unique<Probe>();
        runAs(late->process(), uidOf(kUids));
        QVERIFY(late->connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        late->command(helloRequest());
        QCOMPARE(late->command(QStringLiteral("read")), QStringLiteral("closed"));
        // Logged once a minute per person (an account's first connection counts as without an
        // account until its look-up is done).
        const QString refusal = accounts ? QStringLiteral("): 480 of the 480 places non-root persons share are taken")
                                         : QStringLiteral(", person without an account): all 8 places of its person are taken");
        QVERIFY2(rig.daemon.waitForLog(refusal), qPrintable(rig.daemon.log()));
        // Without accounts, the first uid's eight and no other's.
        for (int n = 0; n < 2; ++n) {
            holders.at(size_t(n))->command(helloRequest(n + 1));
            const QString answer = holders.at(size_t(n))->command(QStringLiteral("read"));
            QVERIFY2(accounts || n == 0 ? answer.contains(QStringLiteral("\"version\"")) : answer == u"closed", qPrintable(answer));
        }
        const int descriptors = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
        QVERIFY2(descriptors < (accounts ? 2048 : 200), qPrintable(QString::number(descriptors)));

        // Root's own places and worker; another account's.
        auto root = rig.client(0);
        QVERIFY(root);
        QCOMPARE(Rig::ask(*root, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        const QJsonObject started = Rig::ask(*root, QStringLiteral("start"),
                                             QStringLiteral("{\"config\":\"%1\",\"appPID\":%2}").arg(rig.profile(0, QStringLiteral("Root.conf"))).arg(root->pid()));
        QVERIFY2(started.value(u"pid").toInteger() > 0, qPrintable(started.value(u"error").toString() + rig.daemon.log()));
        QVERIFY(Rig::ask(*root, QStringLiteral("stop")).value(u"error").isNull());
        if (!accounts) {
            auto other = rig.client(TestAccounts::uidOf(0));
            QVERIFY(other);
            QCOMPARE(Rig::ask(*other, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        }
    }

    void subordinateUidsAreTheirOwner_data()
    {
        QTest::addColumn<uid_t>("first"); // the children's uids from here on
        QTest::addColumn<bool>("renamed"); // the file replaced while the daemon runs, first
        QTest::addColumn<QString>("person"); // as the log names it
        QTest::newRow("a range naming its owner by name") << uid_t(1000000) << false << TestAccounts::personOf(0);
        QTest::newRow("a range naming its owner by uid") << uid_t(1100000) << false << TestAccounts::personOf(1);
        QTest::newRow("the file replaced by rename") << uid_t(1000000) << true << TestAccounts::personOf(2);
        QTest::newRow("inside two accounts' ranges") << uid_t(1050000) << false << QStringLiteral("without an account");
        QTest::newRow("inside root's range") << uid_t(1300000) << false << QStringLiteral("without an account");
        QTest::newRow("no account, no range") << uid_t(1500000) << false << QStringLiteral("without an account");
    }

    // A user may make a process of any of her subordinate uids in the initial namespace (a setuid
    // file chowned from inside her own namespace): root stands in for her, starting children as
    // 61 of those uids, enough to fill the total of a daemon with a soft limit of 1,024 if each
    // were a person. Each holds all it can: they hold one person's eight places in all, and
    // root, another account and nobody are answered.
    void subordinateUidsAreTheirOwner()
    {
        QFETCH(uid_t, first);
        QFETCH(bool, renamed);
        QFETCH(QString, person);
        if (::access("/usr/bin/prlimit", X_OK) != 0)
            QSKIP("prlimit is not installed");
        const QByteArray ranges = "# owner:first:count\n"
                                  "pvx0:1000000:65536\n"
                                  "71001:1100000:65536\n"
                                  "pvx3:1050000:1000\n"
                                  "root:1300000:65536\n"
                                  "nosuchuser:1500000:65536\n"
                                  "pvx4:1600000:65536\n";
        TestAccounts etc(ranges);
        QVERIFY(etc.isValid());
        Rig rig({});
        QVERIFY(rig.ok);
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_CONNECTION_MS"), QStringLiteral("600000"));
        QVERIFY2(rig.daemon.start(etc.wrapper({ QStringLiteral("/usr/bin/prlimit"), QStringLiteral("--nofile=1024:2048") })), qPrintable(rig.daemon.log()));
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("descriptor limit 2048: 480 connections")));
        std::vector<std::unique_ptr<Probe>> holders;
        const auto hold = [&](uid_t uid, int more) {
            auto probe = std::make_unique<Probe>();
            runAs(probe->process(), uid);
            if (!probe->connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")))
                return false;
            const bool held = probe->command(QStringLiteral("hold %1").arg(more)) == QStringLiteral("held %1").arg(more);
            holders.push_back(std::move(probe));
            return held;
        };
        if (renamed) {
            // The range read at start is pvx4's: its ninth place is refused as pvx4's (its places
            // taken, or on a loaded machine its uid's places waiting for their check).
            QVERIFY(hold(1600000, 8));
            QVERIFY2(rig.daemon.waitForLog(QStringLiteral("(pid %1, person %2): ")
                                               .arg(holders.back()->pid())
                                               .arg(TestAccounts::personOf(4))),
                     qPrintable(rig.daemon.log()));
            QVERIFY(TestAccounts::replaceSubuid(rig.daemon.process().processId(), "pvx2:1000000:65536\n"));
            // Read again by the next identification: this one's.
            Probe reader;
            runAs(reader.process(), first + 65535);
            QVERIFY(reader.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
            reader.command(helloRequest());
            QVERIFY(reader.command(QStringLiteral("read")).contains(QStringLiteral("\"version\"")));
            reader.command(QStringLiteral("close"));
        }
        const size_t before = holders.size();
        constexpr int kChildren = 61;
        for (int n = 0; n < kChildren; ++n)
            QVERIFY2(hold(first + uid_t(n), 7), qPrintable(QString::number(n)));
        // The first child's eight are answered, and no other child's.
        int answered = 0;
        for (size_t n = before; n < holders.size(); ++n) {
            holders[n]->command(helloRequest(int(n)));
            answered += holders[n]->command(QStringLiteral("read")).contains(QStringLiteral("\"version\"")) ? 1 : 0;
        }
        QCOMPARE(answered, 1);
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral(", person %1): all 8 places of its person are taken").arg(person)), qPrintable(rig.daemon.log()));

        auto root = rig.client(0);
        QVERIFY(root);
        QCOMPARE(Rig::ask(*root, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        auto other = rig.client(TestAccounts::uidOf(5));
        QVERIFY(other);
        QCOMPARE(Rig::ask(*other, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        QVERIFY(rig.sendStart(*user, rig.profile(kTestUid, QStringLiteral("Work.conf"))));
        const QJsonObject started = Rig::reply(user->command(QStringLiteral("read")));
        QVERIFY2(started.value(u"pid").toInteger() > 0, qPrintable(started.value(u"error").toString() + rig.daemon.log()));
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());
    }

    void othersAreAnsweredMeanwhile_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::newRow("8 processes connecting and closing in a loop") << QStringLiteral("loop");
        // Bursts of 512 connections, many times the short queue the daemon once listened with,
        // from the user every local service may run as.
        QTest::newRow("uid 65534: 8 processes opening 64 connections at a time") << QStringLiteral("burst");
        QTest::newRow("a client whose executable never opens, path check") << QStringLiteral("fuse");
        QTest::newRow("a client whose executable never opens, pinned digest") << QStringLiteral("fuse pinned");
        // The overlay is no FUSE file system, yet its opens are the FUSE mount's below it.
        QTest::newRow("a client on an overlay over that mount, pinned digest") << QStringLiteral("fuse overlay pinned");
    }

    // What one account's processes do to the socket holds nobody else: root's and another
    // account's status are each answered within 3 s while it goes on.
    void othersAreAnsweredMeanwhile()
    {
        QFETCH(QString, attack);
        const bool loops = attack == u"loop" || attack == u"burst";
        if (loops && QThread::idealThreadCount() < 4)
            QSKIP("the loop needs 4 CPUs: with fewer, its 8 processes starve the test's own clients");
        const bool fuse = attack.startsWith(u"fuse");
        if (fuse && !QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
        TestAccounts etc;
        QVERIFY(etc.isValid());
        Rig rig({});
        QVERIFY(rig.ok);
        // A copy of the client: its digest is the client's.
        const bool overlay = attack == u"fuse overlay pinned";
        if (attack == u"fuse pinned" || overlay)
            rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"), *PalvexHelperInfo::fileDigest(probePath()));
        QVERIFY2(rig.daemon.start(etc.wrapper()), qPrintable(rig.daemon.log()));
        const uid_t attacker = attack == u"burst" ? kTestUid : TestAccounts::uidOf(0);
        QProcess loop;
        std::unique_ptr<HangingMount> mount;
        QByteArray overlayMount;
        // Before the FUSE server goes: the overlay is the last user of its mount.
        const auto unmountOverlay = qScopeGuard([&overlayMount] {
            if (!overlayMount.isEmpty())
                ::umount2(overlayMount.constData(), MNT_DETACH);
        });
        std::unique_ptr<Probe> stuck;
        if (loops) {
            runAs(loop, attacker);
            loop.start(QStringLiteral(PALVEX_CONNECT_LOOP),
                       { rig.daemon.socketPath(), QStringLiteral("8"), QStringLiteral("10"), attack == u"burst" ? QStringLiteral("64") : QStringLiteral("1") });
            QVERIFY(loop.waitForReadyRead(10000));
            QCOMPARE(loop.readLine().trimmed(), QByteArray("running"));
            QThread::msleep(500); // the loop well under way
        } else {
            ::chmod(QFile::encodeName(rig.home.path()).constData(), 0755);
            mount = std::make_unique<HangingMount>(rig.home.filePath(QStringLiteral("mnt")), attacker, probePath());
            QVERIFY(mount->ok());
            QString executable = mount->executable();
            if (overlay) {
                overlayMount = mountOverlay(rig.home.path());
                if (overlayMount.isEmpty())
                    QSKIP("no overlay file system over FUSE here");
                executable = rig.home.filePath(QStringLiteral("overlay/client"));
            }
            // Running (its executable read) before the opens hang; connecting after.
            stuck = std::make_unique<Probe>(executable, QStringList { QStringLiteral("--wait") });
            runAs(stuck->process(), attacker);
            QCOMPARE(stuck->connectTo(rig.daemon.socketPath()), QStringLiteral("waiting"));
            QVERIFY(mount->hangOpens());
            QVERIFY(stuck->command(QStringLiteral("go")).startsWith(QStringLiteral("ready")));
        }
        for (int round = 0; round < 3; ++round) {
            for (const uid_t uid : { uid_t(0), TestAccounts::uidOf(5) }) {
                Probe probe;
                if (uid != 0)
                    runAs(probe.process(), uid);
                QElapsedTimer answeredIn;
                answeredIn.start();
                QVERIFY(probe.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
                probe.command(QStringLiteral("send {\"id\":1,\"method\":\"status\",\"args\":{}}"));
                const QString answer = probe.command(QStringLiteral("read"), 3000);
                QVERIFY2(Rig::reply(answer).value(u"pid").toInteger(-1) == 0 && answeredIn.elapsed() < 3000,
                         qPrintable(QStringLiteral("uid %1, round %2, %3 ms: %4").arg(uid).arg(round).arg(answeredIn.elapsed()).arg(answer) + rig.daemon.log()));
            }
        }
        if (loops) {
            QCOMPARE(loop.state(), QProcess::Running); // answered while it still ran
            QVERIFY(loop.waitForFinished(20000));
            QVERIFY(loop.readAll().startsWith("connects "));
        } else {
            // Refused without an open of its executable: a thread of the daemon's waiting on
            // the user's server would keep even SIGKILL from ending it.
            stuck->command(helloRequest());
            QCOMPARE(stuck->command(QStringLiteral("read")), QStringLiteral("closed"));
            const QString why = attack == u"fuse"  ? QStringLiteral("), expected ")
                                : overlay          ? QStringLiteral("): its executable was not read within 5000 ms")
                                                   : QStringLiteral("): not read on a FUSE file system");
            const QString path = overlay ? rig.home.filePath(QStringLiteral("overlay/client")) : mount->executable();
            QVERIFY2(rig.daemon.waitForLog(QStringLiteral("rejected pid %1 (%2%3").arg(stuck->pid()).arg(path, why), 20000), qPrintable(rig.daemon.log()));
            // The read given up holds nothing of the daemon's: the same user's next client is
            // identified and served.
            Probe next;
            runAs(next.process(), attacker);
            QVERIFY(next.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
            next.command(helloRequest(7));
            QVERIFY2(next.command(QStringLiteral("read"), 15000).startsWith(QStringLiteral("{\"id\":7,")), qPrintable(rig.daemon.log()));
        }
        // SIGTERM still ends the daemon.
        rig.daemon.kill(SIGTERM);
        QVERIFY2(rig.daemon.waitExit(5000), qPrintable(rig.daemon.log()));
    }

    // Each read of an executable that never ends leaves a child of root's in the kernel: a
    // person has at most kStuckPerPerson of them, then its peers are refused unread.
    void stuckReadsOfAPersonAreBounded()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
        TestAccounts etc;
        QVERIFY(etc.isValid());
        Rig rig({});
        QVERIFY(rig.ok);
        const uid_t attacker = TestAccounts::uidOf(0);
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"), *PalvexHelperInfo::fileDigest(probePath()));
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_IDENTIFY_MS"), QStringLiteral("1000"));
        // Every refusal is logged, not only a person's first in a minute.
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_LOG_WINDOW_MS"), QStringLiteral("1"));
        QVERIFY2(rig.daemon.start(etc.wrapper()), qPrintable(rig.daemon.log()));
        ::chmod(QFile::encodeName(rig.home.path()).constData(), 0755);
        HangingMount mount(rig.home.filePath(QStringLiteral("mnt")), attacker, probePath());
        QVERIFY(mount.ok());
        const QByteArray overlay = mountOverlay(rig.home.path());
        if (overlay.isEmpty())
            QSKIP("no overlay file system over FUSE here");
        const auto unmount = qScopeGuard([&overlay] { ::umount2(overlay.constData(), MNT_DETACH); });
        const int stuckLimit = int(PinnedClientCheck::kStuckPerPerson);
        std::vector<std::unique_ptr<Probe>> clients;
        for (int i = 0; i <= stuckLimit; ++i) {
            clients.push_back(std::make_unique<Probe>(rig.home.filePath(QStringLiteral("overlay/client")), QStringList { QStringLiteral("--wait") }));
            runAs(clients.back()->process(), attacker);
            QCOMPARE(clients.back()->connectTo(rig.daemon.socketPath()), QStringLiteral("waiting"));
        }
        QVERIFY(mount.hangOpens());
        const QString notRead = QStringLiteral("its executable was not read within 1000 ms");
        for (int i = 0; i <= stuckLimit; ++i) {
            Probe &client = *clients[size_t(i)];
            QVERIFY(client.command(QStringLiteral("go")).startsWith(QStringLiteral("ready")));
            client.command(helloRequest());
            QCOMPARE(client.command(QStringLiteral("read")), QStringLiteral("closed"));
            const QString why = i < stuckLimit ? notRead : QStringLiteral("not read: %1 reads of its person's never ended").arg(stuckLimit);
            QVERIFY2(rig.daemon.waitForLog(QStringLiteral("rejected pid %1 (%2): %3").arg(client.pid()).arg(rig.home.filePath(QStringLiteral("overlay/client")), why)),
                     qPrintable(rig.daemon.log()));
        }
        QCOMPARE(rig.daemon.log().count(notRead), stuckLimit);
        // Another person's reads are its own.
        Probe other;
        runAs(other.process(), TestAccounts::uidOf(5));
        QVERIFY(other.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        other.command(helloRequest(7));
        QVERIFY2(other.command(QStringLiteral("read")).startsWith(QStringLiteral("{\"id\":7,")), qPrintable(rig.daemon.log()));
        rig.daemon.kill(SIGTERM);
        QVERIFY2(rig.daemon.waitExit(5000), qPrintable(rig.daemon.log()));
    }

    void sigtermWhileAChildIsStuck_data()
    {
        QTest::addColumn<QString>("stuck");
        QTest::newRow("reader stopped by its user") << "reader";
        QTest::newRow("launch stopped before its exec") << "launch";
        QTest::newRow("profile on a FUSE mount that never answers") << "fuse";
    }

    // SIGTERM ends the daemon at once whatever the user's child does; the child does not outlive it.
    void sigtermWhileAChildIsStuck()
    {
        QFETCH(QString, stuck);
        if (stuck == u"fuse" && !QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
        Rig rig(stuck == u"fuse" ? QString() : stuck);
        QVERIFY(rig.ok);
        // The deadline is far off: only the daemon's end can cut the wait short.
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_USER_WAIT_MS"), QStringLiteral("600000"));
        std::unique_ptr<HangingMount> mount;
        QString config = rig.profile(kTestUid, QStringLiteral("Work.conf"));
        if (stuck == u"fuse") {
            mount = std::make_unique<HangingMount>(rig.home.filePath(QStringLiteral("mnt")));
            QVERIFY(mount->ok());
            config = mount->profile();
        }
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        QVERIFY(rig.sendStart(*user, config));
        qint64 child = 0;
        QVERIFY(waitFor([&] {
            child = childAs(rig.daemon.process().processId(), kTestUid);
            return child > 0 && (stuck == u"fuse" || stateOf(child) == u"T");
        }));

        rig.daemon.kill(SIGTERM);
        QVERIFY2(rig.daemon.waitExit(5000), qPrintable(rig.daemon.log()));
        QCOMPARE(rig.daemon.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(rig.daemon.process().exitCode(), 0);
        QVERIFY(rig.daemon.log().contains(QStringLiteral("was cut short: the daemon is stopping")));
        if (stuck != u"fuse") {
            QVERIFY(waitFor([&] {
                const QString state = stateOf(child);
                return state.isEmpty() || state == u"Z";
            }));
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperIsolation)
#include "tst_helperisolation.moc"
