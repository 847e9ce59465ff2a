// The application holds the system proxy through the real daemon (root, a test socket, the file
// proxy backend) and the daemon dies: restarted, it takes the proxy back at start, as after any
// crash, and the application, which saw its connection end, applies the proxy again.
#include "CoreFixture.h"
#include "HelperHarness.h"
#include "TestSupport.h"

#include "Platform/Clock.h"
#include "engine/Core.h"
#include "engine/ProblemNotice.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/SettingsKeys.h"
#include "system/ProxyStateReader.h"
#include "system/SocketHelperClient.h"
#include "system/SystemProxy.h"

#include "PalvexHelperShared/FileProxyBackend.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include <QElapsedTimer>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray kOriginal = R"({"services":[{"id":"eth","name":"Wired","enabled":true,"proxies":{}}]})";

template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

class TestDaemonRestart : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<HelperHarness::RunDir> m_run;
    std::unique_ptr<HelperHarness::Daemon> m_daemon;
    quint16 m_httpPort = 0;

    QString document() const { return m_daemon->dir() + u"/proxy.json"_s; }
    bool proxyOn() const
    {
        const ProxyConfiguration proxies = FileProxyBackend(document()).copyServices().value(0).proxies;
        return proxies.value(ProxyKeys::httpPort) == ProxyValue(int(m_httpPort));
    }
    SocketHelperClient::Settings clientSettings() const
    {
        QProcessEnvironment env;
        env.insert(u"PALVEX_HELPER_SOCKET"_s, m_daemon->socketPath());
        return SocketHelperClient::Settings::forApplication(AppPaths::fromEnvironment(), env);
    }

private Q_SLOTS:
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon runs as root");
        setUp(CoreProgram::reference);
        // The reference core starts and stops for real: a loaded machine needs the full waits.
        fakes->durations.ensureRunningLimit = 30s;
        fakes->durations.stopAndWaitLimit = 20s;
        fakes->durations.exitWait = 10s;
        fakes->durations.proxyReadBackLimit = 2s;
        m_run = std::make_unique<HelperHarness::RunDir>();
        QVERIFY(m_run->isValid());
        m_daemon = std::make_unique<HelperHarness::Daemon>();
        m_daemon->setEnv(u"PALVEX_HELPER_CLIENT"_s, QCoreApplication::applicationFilePath());
        m_daemon->setEnv(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, m_run->path() + u"/proxy-state"_s);
        m_daemon->setEnv(u"PALVEX_HELPER_STAGE_DIR"_s, m_run->path() + u"/stage"_s);
        TestSupport::writeFile(document(), kOriginal);
        QVERIFY(m_daemon->start());
        m_httpPort = TestSupport::freeLoopbackPort();
        writeProfile(u"[General]\napi-listen = 127.0.0.1:%1\nhttp-listen = 127.0.0.1:%2\n\n[Rule]\nFINAL,DIRECT\n"_s
                         .arg(TestSupport::freeLoopbackPort())
                         .arg(m_httpPort)
                         .toUtf8());
    }

    void cleanup()
    {
        m_daemon.reset();
        m_run.reset();
        tearDown();
    }

    void proxyComesBackAfterDaemonRestarts()
    {
        auto helper = std::make_shared<SocketHelperClient>(clientSettings());
        QProcessEnvironment readerEnv;
        readerEnv.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
        readerEnv.insert(u"PALVEX_HELPER_PROXY_FILE"_s, document());
        auto reader = std::make_shared<BackendProxyStateReader>(*fakes->tools, readerEnv);
        TakeoverSystem system = TakeoverSystem::live({ helper, nullptr, reader, fakes->portOwners });
        system.prepare = []() -> QCoro::Task<ServiceResult<>> { co_return ServiceResult<> {}; };
        fakes->takeoverSystem = std::make_shared<const TakeoverSystem>(std::move(system));
        fakes->durations.proxyLostRetry = 250ms; // the daemon's restart takes real time
        CoreServices services = fakes->services();
        services.helper = helper;
        // Real time: a read-back that a restart overtakes must run out, as in the application.
        services.clock = std::make_shared<SystemClock>();
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);

        core->takeoverOperations().setSystemProxy(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QVERIFY(core->takeover().systemProxyOn());
        QVERIFY(proxyOn());

        // Another client of the same program: its refused request passes the daemon's proxy
        // queue after the start-up recovery, so once it is answered the recovery has run.
        SocketHelperClient barrier(clientSettings());
        // bench/proxy-recovery asks for more cycles and reads the times printed.
        const int cycles = qEnvironmentVariableIntValue("PALVEX_TEST_RESTART_CYCLES") > 0
            ? qEnvironmentVariableIntValue("PALVEX_TEST_RESTART_CYCLES") : 20;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            m_daemon->kill(SIGKILL);
            QVERIFY(m_daemon->waitExit());
            QVERIFY(proxyOn()); // a killed daemon takes nothing back
            QVERIFY2(m_daemon->start(), qPrintable(m_daemon->log()));
            QElapsedTimer sinceStart;
            sinceStart.start();
            barrier.dropConnection();
            const ServiceResult<> refused = await(barrier.setSystemProxy(true, std::nullopt, std::nullopt));
            QVERIFY(!refused);
            QCOMPARE(refused.error().message, u"没有可用的代理监听端口。"_s);
            QTRY_VERIFY2_WITH_TIMEOUT(proxyOn(),
                qPrintable(u"cycle %1: %2; held %3; %4"_s.arg(cycle)
                               .arg(core->lastActionError().value_or(u"no error"_s))
                               .arg(core->takeover().systemProxyOn())
                               .arg(m_daemon->log())),
                10000);
            qInfo("restart cycle %d: proxy applied again %lld ms after the daemon listened", cycle, sinceStart.elapsed());
            QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        }
        // Core learns of the reapplied proxy from the daemon's answer, which can trail the file.
        QTRY_VERIFY_WITH_TIMEOUT(core->takeover().systemProxyOn(), 10000);

        // Turned off on purpose, the proxy stays off through the next restart.
        QTRY_VERIFY_WITH_TIMEOUT(core->takeoverOperations().canToggleTakeover(), 10000);
        core->takeoverOperations().setSystemProxy(false);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning() && !core->takeover().pendingTakeover(), 30000);
        QVERIFY(!proxyOn());
        m_daemon->kill(SIGKILL);
        QVERIFY(m_daemon->waitExit());
        QVERIFY(m_daemon->start());
        barrier.dropConnection();
        QVERIFY(!await(barrier.setSystemProxy(true, std::nullopt, std::nullopt)));
        QTest::qWait(500);
        QVERIFY(!proxyOn());
        core.reset();
    }

    // A daemon that stays away past the re-apply's attempts (an update replacing it, a restart):
    // no action of the user's led there, so a banner says so, never a sheet or the error banner,
    // and the switch shows what the settings hold, read back: still on when the daemon could not
    // take them back (killed, or its restore at exit out of time), off when it did. When a daemon
    // answers again the banner goes and the proxy is applied again, unless the user switched.
    void daemonAwayThenBack_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("stillOn");
        QTest::addColumn<bool>("userSwitchesOff");
        QTest::newRow("killed: the settings still point at the core") << int(SIGKILL) << true << false;
        QTest::newRow("stopped: it took them back") << int(SIGTERM) << false << false;
        QTest::newRow("the user turns it off meanwhile") << int(SIGKILL) << true << true;
    }
    void daemonAwayThenBack()
    {
        QFETCH(int, signal);
        QFETCH(bool, stillOn);
        QFETCH(bool, userSwitchesOff);
        auto helper = std::make_shared<SocketHelperClient>(clientSettings());
        QProcessEnvironment readerEnv;
        readerEnv.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
        readerEnv.insert(u"PALVEX_HELPER_PROXY_FILE"_s, document());
        auto reader = std::make_shared<BackendProxyStateReader>(*fakes->tools, readerEnv);
        TakeoverSystem system = TakeoverSystem::live({ helper, nullptr, reader, fakes->portOwners });
        system.prepare = []() -> QCoro::Task<ServiceResult<>> { co_return ServiceResult<> {}; };
        fakes->takeoverSystem = std::make_shared<const TakeoverSystem>(std::move(system));
        fakes->durations.proxyLostRetry = 5ms;
        fakes->durations.proxyLostWatch = 100ms;
        CoreServices services = fakes->services();
        services.helper = helper;
        // Real time: a read-back that a restart overtakes must run out, as in the application.
        services.clock = std::make_shared<SystemClock>();
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        core->takeoverOperations().setSystemProxy(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY(core->takeover().systemProxyOn());

        m_daemon->kill(signal);
        QVERIFY(m_daemon->waitExit());
        QCOMPARE(proxyOn(), stillOn);
        QTRY_VERIFY_WITH_TIMEOUT(core->problemNotice().has_value(), 10000);
        const ProblemNotice notice = *core->problemNotice();
        QVERIFY(notice.passive); // a banner: the window shows no sheet and is not brought forward
        QCOMPARE(notice.error.headline, TakeoverTexts::daemonAwayHeadline);
        QCOMPARE(notice.error.hint, TakeoverTexts::daemonAwayHint);
        QVERIFY2(notice.error.detail.value_or(QString()).startsWith(TakeoverTexts::proxyLostFailedPrefix + u"helper: "_s),
            qPrintable(notice.error.detail.value_or(QString())));
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QCOMPARE(core->takeover().systemProxyOn(), stillOn);
        // Still away a while later: the banner stays as it was.
        QTest::qWait(300);
        QCOMPARE(core->problemNotice(), std::optional<ProblemNotice>(notice));

        if (userSwitchesOff) {
            // The switch is the user's now: it says how it went (a sheet for what the user asked),
            // and the banner goes.
            core->takeoverOperations().setSystemProxy(false);
            QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning() && !core->takeover().pendingTakeover(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(core->problemNotice() != std::optional<ProblemNotice>(notice), 10000);
            if (core->problemNotice())
                QVERIFY(!core->problemNotice()->passive);
        }

        QVERIFY2(m_daemon->start(), qPrintable(m_daemon->log()));
        if (userSwitchesOff) {
            // The restarted daemon takes its backup back, and nothing applies the proxy again.
            QTRY_VERIFY_WITH_TIMEOUT(!proxyOn(), 10000);
            QTest::qWait(500);
            QVERIFY(!proxyOn());
            QVERIFY(!core->problemNotice() || !core->problemNotice()->passive);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!core->problemNotice(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(proxyOn(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(core->takeover().systemProxyOn(), 10000);
            QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        }
        core.reset();
    }
};

PALVEX_TEST_GUILESS_MAIN(TestDaemonRestart)
#include "tst_daemonrestart.moc"
