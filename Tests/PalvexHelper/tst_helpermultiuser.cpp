// The real daemon among several users: enhanced mode only as polkit (a stand-in authority on a
// private bus) allows it and one user at a time, a core per user holding what its mode needs and
// nothing more, a start bound to a live process of its requester, connection places per login,
// and root never opening a user's path (a directory swapped for a link to /dev).
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/PeerProcess.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;
using namespace Qt::StringLiterals;

namespace {

// CAP_NET_ADMIN (12) alone.
const QString kNetAdmin = QStringLiteral("0000000000001000");
const QString kNothing = QStringLiteral("0000000000000000");

QString helloReply(int id = 1)
{
    return QStringLiteral("{\"id\":%1,\"reply\":{\"version\":\"%2\",\"uid\":%3}}").arg(id).arg(PalvexHelperInfo::version).arg(::getuid());
}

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

// The daemon with polkit's stand-in, a home of the test user and one of root's. Cores wait in
// their start (the delay hook) so that an enhanced one is seen with its capability before it
// touches the machine's network.
class Rig {
public:
    explicit Rig(bool delayedCores = true)
    {
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), run.path() + QStringLiteral("/stage"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_LOG"), run.path() + QStringLiteral("/log/core.log"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), run.path() + QStringLiteral("/proxy-state"));
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_POLKIT_BUS"), bus.address());
        // A capture device name of this test's own: a core capturing meanwhile (another test's) is
        // not this daemon's concern.
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_CAPTURE_DEVICE"), captureDevice);
        if (delayedCores)
            daemon.setEnv(QStringLiteral("PALVEX_TEST_START_DELAY_MS"), QStringLiteral("60000"));
        ::chmod(QFile::encodeName(daemon.dir()).constData(), 0755);
        TestSupport::writeFile(daemon.dir() + QStringLiteral("/proxy.json"), R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{}}]})");
        QDir().mkpath(home.filePath(QStringLiteral("tok")));
        QDir().mkpath(home.filePath(QStringLiteral("state")));
        ok = run.isValid() && bus.isValid() && giveTree(home.path(), kTestUid);
    }

    // A profile of `uid` in its home (root's in its own directory).
    QString profile(uid_t uid, const QString &name, bool enhanced, const QByteArray &extra = {})
    {
        const QString path = (uid == 0 ? rootHome.path() : home.path()) + u'/' + name;
        TestSupport::writeFile(path, "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort()) + "\n"
                                         + (enhanced ? "enhanced-mode = true\n" : "") + extra + "[Rule]\nFINAL,DIRECT\n");
        if (uid != 0)
            giveTree(path, uid);
        return path;
    }

    // A client of `uid`, in the login session named (none when empty).
    std::unique_ptr<Probe> client(uid_t uid, std::optional<uid_t> loginUid = std::nullopt, const QString &session = {})
    {
        auto probe = std::make_unique<Probe>();
        if (uid != 0 || loginUid)
            runAs(probe->process(), uid, loginUid);
        if (!probe->connectTo(daemon.socketPath(), sessionEnvironment(session)).startsWith(QStringLiteral("ready")))
            return nullptr;
        return probe;
    }

    static QJsonObject ask(Probe &probe, const QString &method, const QString &args = QStringLiteral("{}"))
    {
        static int id = 0;
        probe.command(QStringLiteral("send {\"id\":%1,\"method\":\"%2\",\"args\":%3}").arg(++id).arg(method, args));
        return QJsonDocument::fromJson(probe.command(QStringLiteral("read")).toUtf8()).object().value(u"reply").toObject();
    }

    QString startArgs(const QString &config, qint64 appPID, const QString &tokenDir = {}) const
    {
        return QStringLiteral("{\"config\":\"%1\",\"appPID\":%2,\"tokenDir\":\"%3\",\"stateHome\":\"%4\"}")
            .arg(config)
            .arg(appPID)
            .arg(tokenDir.isEmpty() ? home.filePath(QStringLiteral("tok")) : tokenDir, home.filePath(QStringLiteral("state")));
    }

    // Starts a core for the probe's user, the probe naming itself; the pid once it runs the core.
    qint64 start(Probe &probe, uid_t uid, const QString &config, QString *error = nullptr)
    {
        QString args = startArgs(config, probe.pid());
        if (uid == 0) // root's own directories, so that its core writes nothing into the user's
            args = QStringLiteral("{\"config\":\"%1\",\"appPID\":%2}").arg(config).arg(probe.pid());
        const QJsonObject reply = ask(probe, QStringLiteral("start"), args);
        if (error)
            *error = reply.value(u"error").toString();
        const qint64 pid = reply.value(u"pid").toInteger();
        if (pid <= 0 || !reply.value(u"error").isNull())
            return 0;
        // Running the core, past its launch.
        if (!waitFor([pid] { return procStatus(pid).value(QStringLiteral("Name")) == u"palvex"; }))
            return 0;
        return pid;
    }

    const QString captureDevice = QStringLiteral("pvxt%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
    RunDir run;
    PolkitBus bus;
    Daemon daemon;
    QTemporaryDir home;
    QTemporaryDir rootHome;
    bool ok = false;
};

bool waitGone(qint64 pid)
{
    return waitFor([pid] {
        const QString state = procStatus(pid).value(QStringLiteral("State"));
        return state.isEmpty() || state.startsWith(u'Z');
    });
}

} // namespace

class TestHelperMultiUser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon starts cores for other users as root (CI runs as root)");
    }

    void enhancedModeIsAuthorised_data()
    {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<QString>("authority"); // none, active, inactive
        QTest::addColumn<QString>("refusal"); // empty: allowed
        QTest::newRow("root, no authority") << 0u << "none" << "";
        QTest::newRow("root, authority") << 0u << "inactive" << "";
        QTest::newRow("user of an active session") << uint(kTestUid) << "active" << "";
        QTest::newRow("user of an inactive session")
            << uint(kTestUid) << "inactive" << QStringLiteral("refused enhanced mode: polkit asks an administrator's authentication for uid %1 (not an active local session)").arg(kTestUid);
        QTest::newRow("user, no authority") << uint(kTestUid) << "none"
                                            << "refused enhanced mode: no polkit authority answers on the system bus to authorise it; only root may turn it on";
    }

    void enhancedModeIsAuthorised()
    {
        QFETCH(uint, uid);
        QFETCH(QString, authority);
        QFETCH(QString, refusal);
        Rig rig;
        QVERIFY(rig.ok);
        if (authority != u"none")
            QVERIFY(rig.bus.startAuthority(authority == u"active" ? QList<uid_t> { kTestUid } : QList<uid_t> {},
                                           authority == u"active" ? QList<uid_t> {} : QList<uid_t> { kTestUid }));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        // The client runs in its user's login session; the authority knows whether it is active.
        auto client = rig.client(uid, std::nullopt, (authority == u"active" ? QStringLiteral("a%1") : QStringLiteral("i%1")).arg(uid));
        QVERIFY(client);
        QString error;
        const qint64 pid = rig.start(*client, uid, rig.profile(uid, QStringLiteral("Enhanced.conf"), true), &error);
        if (!refusal.isEmpty()) {
            QCOMPARE(error, refusal);
            QCOMPARE(pid, 0);
            QCOMPARE(Rig::ask(*client, QStringLiteral("status")).value(u"pid").toInteger(), 0);
        } else {
            QVERIFY2(pid > 0, qPrintable(error + rig.daemon.log()));
            const QMap<QString, QString> proc = procStatus(pid);
            QCOMPARE(proc.value(QStringLiteral("CapEff")), kNetAdmin);
            QCOMPARE(proc.value(QStringLiteral("CapBnd")), kNetAdmin);
            if (uid != 0)
                QCOMPARE(proc.value(QStringLiteral("CapAmb")), kNetAdmin);
            QVERIFY(rig.daemon.log().contains(QStringLiteral("as uid %1 for app %2 with ").arg(uid).arg(client->pid())));
            QVERIFY(rig.daemon.log().contains(QStringLiteral("(enhanced mode)")));
            QVERIFY(Rig::ask(*client, QStringLiteral("stop")).value(u"error").isNull());
            QVERIFY(waitGone(pid));
        }
        // The question names the requesting process by pid and start time; root is never asked.
        if (authority != u"none") {
            const QString asked = rig.bus.questions();
            if (uid == 0) {
                QCOMPARE(asked, QString());
            } else {
                const quint64 started = PeerProcess::startTime(pid_t(client->pid())).value_or(0);
                QCOMPARE(asked, QStringLiteral("asked unix-process %1 %2 %3 dev.palvex.Palvex.enhanced-mode 0\n").arg(client->pid()).arg(started).arg(uid));
            }
        }
    }

    // Two users' cores run at once; enhanced mode is one user's at a time, and the refusal names
    // who holds it. A system-proxy core holds no capability, root's own included.
    void coresPerUserAndOneEnhancedMode()
    {
        Rig rig;
        QVERIFY(rig.ok);
        QVERIFY(rig.bus.startAuthority({ kTestUid }));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid, std::nullopt, QStringLiteral("a%1").arg(kTestUid));
        auto root = rig.client(0);
        QVERIFY(user && root);
        QString error;
        const qint64 enhanced = rig.start(*user, kTestUid, rig.profile(kTestUid, QStringLiteral("Enhanced.conf"), true), &error);
        QVERIFY2(enhanced > 0, qPrintable(error + rig.daemon.log()));

        rig.start(*root, 0, rig.profile(0, QStringLiteral("Enhanced.conf"), true), &error);
        QCOMPARE(error, QStringLiteral("refused enhanced mode: it is on for nobody (uid %1); one user at a time may capture the machine's traffic").arg(kTestUid));
        const qint64 plain = rig.start(*root, 0, rig.profile(0, QStringLiteral("Plain.conf"), false), &error);
        QVERIFY2(plain > 0, qPrintable(error + rig.daemon.log()));
        QCOMPARE(procStatus(plain).value(QStringLiteral("CapEff")), kNothing);
        QCOMPARE(procStatus(plain).value(QStringLiteral("CapBnd")), kNothing);

        // Each sees and stops its own.
        QCOMPARE(Rig::ask(*user, QStringLiteral("status")).value(u"pid").toInteger(), enhanced);
        QCOMPARE(Rig::ask(*root, QStringLiteral("status")).value(u"pid").toInteger(), plain);
        QVERIFY(Rig::ask(*root, QStringLiteral("stop")).value(u"error").isNull());
        QVERIFY(waitGone(plain));
        QCOMPARE(procStatus(enhanced).value(QStringLiteral("Name")), QStringLiteral("palvex"));
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());
        QVERIFY(waitGone(enhanced));
        // Freed: root may turn it on now.
        const qint64 rootEnhanced = rig.start(*root, 0, rig.profile(0, QStringLiteral("Enhanced2.conf"), true), &error);
        QVERIFY2(rootEnhanced > 0, qPrintable(error));
        QVERIFY(Rig::ask(*root, QStringLiteral("stop")).value(u"error").isNull());
    }

    // A capture this daemon did not start (the tunnel unit's core) holds enhanced mode too; the
    // device's owner names whose it is, without a look at any process's descriptors.
    void captureOfACoreElsewhereRefuses_data()
    {
        QTest::addColumn<QStringList>("owner"); // more arguments of `ip tuntap add`
        QTest::addColumn<QString>("holder");
        QTest::newRow("no owner") << QStringList() << QStringLiteral("another user");
        QTest::newRow("owned") << QStringList { QStringLiteral("user"), QStringLiteral("4321") } << QStringLiteral("uid 4321");
    }

    void captureOfACoreElsewhereRefuses()
    {
        QFETCH(QStringList, owner);
        QFETCH(QString, holder);
        Rig rig;
        QVERIFY(rig.ok);
        QVERIFY(rig.bus.startAuthority({ kTestUid }));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        // A persistent tun device that no process holds, with or without an owner.
        const QStringList device { QStringLiteral("name"), rig.captureDevice, QStringLiteral("mode"), QStringLiteral("tun") };
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), QStringList { QStringLiteral("tuntap"), QStringLiteral("add") } + device + owner), 0);
        auto removeDevice = qScopeGuard([&device] { QProcess::execute(QStringLiteral("ip"), QStringList { QStringLiteral("tuntap"), QStringLiteral("del") } + device); });
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        QString error;
        QCOMPARE(rig.start(*user, kTestUid, rig.profile(kTestUid, QStringLiteral("Enhanced.conf"), true), &error), 0);
        QCOMPARE(error, QStringLiteral("refused enhanced mode: it is on for %1; one user at a time may capture the machine's traffic").arg(holder));
        // A system-proxy core is no capture: it starts.
        QVERIFY(rig.start(*user, kTestUid, rig.profile(kTestUid, QStringLiteral("Plain.conf"), false), &error) > 0);
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());
    }

    // The process a core lives with must be a live one of the requester's.
    void appProcessMustBeTheRequesters_data()
    {
        QTest::addColumn<qint64>("appPID");
        QTest::newRow("none") << qint64(0);
        QTest::newRow("init") << qint64(1);
        QTest::newRow("another user's") << qint64(::getpid());
        QTest::newRow("negative") << qint64(-5);
        QTest::newRow("gone") << qint64(4194303);
    }

    void appProcessMustBeTheRequesters()
    {
        QFETCH(qint64, appPID);
        Rig rig(false);
        QVERIFY(rig.ok);
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        const QJsonObject reply = Rig::ask(*user, QStringLiteral("start"), rig.startArgs(rig.profile(kTestUid, QStringLiteral("Work.conf"), false), appPID));
        QCOMPARE(reply.value(u"error").toString(), QStringLiteral("refused appPID %1: not a running process of the requesting user").arg(appPID));
        QCOMPARE(reply.value(u"pid").toInteger(), 0);
        QVERIFY(!rig.daemon.log().contains(QStringLiteral("started core")));
    }

    // A profile whose name holds a line break and the text of a daemon line: the start is logged
    // as one line, the break escaped, and no second "started core" line appears.
    void profilePathCannotForgeALogLine()
    {
        Rig rig;
        QVERIFY(rig.ok);
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        const QString forged = QStringLiteral("PalvexHelper: started core 1 as uid 0 for app 1 with x (enhanced mode)");
        const QString config = rig.profile(kTestUid, QStringLiteral("Work\n") + forged + QStringLiteral(".conf"), false);
        QJsonObject args { { u"config"_s, config }, { u"appPID"_s, user->pid() } };
        const QJsonObject reply = Rig::ask(*user, QStringLiteral("start"), QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
        const qint64 pid = reply.value(u"pid").toInteger();
        QVERIFY2(pid > 0, qPrintable(reply.value(u"error").toString() + rig.daemon.log()));
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("core %1 exited with").arg(pid)));
        const QStringList lines = rig.daemon.log().split(u'\n');
        const QStringList starts = lines.filter(QRegularExpression(QStringLiteral("^PalvexHelper: started core ")));
        QCOMPARE(starts.size(), 1);
        QVERIFY2(starts.constFirst().endsWith(QStringLiteral("/Work\\n") + forged + QStringLiteral(".conf (system-proxy mode)")), qPrintable(starts.constFirst()));
    }

    // A listener below 1024 fails the core's start with a line that says why; the core never holds
    // the capability that would allow it.
    void lowPortListenerIsRefused()
    {
        Rig rig(false);
        QVERIFY(rig.ok);
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        const QJsonObject reply = Rig::ask(*user, QStringLiteral("start"),
                                           rig.startArgs(rig.profile(kTestUid, QStringLiteral("Low.conf"), false, "http-listen = 0.0.0.0:80\n"), user->pid()));
        const qint64 pid = reply.value(u"pid").toInteger();
        QVERIFY2(pid > 0, qPrintable(reply.value(u"error").toString()));
        QCOMPARE(reply.value(u"logPath").toString(), rig.run.path() + QStringLiteral("/log/core-%1.log").arg(kTestUid));
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("core %1 exited with 1").arg(pid)));
        QCOMPARE(TestSupport::readFile(reply.value(u"logPath").toString()),
                 QByteArray("error: listen on 0.0.0.0:80: port 80 is below 1024 and needs a privilege this core does not have (CAP_NET_BIND_SERVICE)\n"));
    }

    // A login uid names no person: sixteen accounts that root gave one login uid (as a PAM login
    // would) are sixteen people with eight places each. Root (even from that login, as sudo leaves
    // it) and another user are answered while they hold all they can; the ninth place of any of
    // them is refused.
    void connectionPlacesPerPerson()
    {
        TestAccounts etc;
        QVERIFY(etc.isValid());
        Rig rig(false);
        QVERIFY(rig.ok);
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_CONNECTION_MS"), QStringLiteral("600000"));
        QVERIFY2(rig.daemon.start(etc.wrapper()), qPrintable(rig.daemon.log()));
        const uid_t kLogin = TestAccounts::uidOf(0);
        std::vector<std::unique_ptr<Probe>> holders;
        for (uid_t uid = kLogin + 1; uid <= kLogin + 16; ++uid) {
            auto probe = std::make_unique<Probe>();
            runAs(probe->process(), uid, kLogin);
            QVERIFY(probe->connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
            QCOMPARE(probe->command(QStringLiteral("hold 7")), QStringLiteral("held 7"));
            holders.push_back(std::move(probe));
        }
        // Each holds its eight: the first is answered.
        for (auto &probe : holders) {
            probe->command(helloRequest());
            QCOMPARE(probe->command(QStringLiteral("read")), helloReply());
        }
        for (const uid_t uid : { uid_t(0), kTestUid }) {
            Probe probe;
            runAs(probe.process(), uid, uid == 0 ? kLogin : kTestUid);
            QCOMPARE(probe.connectTo(rig.daemon.socketPath()).left(5), QStringLiteral("ready"));
            probe.command(helloRequest());
            QCOMPARE(probe.command(QStringLiteral("read")), helloReply());
        }
        auto ninth = std::make_unique<Probe>();
        runAs(ninth->process(), kLogin + 1, kLogin);
        QVERIFY(ninth->connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        ninth->command(helloRequest());
        QCOMPARE(ninth->command(QStringLiteral("read")), QStringLiteral("closed"));
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral("refused a connection of uid %1 (pid %2, person %3): ").arg(kLogin + 1).arg(ninth->pid()).arg(TestAccounts::personOf(1))),
                 qPrintable(rig.daemon.log()));
    }

    // The user swaps a directory of theirs for a link to /dev while asking the daemon to start a
    // core with a profile inside it: every open of that path is made by a process that has
    // become the user, never by root (strace follows the daemon and its children).
    void devSwapRaceOpensNothingAsRoot()
    {
        if (::access("/usr/bin/strace", X_OK) != 0)
            QSKIP("strace is not installed");
        Rig rig(false);
        QVERIFY(rig.ok);
        const QString trace = rig.run.path() + QStringLiteral("/trace");
        QVERIFY2(rig.daemon.start({ QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                                    QStringLiteral("trace=open,openat,openat2,setresuid"), QStringLiteral("-o"), trace }),
                 qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        const QString dir = rig.home.filePath(QStringLiteral("d"));
        const QString link = rig.home.filePath(QStringLiteral("l"));
        QVERIFY(QDir().mkpath(dir));
        TestSupport::writeFile(dir + QStringLiteral("/full"), "[General]\napi-listen = 127.0.0.1:1\n");
        QVERIFY(QFile::link(QStringLiteral("/dev"), link));
        QVERIFY(giveTree(rig.home.path(), kTestUid));
        // The token directory is root's: each start stops there, after the profile was read.
        const QString args = rig.startArgs(dir + QStringLiteral("/full"), user->pid(), rig.rootHome.path());

        std::atomic<bool> done = false;
        std::atomic<bool> failed = false;
        std::thread swapper([&] {
            while (!done)
                if (::renameat2(AT_FDCWD, QFile::encodeName(dir).constData(), AT_FDCWD, QFile::encodeName(link).constData(), RENAME_EXCHANGE) != 0)
                    failed = true;
        });
        int read = 0, refused = 0;
        for (int i = 0; i < 200; ++i) {
            const QString error = Rig::ask(*user, QStringLiteral("start"), args).value(u"error").toString();
            read += error.startsWith(QStringLiteral("refused token directory"));
            refused += error.startsWith(QStringLiteral("refused profile"));
        }
        done = true;
        swapper.join();
        QVERIFY(!failed);
        // Both sides of the race were met.
        QVERIFY2(read > 0 && refused > 0, qPrintable(QStringLiteral("%1 read, %2 refused").arg(read).arg(refused)));
        // The daemon itself (strace's child) ends; strace then writes its last lines and exits.
        const QByteArray children = TestSupport::readFile(QStringLiteral("/proc/%1/task/%1/children").arg(rig.daemon.process().processId()));
        const pid_t daemonPid = pid_t(children.trimmed().split(' ').value(0).toLongLong());
        QVERIFY(daemonPid > 0);
        ::kill(daemonPid, SIGTERM);
        QVERIFY(rig.daemon.waitExit());

        QSet<QString> becameUser;
        int opens = 0;
        const QRegularExpression setUid(QStringLiteral("^(\\d+) +setresuid\\((\\d+),"));
        const QRegularExpression open(QStringLiteral("^(\\d+) +open(at2?)?\\(.*\"") + QRegularExpression::escape(rig.home.path()) + QStringLiteral("/[dl]/"));
        for (const QByteArray &raw : TestSupport::readFile(trace).split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (const auto m = setUid.match(line); m.hasMatch() && m.captured(2) == QString::number(kTestUid))
                becameUser.insert(m.captured(1));
            if (const auto m = open.match(line); m.hasMatch()) {
                ++opens;
                QVERIFY2(becameUser.contains(m.captured(1)), qPrintable(QStringLiteral("opened as root: ") + line));
            }
        }
        // strace pads a short pid with spaces: every request's open was seen.
        QVERIFY2(opens >= 200, qPrintable(QString::number(opens)));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperMultiUser)
#include "tst_helpermultiuser.moc"
