// The proxy requests and the lease end to end: the real daemon with the file backend, test
// clients as the application, crashes and stops of clients and of the daemon itself.
#include "HelperHarness.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <boost/json.hpp>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

// The settings document the file backend starts from. isOriginal compares the whole parsed
// document with it, so any key the daemon's change left behind, or any value it failed to put
// back, fails the check.
const QByteArray kOriginal = R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{"HTTPEnable":1,"HTTPProxy":"proxy.corp","HTTPPort":3128,"ProxyAutoConfigEnable":1,"ProxyAutoConfigURLString":"http://pac.corp/x.pac","ExceptionsList":["*.local"]}}]})";

QString setRequest(int id, bool enabled, const QString &httpHost, qint64 httpPort, const QString &socksHost = {}, qint64 socksPort = 0)
{
    return QStringLiteral("send {\"id\":%1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":%2,\"httpHost\":\"%3\",\"httpPort\":%4,\"socksHost\":\"%5\",\"socksPort\":%6}}")
        .arg(id)
        .arg(enabled ? QStringLiteral("true") : QStringLiteral("false"), httpHost)
        .arg(httpPort)
        .arg(socksHost)
        .arg(socksPort);
}

// The exact line a Probe's "read" returns for a request id: an empty error means success, written
// as JSON null, otherwise the text in quotes.
QString errorReply(int id, const QString &error)
{
    return error.isEmpty() ? QStringLiteral("{\"id\":%1,\"reply\":{\"error\":null}}").arg(id)
                           : QStringLiteral("{\"id\":%1,\"reply\":{\"error\":\"%2\"}}").arg(id).arg(error);
}

// One daemon in its own RunDir; every environment value is set in the constructor, before any test
// calls daemon.start().
class Rig {
public:
    Rig()
    {
        // The backup the daemon writes here is what the tests take as "a change is still held to
        // be taken back".
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), stateDir());
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), run.path() + QStringLiteral("/stage"));
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        // startWithNothingToTakeBack's 300 ms wait is reckoned at this divisor.
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_TIME_DIVISOR"), QStringLiteral("10"));
        // Each Rig seeds a fresh document, so no test sees another's change.
        TestSupport::writeFile(document(), kOriginal);
    }
    QString stateDir() const { return run.path() + QStringLiteral("/proxy-state"); }
    QString backup() const { return stateDir() + QStringLiteral("/system-proxy.json"); }
    QString document() const { return daemon.dir() + QStringLiteral("/proxy.json"); }

    boost::json::value doc() const
    {
        boost::json::error_code ec;
        auto v = boost::json::parse(TestSupport::readFile(document()).toStdString(), ec);
        // A document that is missing or unparsable yields a null value, which compares unequal to
        // kOriginal and is not an object in isOn.
        return ec ? boost::json::value() : v;
    }
    bool isOriginal() const { return doc() == boost::json::parse(kOriginal.toStdString()); }
    bool isOn() const
    {
        const auto v = doc();
        const auto *p = v.is_object() ? v.as_object().at("services").as_array().at(0).as_object().if_contains("proxies") : nullptr;
        return p && p->as_object().if_contains("HTTPProxy") && p->as_object().at("HTTPProxy") == "127.0.0.1";
    }
    // Polls every 20 ms and returns false once the deadline passes, so callers wrap it in QVERIFY.
    bool waitFor(const std::function<bool()> &condition, int ms = 5000) const
    {
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // A connected client that turned the proxy on.
    std::unique_ptr<Probe> owner(int id = 1)
    {
        // Returns nullptr when the handshake does not start with "ready" or the set is not
        // answered with success for the same id; callers check it with QVERIFY.
        auto probe = std::make_unique<Probe>();
        if (!probe->connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")))
            return nullptr;
        probe->command(setRequest(id, true, QStringLiteral("127.0.0.1"), 7890, QStringLiteral("127.0.0.1"), 7891));
        if (probe->command(QStringLiteral("read")) != errorReply(id, {}))
            return nullptr;
        return probe;
    }

    // Declared before daemon, so it is constructed before and destroyed after it.
    RunDir run;
    Daemon daemon;
};

} // namespace

class TestProxyRequests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QSKIP here skips every test in the class.
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon's backup needs a root-owned directory (CI runs as root)");
    }

    void ownerDeathAndDisconnectRestore_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("client killed") << true;
        QTest::newRow("connection closed") << false;
    }

    // Whether the owner is killed or closes its connection, the daemon must put back kOriginal and
    // then delete the backup.
    void ownerDeathAndDisconnectRestore()
    {
        QFETCH(bool, kill);
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto probe = rig.owner();
        QVERIFY(probe);
        QVERIFY(rig.isOn());
        QVERIFY(QFile::exists(rig.backup()));
        if (kill)
            probe->process().kill();
        else
            QCOMPARE(probe->command(QStringLiteral("close")), QStringLiteral("ok"));
        QVERIFY(rig.waitFor([&] { return rig.isOriginal(); }));
        QVERIFY(rig.waitFor([&] { return !QFile::exists(rig.backup()); }));
    }

    // The second set takes the lease, so the first owner's death must leave the proxy on; only the
    // second's death restores.
    void theLatestOwnerCounts()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto first = rig.owner(1);
        auto second = rig.owner(2);
        QVERIFY(first && second);
        first->process().kill();
        first->process().waitForFinished();
        // Nothing may happen: give the daemon time to (wrongly) react.
        QTest::qWait(500);
        QVERIFY(rig.isOn());
        second->process().kill();
        QVERIFY(rig.waitFor([&] { return rig.isOriginal(); }));
    }

    // Each row is a request from a second client that must be refused. Ports 0 and 65536 fall
    // outside the valid range; a SOCKS host with port 0 is refused even with enabled false; the
    // last row turns on with no endpoint at all.
    void endpointChecks_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("error");
        const QString loopbackOnly = QStringLiteral("系统代理只允许本机回环地址和有效端口。");
        QTest::newRow("localhost") << setRequest(5, true, QStringLiteral("localhost"), 7890) << loopbackOnly;
        QTest::newRow("wildcard") << setRequest(5, true, QStringLiteral("0.0.0.0"), 7890) << loopbackOnly;
        QTest::newRow("loopback port 0") << setRequest(5, true, QStringLiteral("127.0.0.1"), 0) << loopbackOnly;
        QTest::newRow("port 65536") << setRequest(5, true, QStringLiteral("::1"), 65536) << loopbackOnly;
        QTest::newRow("socks host without port") << setRequest(5, false, {}, 0, QStringLiteral("127.0.0.1"), 0) << loopbackOnly;
        QTest::newRow("both absent, on") << setRequest(5, true, {}, 0) << QStringLiteral("没有可用的代理监听端口。");
    }

    void endpointChecks()
    {
        QFETCH(QString, request);
        QFETCH(QString, error);
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto owner = rig.owner();
        QVERIFY(owner);
        // The exact bytes are kept so that any rewrite by the refused request, even an equal one,
        // shows up.
        const QByteArray before = TestSupport::readFile(rig.document());
        Probe other;
        QVERIFY(other.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        other.command(request);
        QCOMPARE(other.command(QStringLiteral("read")), errorReply(5, error));
        // Neither the settings nor the owner changed: the refused client's exit changes nothing,
        // the owner's still restores.
        QCOMPARE(TestSupport::readFile(rig.document()), before);
        other.process().kill();
        other.process().waitForFinished();
        // Gives the daemon time to react, wrongly, to the refused client's exit before the file is
        // compared again.
        QTest::qWait(300);
        QCOMPARE(TestSupport::readFile(rig.document()), before);
        owner->process().kill();
        QVERIFY(rig.waitFor([&] { return rig.isOriginal(); }));
    }

    // The owner turning off with no endpoints restores the original and drops the backup.
    void bothAbsentOffRestores()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto owner = rig.owner();
        QVERIFY(owner);
        owner->command(setRequest(9, false, {}, 0));
        QCOMPARE(owner->command(QStringLiteral("read")), errorReply(9, {}));
        QVERIFY(rig.isOriginal());
        QVERIFY(!QFile::exists(rig.backup()));
    }

    void daemonCrashAndRestart()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto owner = rig.owner();
        QVERIFY(owner);
        // SIGKILL leaves the daemon no chance to restore, so both the change and its backup stay
        // on disk.
        rig.daemon.kill(SIGKILL);
        QVERIFY(rig.daemon.waitExit());
        QVERIFY(rig.isOn());
        QVERIFY(QFile::exists(rig.backup()));
        // Destroying the probe means no client exists when the daemon starts again.
        owner.reset();
        // The next start takes the change back with no client at all.
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        QVERIFY(rig.waitFor([&] { return rig.isOriginal(); }));
        QVERIFY(rig.waitFor([&] { return !QFile::exists(rig.backup()); }));
    }

    // With no backup there is nothing to take back: a start without the settings document (or
    // any backend) neither fails nor retries; and a staged core a killed daemon left is removed.
    void startWithNothingToTakeBack()
    {
        // Without the document the backend has nothing to read or restore, and the start must
        // still succeed.
        Rig rig;
        QFile::remove(rig.document());
        const QString stage = rig.run.path() + QStringLiteral("/stage");
        // A UUID-named directory under the stage directory stands for a killed daemon's leftover;
        // the "not-a-copy" entry beside it, not named that way, must survive the start.
        const QString stale = stage + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(QDir().mkpath(stale));
        TestSupport::writeFile(stale + QStringLiteral("/palvex"), "left by a killed daemon");
        QVERIFY(QDir().mkpath(stage + QStringLiteral("/not-a-copy")));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(stage + QStringLiteral("/not-a-copy")));
        // A request through the proxy queue is answered after the start-up recovery.
        Probe probe;
        QVERIFY(probe.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        // With no backup, an explicit restore is still answered with success.
        probe.command(QStringLiteral("send {\"id\":3,\"method\":\"restoreSystemProxy\",\"args\":{}}"));
        QCOMPARE(probe.command(QStringLiteral("read")), errorReply(3, {}));
        QTest::qWait(300); // three retries' worth at this divisor
        QVERIFY2(!rig.daemon.log().contains(QStringLiteral("restore failed")), qPrintable(rig.daemon.log()));
        QVERIFY(!QFile::exists(rig.document()));
    }

    // SIGTERM with a change held restores it, drops the backup and exits normally with code 0.
    void sigtermRestoresAndExits()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto owner = rig.owner();
        QVERIFY(owner);
        rig.daemon.kill(SIGTERM);
        QVERIFY(rig.daemon.waitExit());
        QCOMPARE(rig.daemon.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(rig.daemon.process().exitCode(), 0);
        QVERIFY(rig.isOriginal());
        QVERIFY(!QFile::exists(rig.backup()));
    }

    // With nothing to take back SIGTERM ends the daemon at once, a client still connected.
    void sigtermWithNothingToRestore()
    {
        // No lease is held, so the exit must come within 2000 ms although a client is still
        // connected.
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        Probe probe;
        QVERIFY(probe.connectTo(rig.daemon.socketPath()).startsWith(QStringLiteral("ready")));
        rig.daemon.kill(SIGTERM);
        QVERIFY(rig.daemon.waitExit(2000));
        QCOMPARE(rig.daemon.process().exitCode(), 0);
    }

    // The restore at the daemon's stop is logged as failed only when the settings, read again,
    // still hold the change: one that landed but whose report came after the limit is logged as
    // restored; one that had not landed, or failed, as failed.
    void exitRestoreIsReadBackBeforeItIsCalledFailed_data()
    {
        QTest::addColumn<QString>("hook"); // the delay hook, or "lock" for a lock held by another program
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("logged");
        // Shared start of all three expected log lines.
        const QString prefix = QStringLiteral("PalvexHelper: system proxy restore at exit");
        QTest::newRow("done, its report past the limit") << QStringLiteral("PALVEX_HELPER_TEST_EXIT_RESTORE_AFTER_MS") << true
                                                         << prefix + QStringLiteral(": the machine's settings: restored after ");
        QTest::newRow("not done at the limit") << QStringLiteral("PALVEX_HELPER_TEST_EXIT_RESTORE_BEFORE_MS") << false
                                               << prefix + QStringLiteral(" failed: the machine's settings: not restored within 1000 ms");
        QTest::newRow("failed") << QStringLiteral("lock") << false
                                << prefix + QStringLiteral(" failed: the machine's settings: 网络设置正在被其他程序修改，请稍后重试: ");
    }
    void exitRestoreIsReadBackBeforeItIsCalledFailed()
    {
        QFETCH(QString, hook);
        QFETCH(bool, restored);
        QFETCH(QString, logged);
        Rig rig;
        // Each delay hook below is set to 5000 ms, well past this 1000 ms limit.
        rig.daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_EXIT_LIMIT_MS"), QStringLiteral("1000"));
        // The lock row sets no delay; the held lock alone makes the restore fail.
        if (hook != u"lock")
            rig.daemon.setEnv(hook, QStringLiteral("5000"));
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto owner = rig.owner();
        QVERIFY(owner);
        int lock = -1;
        // Closes the lock descriptor on every return, including an early one from a failed
        // QVERIFY.
        const auto unlock = qScopeGuard([&lock] {
            if (lock >= 0)
                ::close(lock);
        });
        if (hook == u"lock") {
            // The lock is an exclusive flock on the document's path plus ".lock"; LOCK_NB makes
            // the test fail at once rather than block if someone else holds it.
            lock = ::open(QFile::encodeName(rig.document() + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(lock >= 0);
            QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
        }
        // The signal arrives while the lock is still held, so the exit restore meets it.
        rig.daemon.kill(SIGTERM);
        QVERIFY(rig.daemon.waitExit());
        QCOMPARE(rig.daemon.process().exitCode(), 0);
        const QString log = rig.daemon.log();
        QVERIFY2(log.contains(logged), qPrintable(log));
        // One line for the share, and the one that says the opposite never.
        QCOMPARE(log.count(QStringLiteral("system proxy restore at exit")), 1);
        // Read back from disk: the "done, its report past the limit" row must show the original
        // even though its report came late.
        QCOMPARE(rig.isOriginal(), restored);
        QCOMPARE(rig.isOn(), !restored);
        // What stays on stays backed up, for the next start to take back.
        QCOMPARE(QFile::exists(rig.backup()), !restored);
    }

    // A held lock makes the explicit restore answer with the lock error, starts retries, and lets
    // the restore land once the lock is released.
    void heldLockDelaysTheRestore()
    {
        Rig rig;
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto owner = rig.owner();
        QVERIFY(owner);
        // Another program holds the settings' lock.
        const int lock = ::open(QFile::encodeName(rig.document() + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
        owner->command(QStringLiteral("send {\"id\":3,\"method\":\"restoreSystemProxy\",\"args\":{}}"));
        const QString reply = owner->command(QStringLiteral("read"));
        QVERIFY2(reply.startsWith(QStringLiteral("{\"id\":3,\"reply\":{\"error\":\"网络设置正在被其他程序修改，请稍后重试: ")), qPrintable(reply));
        // The recovery's first attempt ran before the reply.
        QVERIFY(rig.daemon.log().contains(QStringLiteral("PalvexHelper: system proxy restore failed (will retry): 网络设置正在被其他程序修改，请稍后重试: ")));
        QVERIFY(rig.isOn());
        // Waits for a retry logged after the first attempt's line, before releasing the lock.
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("will retry"), 5000));
        ::flock(lock, LOCK_UN);
        ::close(lock);
        // Allows 10 s for the next scheduled retry to find the lock free.
        QVERIFY(rig.waitFor([&] { return rig.isOriginal(); }, 10000));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestProxyRequests)
#include "tst_proxyrequests.moc"
