// The takeover end to end: the reference core as a child, a temporary home, and the system proxy
// in the daemon's file backend. Only the daemon's own write is done here, by a writer of that file.
#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/SettingsKeys.h"
#include "system/SystemProxy.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FileBackendTakeover.h"
#include "TestSupport.h"

#include "PalvexHelperShared/FileProxyBackend.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include "Platform/Defaults.h"

#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

class TakeoverE2ETest : public QObject, CoreFixture {
    Q_OBJECT

    QString document;
    quint16 httpPort = 0;
    quint16 socksPort = 0;

    QList<NetworkService> services() const { return FileProxyBackend(document).copyServices(); }
    ProxyConfiguration proxies() const { return services().value(0).proxies; }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::reference);
        fakes->durations.exitWait = 10s;
        httpPort = TestSupport::freeLoopbackPort();
        socksPort = TestSupport::freeLoopbackPort();
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(httpPort) + u"\nsocks5-listen = 127.0.0.1:"_s
                + QString::number(socksPort) + u"\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s)
                .toUtf8());

        document = home->path() + u"/network-services.json"_s;
        TestSupport::writeFile(document, R"({"services":[{"id":"eth","name":"Wired","enabled":true,"proxies":{}}]})");
        FileBackendTakeover::install(*fakes, document);
    }

    void cleanup() { tearDown(); }

    void systemProxyOnAndOff()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        core->takeoverOperations().setSystemProxy(true);
        QVERIFY(core->takeover().workerRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QCOMPARE(core->state(), Core::State::running());
        const qint64 pid = core->run().childPid();
        QVERIFY(pid > 0);
        QVERIFY(core->takeover().systemProxyOn());
        ProxyConfiguration set = proxies();
        QCOMPARE(set.value(ProxyKeys::httpProxy), ProxyValue(u"127.0.0.1"_s));
        QCOMPARE(set.value(ProxyKeys::httpPort), ProxyValue(int(httpPort)));
        QCOMPARE(set.value(ProxyKeys::socksPort), ProxyValue(int(socksPort)));
        QCOMPARE(defaults->string(u"takeover.lastMode"_s), std::optional(u"system"_s));

        // Off: the core stays, the backend is cleared, the stored mode stays. (The new run restores
        // its routing preferences first; no switch may start meanwhile.)
        QTRY_VERIFY_WITH_TIMEOUT(core->takeoverOperations().canToggleTakeover(), 10000);
        core->takeoverOperations().setSystemProxy(false);
        // The worker starts at once and may finish the switch before returning: the request is
        // checked while it waits, its outcome below (the same core pid shows it was kept).
        if (const std::optional<PendingTakeover> pending = core->takeover().pendingTakeover())
            QVERIFY(pending->keepCoreOnDisable);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY(!core->lastActionError());
        QVERIFY(proxies().isEmpty());
        QVERIFY(!core->takeover().systemProxyOn());
        QCOMPARE(core->run().childPid(), pid);
        QCOMPARE(core->state(), Core::State::running());
        QCOMPARE(defaults->string(u"takeover.lastMode"_s), std::optional(u"system"_s));
        core->run().stopForQuit();
    }

    // Xfce and the like: the switch starts the core with no daemon and no store, and every later
    // read-back finds the switch on; nothing is written.
    void noDesktopProxySettingStillRunsTheCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.takeoverSystem = nullptr;
        services.noSystemProxyStore = true;
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        QVERIFY(!core->desktopHasSystemProxy());
        core->takeoverOperations().setSystemProxy(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QCOMPARE(core->state(), Core::State::running());
        QVERIFY(core->takeover().systemProxyOn());
        QVERIFY(proxies().isEmpty()); // the daemon's store is untouched

        QTRY_VERIFY_WITH_TIMEOUT(core->takeoverOperations().canToggleTakeover(), 10000);
        core->takeoverOperations().setSystemProxy(false);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY(!core->takeover().systemProxyOn());
        core->run().stopForQuit();
    }

    void recoveryBringsBackAKilledCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        core->takeoverOperations().setSystemProxy(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        const qint64 pid = core->run().childPid();
        QVERIFY(pid > 0);
        const QByteArray profileBytes = TestSupport::readFile(profile);

        ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(core->state().isFailed(), 10000);
        // The exit counts as a network change; the recovery waits for the (manual) quiet period.
        QVERIFY(core->takeover().networkRecoveryRunning());
        fakes->clock->advance(fakes->durations.networkQuiet);
        QTRY_VERIFY_WITH_TIMEOUT(core->state() == Core::State::running() && core->run().childPid() != pid, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().networkRecoveryRunning(), 30000);
        QVERIFY(core->takeover().systemProxyOn());
        QCOMPARE(proxies().value(ProxyKeys::httpPort), ProxyValue(int(httpPort)));
        QCOMPARE(TestSupport::readFile(profile), profileBytes);
        QVERIFY(!core->lastActionError());
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(TakeoverE2ETest)
#include "tst_takeovere2e.moc"
