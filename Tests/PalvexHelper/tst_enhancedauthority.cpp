// The real daemon's enhanced-mode authorisation is about the process that asked: polkit's stand-in
// decides, as the real authority does, by the session of whatever process holds the subject's pid
// when it is asked, so a pid that a process of another user's active session took meanwhile must
// not pass for the requester; an answer that comes after the requester exited counts for nothing;
// the application a start names is watched as checked, so its exit during the start ends the core
// even when another process took its pid; and an authority that does not answer refuses the
// request after its deadline without holding anyone else's.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/PeerProcess.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

const QString kAction = QStringLiteral("dev.palvex.Palvex.enhanced-mode");

// Field 22 of a /proc stat line: the same in every pid namespace.
quint64 startTimeOf(qint64 rootPid)
{
    return PeerProcess::startTime(pid_t(rootPid)).value_or(0);
}

// The first child of a process (in this test's pid namespace): what a wrapper that forks
// (unshare --fork, nsenter) runs.
qint64 childOf(qint64 pid)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const QByteArray children = TestSupport::readFile(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).trimmed();
        if (!children.isEmpty())
            return children.split(' ').constFirst().toLongLong();
        QThread::msleep(10);
    }
    return 0;
}

// Asks the stand-in authority directly, as the daemon would, about a process.
std::optional<bool> authorityAllows(const QString &address, qint64 pid, quint64 startTime, uid_t uid)
{
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::optional<bool> allowed;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        QDBusArgument subject;
        subject.beginStructure();
        subject << QStringLiteral("unix-process")
                << QVariantMap { { QStringLiteral("pid"), QVariant::fromValue(quint32(pid)) },
                                 { QStringLiteral("start-time"), QVariant::fromValue(startTime) },
                                 { QStringLiteral("uid"), QVariant::fromValue(qint32(uid)) } };
        subject.endStructure();
        QDBusArgument details;
        details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        details.endMap();
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                           QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
        call << QVariant::fromValue(subject) << kAction << QVariant::fromValue(details) << quint32(0) << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 15000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
            bool authorized = false;
            result.beginStructure();
            result >> authorized;
            allowed = authorized;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return allowed;
}

// Why a test that needs a private pid namespace cannot run here; none when it can.
std::optional<QString> pidNamespaceMissing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("util-linux's unshare, nsenter and setpriv are needed");
    if (QProcess::execute(QStringLiteral("unshare"), { QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"), QStringLiteral("true") }) != 0)
        return QStringLiteral("this machine gives no private pid namespace");
    return std::nullopt;
}

// The command prefix that runs what follows as `uid`.
QStringList asUser(uid_t uid)
{
    return { QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid), QStringLiteral("--clear-groups") };
}

// Inside the namespace, run with the pid to take and a command: sets the next pid to that one and
// forks the command (which must become `sleep`) until it gets it; once it is `sleep`, prints its
// pid and start time.
const QString kTakePidScript = QStringLiteral(
    "pid=$1; shift;"
    "for attempt in 1 2 3 4 5 6 7 8; do"
    "  echo $((pid - 1)) > /proc/sys/kernel/ns_last_pid;"
    "  \"$@\" &"
    "  if [ $! = $pid ]; then"
    "    while [ \"$(cat /proc/$pid/comm)\" != sleep ]; do :; done;"
    "    echo $pid $(cut -d' ' -f22 /proc/$pid/stat); wait; exit 0;"
    "  fi;"
    "  kill $!;"
    "done; echo none");

// The daemon with polkit's stand-in and an enhanced-mode profile of the test user. Cores wait in
// their start (the delay hook) so that one allowed never touches the machine's network.
class Rig {
public:
    Rig()
    {
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), run.path() + QStringLiteral("/stage"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_LOG"), run.path() + QStringLiteral("/log/core.log"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), run.path() + QStringLiteral("/proxy-state"));
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_POLKIT_BUS"), bus.address());
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_CAPTURE_DEVICE"),
                      QStringLiteral("pvxa%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0')));
        daemon.setEnv(QStringLiteral("PALVEX_TEST_START_DELAY_MS"), QStringLiteral("60000"));
        ::chmod(QFile::encodeName(daemon.dir()).constData(), 0755);
        TestSupport::writeFile(daemon.dir() + QStringLiteral("/proxy.json"), R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{}}]})");
        QDir().mkpath(home.filePath(QStringLiteral("tok")));
        QDir().mkpath(home.filePath(QStringLiteral("state")));
        profile = home.filePath(QStringLiteral("Enhanced.conf"));
        TestSupport::writeFile(profile, "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
                                            + "\nenhanced-mode = true\n[Rule]\nFINAL,DIRECT\n");
        ok = run.isValid() && bus.isValid() && giveTree(home.path(), kTestUid);
    }

    // A client of the test user in the login session named (none when empty).
    std::unique_ptr<Probe> client(const QString &session, uid_t uid = kTestUid)
    {
        auto probe = std::make_unique<Probe>();
        runAs(probe->process(), uid);
        if (!probe->connectTo(daemon.socketPath(), sessionEnvironment(session)).startsWith(QStringLiteral("ready")))
            return nullptr;
        return probe;
    }

    // Sends an enhanced-mode start naming the client itself (`pid`: its pid as the daemon sees it).
    void sendStart(Probe &probe, qint64 pid)
    {
        probe.command(QStringLiteral("send {\"id\":7,\"method\":\"start\",\"args\":{\"config\":\"%1\",\"appPID\":%2,\"tokenDir\":\"%3\",\"stateHome\":\"%4\"}}")
                          .arg(profile)
                          .arg(pid)
                          .arg(home.filePath(QStringLiteral("tok")), home.filePath(QStringLiteral("state"))));
    }

    static QJsonObject reply(Probe &probe, int ms = 40000)
    {
        return QJsonDocument::fromJson(probe.command(QStringLiteral("read"), ms).toUtf8()).object().value(u"reply").toObject();
    }

    // Starts the daemon as the first process of a pid namespace of its own, holding every
    // authorisation until `go` exists; the nsenter arguments that run a command in it (where the
    // authority, the clients and a process that takes a pid run, and see its /proc), or none.
    QStringList startInPidNamespace(const QString &go)
    {
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_HOLD_AUTHORIZATION"), go);
        if (!daemon.start({ QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"), QStringLiteral("--kill-child") }))
            return {};
        const qint64 daemonPid = childOf(daemon.process().processId());
        if (daemonPid <= 0)
            return {};
        return { QStringLiteral("-t"), QString::number(daemonPid), QStringLiteral("-p"), QStringLiteral("-m"), QStringLiteral("--") };
    }

    bool stopCore(Probe &probe)
    {
        probe.command(QStringLiteral("send {\"id\":8,\"method\":\"stop\",\"args\":{}}"));
        return reply(probe).value(u"error").isNull();
    }

    RunDir run;
    PolkitBus bus;
    Daemon daemon;
    QTemporaryDir home;
    QString profile;
    bool ok = false;
};

} // namespace

class TestEnhancedAuthority : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon starts cores for other users as root (CI runs as root)");
    }

    // A remote user (no session) asks; while the request waits at the gate the client exits and a
    // process of another user's active session is made to take its pid (inside a private pid
    // namespace, where the test sets the next pid). polkit is asked about the requester as
    // accepted, so the new process's session does not answer for it.
    void recycledPidIsNotTheRequester()
    {
        if (const auto missing = pidNamespaceMissing())
            QSKIP(qPrintable(*missing));
        Rig rig;
        QVERIFY(rig.ok);
        const QString go = rig.run.path() + QStringLiteral("/go");
        const QStringList inside = rig.startInPidNamespace(go);
        QVERIFY2(!inside.isEmpty(), qPrintable(rig.daemon.log()));
        QVERIFY(rig.bus.startAuthority({ kOtherUid }, {}, { false, QStringList { QStringLiteral("nsenter") } + inside }));

        Probe requester(QStringLiteral("nsenter"), inside + asUser(kTestUid) + QStringList { probePath() });
        const QString ready = requester.connectTo(rig.daemon.socketPath(), sessionEnvironment({}));
        QVERIFY2(ready.startsWith(QStringLiteral("ready ")), qPrintable(ready));
        const qint64 pid = ready.mid(6).toLongLong(); // as the daemon sees it
        const quint64 requesterStart = startTimeOf(childOf(requester.process().processId()));
        QVERIFY(requesterStart > 0);
        rig.sendStart(requester, pid);
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral("holding the authorisation of pid %1 ").arg(pid)), qPrintable(rig.daemon.log()));

        // The requester exits (its end of the pipe closed) and is reaped by its parent.
        requester.process().closeWriteChannel();
        QVERIFY(requester.process().waitForFinished(10000));
        QProcess taker;
        auto endTaker = qScopeGuard([&taker] {
            taker.kill();
            taker.waitForFinished(5000);
        });
        taker.setProcessEnvironment(sessionEnvironment({}));
        // The requester's pid goes to a `sleep` in the other user's active session.
        taker.start(QStringLiteral("nsenter"), inside + QStringList { QStringLiteral("sh"), QStringLiteral("-c"), kTakePidScript, QStringLiteral("sh"), QString::number(pid) }
                                                 + asUser(kOtherUid)
                                                 + QStringList { QStringLiteral("env"), QStringLiteral("XDG_SESSION_ID=a%1").arg(kOtherUid), QStringLiteral("sleep"),
                                                                 QStringLiteral("600") });
        QVERIFY(taker.waitForReadyRead(15000));
        const QStringList taken = QString::fromUtf8(taker.readLine()).trimmed().split(u' ');
        QCOMPARE(taken.value(0), QString::number(pid));
        const quint64 takerStart = taken.value(1).toULongLong();
        QVERIFY(takerStart != requesterStart);
        // The authority would let that process through: it is in an active local session.
        QCOMPARE(authorityAllows(rig.bus.address(), pid, takerStart, kTestUid), std::optional<bool>(true));
        QVERIFY(rig.bus.waitForQuestions(1));

        TestSupport::writeFile(go, "");
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral("uid %1: refused enhanced mode: polkit does not authorise it for uid %1").arg(kTestUid)),
                 qPrintable(rig.daemon.log()));
        QVERIFY(rig.bus.waitForQuestions(2));
        QCOMPARE(rig.bus.questions().section(u'\n', 1, 1),
                 QStringLiteral("asked unix-process %1 %2 %3 %4 0").arg(pid).arg(requesterStart).arg(kTestUid).arg(kAction));
        QVERIFY(!rig.daemon.log().contains(QStringLiteral("started core")));
    }

    // The start names an application process (not the requester); it exits while the start waits
    // at the gate, and a process of the same user takes its pid. The core the start then launches
    // is stopped at once: the watch follows the process checked, not whatever holds its pid now.
    void appThatExitedDuringTheStartEndsTheCore()
    {
        if (const auto missing = pidNamespaceMissing())
            QSKIP(qPrintable(*missing));
        Rig rig;
        QVERIFY(rig.ok);
        const QString go = rig.run.path() + QStringLiteral("/go");
        const QStringList inside = rig.startInPidNamespace(go);
        QVERIFY2(!inside.isEmpty(), qPrintable(rig.daemon.log()));
        const QStringList user = asUser(kTestUid);
        const QString session = QStringLiteral("a%1").arg(kTestUid);
        QVERIFY(rig.bus.startAuthority({ kTestUid }, {}, { false, QStringList { QStringLiteral("nsenter") } + inside }));

        // The application: prints its pid in the namespace and ends when its input closes.
        QProcess app;
        auto endApp = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished(5000);
        });
        app.start(QStringLiteral("nsenter"), inside + user + QStringList { QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo $$; read line") });
        QVERIFY(app.waitForReadyRead(15000));
        const qint64 appPid = app.readLine().trimmed().toLongLong();
        QVERIFY(appPid > 1);

        Probe requester(QStringLiteral("nsenter"), inside + user + QStringList { probePath() });
        const QString ready = requester.connectTo(rig.daemon.socketPath(), sessionEnvironment(session));
        QVERIFY2(ready.startsWith(QStringLiteral("ready ")), qPrintable(ready));
        const qint64 pid = ready.mid(6).toLongLong();
        rig.sendStart(requester, appPid);
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral("holding the authorisation of pid %1 ").arg(pid)), qPrintable(rig.daemon.log()));

        app.closeWriteChannel();
        QVERIFY(app.waitForFinished(10000));
        QProcess taker;
        auto endTaker = qScopeGuard([&taker] {
            taker.kill();
            taker.waitForFinished(5000);
        });
        taker.start(QStringLiteral("nsenter"), inside + QStringList { QStringLiteral("sh"), QStringLiteral("-c"), kTakePidScript, QStringLiteral("sh"), QString::number(appPid) }
                                                 + user + QStringList { QStringLiteral("sleep"), QStringLiteral("600") });
        QVERIFY(taker.waitForReadyRead(15000));
        QCOMPARE(QString::fromUtf8(taker.readLine()).trimmed().section(u' ', 0, 0), QString::number(appPid));

        TestSupport::writeFile(go, "");
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral("for app %1 ").arg(appPid)), qPrintable(rig.daemon.log()));
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral("app %1 exited; stopping the core").arg(appPid)), qPrintable(rig.daemon.log()));
    }

    // The authority decides while the requester lives; the answer comes after it exited (or not).
    void answerAfterTheRequesterExitedCountsForNothing_data()
    {
        QTest::addColumn<bool>("exits");
        QTest::addColumn<bool>("lookAgain"); // the authority reads the subject only after it exited
        QTest::newRow("requester stays") << false << false;
        QTest::newRow("requester exits") << true << false;
        QTest::newRow("requester gone when the authority reads it") << true << true;
    }

    void answerAfterTheRequesterExitedCountsForNothing()
    {
        QFETCH(bool, exits);
        QFETCH(bool, lookAgain);
        Rig rig;
        QVERIFY(rig.ok);
        AuthorityOptions options;
        options.hold = true;
        QVERIFY(rig.bus.startAuthority({ kTestUid }, {}, options));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto client = rig.client(QStringLiteral("a%1").arg(kTestUid));
        QVERIFY(client);
        rig.sendStart(*client, client->pid());
        QVERIFY(rig.bus.waitForQuestions(1));
        if (exits) {
            client->process().closeWriteChannel();
            QVERIFY(client->process().waitForFinished(10000));
        }
        rig.bus.answerOne(lookAgain);
        if (exits) {
            QVERIFY2(rig.daemon.waitForLog(QStringLiteral("uid %1: refused enhanced mode: the requesting process exited before polkit's answer came").arg(kTestUid)),
                     qPrintable(rig.daemon.log()));
            QVERIFY(!rig.daemon.log().contains(QStringLiteral("started core")));
            return;
        }
        const QJsonObject reply = Rig::reply(*client);
        QVERIFY2(reply.value(u"pid").toInteger() > 0, qPrintable(reply.value(u"error").toString() + rig.daemon.log()));
        QVERIFY(rig.stopCore(*client));
    }

    void refusedRequestAtTheGateKeepsNoOneOut_data()
    {
        QTest::addColumn<bool>("asRoot");
        QTest::newRow("root, never asked") << true;
        QTest::newRow("user of an active session") << false;
    }

    // A user whom polkit will refuse asks first; while that request waits for its answer, another
    // user's enhanced request is authorised: root's (never asked) while the stand-in holds the
    // first answer, a user's after both requests were held at the gate and then let go. The
    // claim is taken after the answer, so the request waiting for it held nothing.
    void refusedRequestAtTheGateKeepsNoOneOut()
    {
        QFETCH(bool, asRoot);
        const passwd *account = ::getpwnam("www-data");
        if (!asRoot && !account)
            QSKIP("a second account (www-data) is needed");
        const uid_t second = asRoot ? 0 : account->pw_uid;
        Rig rig;
        QVERIFY(rig.ok);
        const QString go = rig.run.path() + QStringLiteral("/go");
        AuthorityOptions options;
        options.hold = asRoot;
        if (!asRoot)
            rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_HOLD_AUTHORIZATION"), go);
        QVERIFY(rig.bus.startAuthority({ second }, {}, options));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        // The test user, outside any session: polkit refuses it, once it answers.
        auto refused = rig.client({});
        QVERIFY(refused);
        rig.sendStart(*refused, refused->pid());
        if (asRoot)
            QVERIFY(rig.bus.waitForQuestions(1));
        else
            QVERIFY2(rig.daemon.waitForLog(QStringLiteral("holding the authorisation of pid %1 ").arg(refused->pid())), qPrintable(rig.daemon.log()));

        QTemporaryDir secondHome;
        const QString profile = secondHome.filePath(QStringLiteral("Enhanced.conf"));
        TestSupport::writeFile(profile, "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
                                            + "\nenhanced-mode = true\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(giveTree(secondHome.path(), second));
        auto authorised = rig.client(QStringLiteral("a%1").arg(second), second);
        QVERIFY(authorised);
        authorised->command(QStringLiteral("send {\"id\":9,\"method\":\"start\",\"args\":{\"config\":\"%1\",\"appPID\":%2}}").arg(profile).arg(authorised->pid()));
        if (!asRoot) {
            // At the gate beside the first, not refused at once; then both go to polkit.
            QVERIFY2(rig.daemon.waitForLog(QStringLiteral("holding the authorisation of pid %1 ").arg(authorised->pid())), qPrintable(rig.daemon.log()));
            TestSupport::writeFile(go, "");
        }
        const QJsonObject started = Rig::reply(*authorised);
        QVERIFY2(started.value(u"pid").toInteger() > 0, qPrintable(started.value(u"error").toString() + rig.daemon.log()));
        if (asRoot)
            rig.bus.answerOne();
        const QJsonObject refusal = Rig::reply(*refused);
        QVERIFY2(refusal.value(u"error").toString().startsWith(QStringLiteral("refused enhanced mode: polkit")), qPrintable(refusal.value(u"error").toString()));
        QCOMPARE(refusal.value(u"pid").toInteger(), 0);
        QVERIFY(rig.stopCore(*authorised));
    }

    // An authority that never answers refuses the request once the (shortened) deadline passed,
    // saying what did not answer.
    void silentAuthorityRefusesAfterItsDeadline()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_POLKIT_MS"), QStringLiteral("500"));
        AuthorityOptions options;
        options.hold = true;
        QVERIFY(rig.bus.startAuthority({ kTestUid }, {}, options));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto client = rig.client(QStringLiteral("a%1").arg(kTestUid));
        QVERIFY(client);
        rig.sendStart(*client, client->pid());
        const QJsonObject reply = Rig::reply(*client);
        QCOMPARE(reply.value(u"error").toString(),
                 QStringLiteral("refused enhanced mode: polkit's authority did not answer on the system bus within 500 ms; only root may turn it on"));
        QCOMPARE(reply.value(u"pid").toInteger(), 0);
        QVERIFY(rig.bus.waitForQuestions(1));
    }

    // While one user's polkit question waits, another user's requests are answered.
    void otherUsersAreAnsweredWhilePolkitWaits()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_POLKIT_MS"), QStringLiteral("120000"));
        AuthorityOptions options;
        options.hold = true;
        QVERIFY(rig.bus.startAuthority({ kTestUid }, {}, options));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto waiting = rig.client(QStringLiteral("a%1").arg(kTestUid));
        auto other = rig.client({}, kOtherUid);
        QVERIFY(waiting && other);
        rig.sendStart(*waiting, waiting->pid());
        QVERIFY(rig.bus.waitForQuestions(1));
        other->command(QStringLiteral("send {\"id\":3,\"method\":\"status\",\"args\":{}}"));
        // Answered at once; allowed 5 s on a loaded machine, far below the question's deadline.
        const QString status = other->command(QStringLiteral("read"), 5000);
        QVERIFY2(QJsonDocument::fromJson(status.toUtf8()).object().value(u"reply").toObject().contains(u"pid"), qPrintable(status));
        rig.bus.answerOne();
        const QJsonObject reply = Rig::reply(*waiting);
        QVERIFY2(reply.value(u"pid").toInteger() > 0, qPrintable(reply.value(u"error").toString() + rig.daemon.log()));
        QVERIFY(rig.stopCore(*waiting));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestEnhancedAuthority)
#include "tst_enhancedauthority.moc"
