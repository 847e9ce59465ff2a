// The checks of a start (the account, the app's process; they ask the name service) run under a
// deadline: off the main thread before the user has a worker, and on that worker's behalf once it
// has one. A check that does not answer (held here by the test hook, as a name service that never
// answers would hold it) gets its start refused at the deadline with what did not answer, while
// other users' requests, their own first starts and checks included, are answered; its late
// answer is dropped.
#include "HelperHarness.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

// Short for the test, yet far above what an unheld check takes on a loaded machine.
constexpr int kDeadlineMs = 3000;

class Rig {
public:
    Rig()
    {
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), run.path() + QStringLiteral("/stage"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_LOG"), run.path() + QStringLiteral("/log/core.log"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), run.path() + QStringLiteral("/proxy-state"));
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_START_CHECK_MS"), QString::number(kDeadlineMs));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_HOLD_START_CHECK"), QStringLiteral("%1:%2").arg(kTestUid).arg(release()));
        // A user's worker stays between its requests for as long as a test takes.
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_IDLE_GRACE_MS"), QStringLiteral("600000"));
        // Cores wait in their start: they need not listen to be started and stopped.
        daemon.setEnv(QStringLiteral("PALVEX_TEST_START_DELAY_MS"), QStringLiteral("60000"));
        ::chmod(QFile::encodeName(daemon.dir()).constData(), 0755);
        TestSupport::writeFile(daemon.dir() + QStringLiteral("/proxy.json"), R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{}}]})");
        QDir().mkpath(home.filePath(QStringLiteral("tok")));
        QDir().mkpath(home.filePath(QStringLiteral("state")));
        ok = run.isValid() && giveTree(home.path(), kTestUid);
    }
    ~Rig()
    {
        // A check still held ends, so the daemon's pool does not keep it for the hook's minute.
        TestSupport::writeFile(release(), "go\n");
    }

    // A check of the held uid that begins while this file is missing waits for it.
    QString release() const { return run.path() + QStringLiteral("/release"); }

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

    // The next frame: its id and its reply.
    static std::pair<qint64, QJsonObject> read(Probe &probe)
    {
        const QJsonObject frame = QJsonDocument::fromJson(probe.command(QStringLiteral("read")).toUtf8()).object();
        return { frame.value(u"id").toInteger(-1), frame.value(u"reply").toObject() };
    }

    static QJsonObject ask(Probe &probe, const QString &method, const QString &args = QStringLiteral("{}"))
    {
        static int id = 100;
        probe.command(QStringLiteral("send {\"id\":%1,\"method\":\"%2\",\"args\":%3}").arg(++id).arg(method, args));
        return read(probe).second;
    }

    // Sends a start naming the client itself as the app, without waiting for its reply.
    bool sendStart(Probe &probe, int id, const QString &config)
    {
        const QString args = QStringLiteral("{\"config\":\"%1\",\"appPID\":%2,\"tokenDir\":\"%3\",\"stateHome\":\"%4\"}")
                                 .arg(config)
                                 .arg(probe.pid())
                                 .arg(home.filePath(QStringLiteral("tok")), home.filePath(QStringLiteral("state")));
        return probe.command(QStringLiteral("send {\"id\":%1,\"method\":\"start\",\"args\":%2}").arg(id).arg(args)) == u"sent";
    }

    RunDir run;
    Daemon daemon;
    QTemporaryDir home;
    QTemporaryDir rootHome;
    bool ok = false;
};

} // namespace

class TestStartCheckDeadline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon starts cores for other users as root (CI runs as root)");
    }

    void unansweredCheckIsRefusedAtItsDeadline()
    {
        Rig rig;
        QVERIFY(rig.ok);
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        auto other = rig.client(kOtherUid);
        auto root = rig.client(0);
        QVERIFY(user && other && root);
        const QString config = rig.profile(kTestUid, QStringLiteral("Work.conf"));

        QVERIFY(rig.sendStart(*user, 1, config));
        QVERIFY2(rig.daemon.waitForLog(QStringLiteral("test hook: holding the start checks of uid %1").arg(kTestUid)), qPrintable(rig.daemon.log()));

        // While it is held: another user's status, and the checks of two first starts (one refused
        // by its own check, root's run to a core).
        QCOMPARE(Rig::ask(*other, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        QVERIFY(rig.sendStart(*other, 2, config));
        const auto [otherId, otherStart] = Rig::read(*other);
        QCOMPARE(otherId, 2);
        QCOMPARE(otherStart.value(u"error").toString(), QStringLiteral("refused user: uid %1 has no account").arg(kOtherUid));
        const QJsonObject rootStart = Rig::ask(*root, QStringLiteral("start"),
                                               QStringLiteral("{\"config\":\"%1\",\"appPID\":%2}").arg(rig.profile(0, QStringLiteral("Root.conf"))).arg(root->pid()));
        QVERIFY2(rootStart.value(u"error").isNull(), qPrintable(rootStart.value(u"error").toString() + rig.daemon.log()));
        QVERIFY(rootStart.value(u"pid").toInteger() > 0);
        QVERIFY(Rig::ask(*root, QStringLiteral("stop")).value(u"error").isNull());

        // Refused at the deadline, with what did not answer, to the client and in the log; a
        // second start queued behind the held check (one check of a person at a time) likewise.
        const QString refusal = QStringLiteral("refused start: the account and process checks of uid %1 did not answer within %2 ms").arg(kTestUid).arg(kDeadlineMs);
        const auto [firstId, first] = Rig::read(*user);
        QCOMPARE(firstId, 1);
        QCOMPARE(first.value(u"error").toString(), refusal);
        QCOMPARE(first.value(u"pid").toInteger(-1), 0);
        QVERIFY2(rig.daemon.log().contains(refusal), qPrintable(rig.daemon.log()));
        QVERIFY(rig.sendStart(*user, 3, config));
        const auto [secondId, second] = Rig::read(*user);
        QCOMPARE(secondId, 3);
        QCOMPARE(second.value(u"error").toString(), refusal);
        QCOMPARE(Rig::ask(*user, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);

        // Once the checks go on, their late answers start nothing and reply nothing: the next
        // frame the user reads answers its next start, which runs.
        TestSupport::writeFile(rig.release(), "go\n");
        QVERIFY(rig.sendStart(*user, 4, config));
        const auto [thirdId, third] = Rig::read(*user);
        QCOMPARE(thirdId, 4);
        QVERIFY2(third.value(u"error").isNull(), qPrintable(third.value(u"error").toString() + rig.daemon.log()));
        const qint64 core = third.value(u"pid").toInteger();
        QVERIFY(core > 0);
        QCOMPARE(Rig::ask(*user, QStringLiteral("status")).value(u"pid").toInteger(), core);
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());
        QCOMPARE(rig.daemon.log().count(QStringLiteral("as uid %1 for app").arg(kTestUid)), 1);
    }
    // The user's first core ran and stopped on its worker, which stays; the checks of its next
    // start are made for that worker, under the same deadline and with the same refusal.
    void unansweredCheckOnTheWorkerIsRefusedAtItsDeadline()
    {
        Rig rig;
        QVERIFY(rig.ok);
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        auto other = rig.client(kOtherUid);
        QVERIFY(user && other);
        const QString config = rig.profile(kTestUid, QStringLiteral("Work.conf"));

        TestSupport::writeFile(rig.release(), "go\n");
        QVERIFY(rig.sendStart(*user, 1, config));
        const auto [firstId, first] = Rig::read(*user);
        QCOMPARE(firstId, 1);
        QVERIFY2(first.value(u"error").isNull(), qPrintable(first.value(u"error").toString() + rig.daemon.log()));
        QVERIFY(first.value(u"pid").toInteger() > 0);
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());

        QVERIFY(QFile::remove(rig.release()));
        const qsizetype held = rig.daemon.log().count(QStringLiteral("test hook: holding the start checks of uid %1").arg(kTestUid));
        QVERIFY(rig.sendStart(*user, 2, config));
        QTRY_VERIFY2_WITH_TIMEOUT(rig.daemon.log().count(QStringLiteral("test hook: holding the start checks of uid %1").arg(kTestUid)) > held,
                                  qPrintable(rig.daemon.log()), 40000);
        // While it is held another user is answered, its own first start's checks included.
        QCOMPARE(Rig::ask(*other, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);
        QVERIFY(rig.sendStart(*other, 3, config));
        const auto [otherId, otherStart] = Rig::read(*other);
        QCOMPARE(otherId, 3);
        QCOMPARE(otherStart.value(u"error").toString(), QStringLiteral("refused user: uid %1 has no account").arg(kOtherUid));

        const QString refusal = QStringLiteral("refused start: the account and process checks of uid %1 did not answer within %2 ms").arg(kTestUid).arg(kDeadlineMs);
        const auto [secondId, second] = Rig::read(*user);
        QCOMPARE(secondId, 2);
        QCOMPARE(second.value(u"error").toString(), refusal);
        QCOMPARE(second.value(u"pid").toInteger(-1), 0);
        QVERIFY2(rig.daemon.log().contains(refusal), qPrintable(rig.daemon.log()));
        QCOMPARE(Rig::ask(*user, QStringLiteral("status")).value(u"pid").toInteger(-1), 0);

        // The late answer starts nothing: the next frame answers the next start, whose core is the
        // second of this user's.
        TestSupport::writeFile(rig.release(), "go\n");
        QVERIFY(rig.sendStart(*user, 4, config));
        const auto [thirdId, third] = Rig::read(*user);
        QCOMPARE(thirdId, 4);
        QVERIFY2(third.value(u"error").isNull(), qPrintable(third.value(u"error").toString() + rig.daemon.log()));
        const qint64 core = third.value(u"pid").toInteger();
        QVERIFY(core > 0);
        QCOMPARE(Rig::ask(*user, QStringLiteral("status")).value(u"pid").toInteger(), core);
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());
        QCOMPARE(rig.daemon.log().count(QStringLiteral("as uid %1 for app").arg(kTestUid)), 2);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestStartCheckDeadline)
#include "tst_startcheckdeadline.moc"
