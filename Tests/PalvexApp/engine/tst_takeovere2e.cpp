// The takeover end to end: the reference core as a child, a temporary home, and the system proxy
// in the daemon's file backend. Only the daemon's own write is done here, by a writer of that file.
#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/SettingsKeys.h"
#include "system/HelperPrompt.h"
#include "system/HelperReadiness.h"
#include "system/ProxyStateReader.h"
#include "system/SocketHelperClient.h"
#include "system/SystemProxy.h"

#include "../system/HelperBundle.h"
#include "SystemFakes.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "FileBackendTakeover.h"
#include "TestSupport.h"

#include "PalvexHelperShared/FileProxyBackend.h"
#include "PalvexHelperShared/HelperProtocol.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include "Platform/Defaults.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// A stand-in for the daemon on a test socket: it writes the system proxy into the file backend as
// the daemon does, answers at once or holds its answers (a new daemon still starting), and takes
// the proxy back when it closes a connection, as the daemon's lease ends with it.
class StandInDaemon final : public QObject {
public:
    StandInDaemon(const QString &path, QString document) : m_document(std::move(document))
    {
        QLocalServer::removeServer(path);
        m_server.listen(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
                auto decoder = std::make_shared<HelperProtocol::FrameDecoder>();
                connect(socket, &QLocalSocket::readyRead, this, [this, socket, decoder] {
                    decoder->feed(socket->readAll());
                    while (const std::optional<QByteArray> payload = decoder->next()) {
                        const auto decoded = HelperProtocol::decodeRequest(*payload);
                        if (const auto *request = std::get_if<HelperProtocol::Request>(&decoded))
                            received(socket, *request);
                    }
                });
            }
        });
    }
    bool isListening() const { return m_server.isListening(); }
    bool holding = false;
    qsizetype held() const { return m_held.size(); }

    // Ends every connection, taking the proxy back.
    void closeConnections()
    {
        for (const QPointer<QLocalSocket> &socket : std::exchange(m_sockets, {}))
            if (socket)
                socket->abort();
        QCoro::waitFor(FileBackendTakeover::write(m_document, false, std::nullopt, std::nullopt));
    }
    void answerHeld()
    {
        holding = false;
        for (const auto &[socket, request] : std::exchange(m_held, {}))
            if (socket)
                answer(socket, request);
    }

private:
    void received(QLocalSocket *socket, const HelperProtocol::Request &request)
    {
        if (holding)
            m_held.append({ socket, request });
        else
            answer(socket, request);
    }
    void answer(QLocalSocket *socket, const HelperProtocol::Request &request)
    {
        if (request.method == HelperProtocol::Method::SetSystemProxy) {
            const auto endpoint = [](const QString &host, qint64 port) -> std::optional<TakeoverEndpoint> {
                if (host.isEmpty() || port <= 0)
                    return std::nullopt;
                return TakeoverEndpoint { host, qint32(port) };
            };
            const auto &proxy = request.proxy;
            QCoro::waitFor(FileBackendTakeover::write(m_document, proxy.enabled, endpoint(proxy.httpHost, proxy.httpPort),
                endpoint(proxy.socksHost, proxy.socksPort)));
        }
        HelperProtocol::Reply reply;
        reply.id = request.id;
        socket->write(HelperProtocol::frame(HelperProtocol::encodeReply(request.method, reply)));
    }

    QString m_document;
    QLocalServer m_server;
    QList<QPointer<QLocalSocket>> m_sockets;
    QList<std::pair<QPointer<QLocalSocket>, HelperProtocol::Request>> m_held;
};

} // namespace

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

    // Enhanced mode where the daemon's files are installed, nothing listens on its socket and no
    // systemd starts it: the preparation finds that before anything is touched, so the running
    // core keeps its process; the prompt says the daemon is not running and how to start it (no
    // repair: these files are this bundle's), and no notice or banner speaks of the core. So also
    // on a desktop without a proxy setting, where the system proxy itself needs no daemon.
    void enhancedModeWithoutARunningDaemonLeavesTheCore_data()
    {
        QTest::addColumn<bool>("desktopProxySetting");
        QTest::newRow("a desktop with a proxy setting") << true;
        QTest::newRow("a desktop without one") << false;
    }
    void enhancedModeWithoutARunningDaemonLeavesTheCore()
    {
        QFETCH(bool, desktopProxySetting);
        const QString command = u"env -i PALVEX_HELPER_SOCKET=/run/palvex/helper.sock /opt/palvex/helper/PalvexHelper"_s;
        QProcessEnvironment environment;
        environment.insert(u"PALVEX_HELPER_SOCKET"_s, home->path() + u"/nothing-listens.sock"_s);
        auto helper = std::make_shared<SocketHelperClient>(
            SocketHelperClient::Settings::forApplication(AppPaths::fromEnvironment(), environment));
        FakeDaemonService service;
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        compatibility.isManaged = false;
        compatibility.isListening = false;
        compatibility.handStart = command;
        HelperBundle bundle;
        auto readiness = std::make_shared<HelperReadiness>(*helper, service, compatibility, bundle.path(), bundle.path());
        FakeAlertPresenter alerts;
        fakes->helperPrompt->attach(readiness.get(), &alerts);
        const auto detach = qScopeGuard([this] { fakes->helperPrompt->attach(nullptr, nullptr); });
        fakes->helperPrompt->setDurations({ 1ms });
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.takeoverSystem = nullptr;
        services.noSystemProxyStore = !desktopProxySetting;
        services.helper = helper;
        services.readiness = readiness;
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        core->run().start(false);
        QTRY_VERIFY_WITH_TIMEOUT(core->state() == Core::State::running(), 30000);
        const qint64 pid = core->run().childPid();
        QVERIFY(pid > 0);
        const QByteArray profileBytes = TestSupport::readFile(profile);
        QSignalSpy prompted(fakes->helperPrompt.get(), &HelperPrompt::repairRequested);

        QTRY_VERIFY_WITH_TIMEOUT(core->takeoverOperations().canToggleTakeover(), 10000);
        core->takeoverOperations().setEnhancedMode(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts.size(), 1, 10000);
        QCOMPARE(core->run().childPid(), pid);
        QCOMPARE(core->state(), Core::State::running());
        QCOMPARE(TestSupport::readFile(profile), profileBytes);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QVERIFY(!core->problemNotice());
        QCOMPARE(prompted.size(), 1);
        QCOMPARE(prompted.at(0).at(0).value<HelperIssue>(), HelperIssue::notRunning);
        const AlertPresenter::Alert alert = alerts.alerts.at(0);
        QCOMPARE(alert.title, PromptTexts::notRunningTitle);
        QCOMPARE(alert.text, PromptTexts::notRunningText + u"\n\n"_s + command);
        QCOMPARE(alert.buttons, (QStringList { PromptTexts::retryButton, PromptTexts::cancelButton }));
        QVERIFY(!alert.text.contains(u"helper: "_s));

        // "Retry" once the daemon runs asks again: still not running here, the same prompt, and
        // the core is still the same process.
        alerts.answer(0);
        QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts.size(), 2, 30000);
        QCOMPARE(alerts.alerts.at(1), alert);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QCOMPARE(core->run().childPid(), pid);
        QVERIFY(!core->problemNotice());
        core->run().stopForQuit();
    }

    // The daemon that holds the system proxy goes (an update replacing it), taking the proxy back:
    // at once the switch no longer shows it on but unconfirmed, while the application applies it
    // again through the next daemon, which answers only later; once that daemon has answered and
    // the proxy is read back, it shows on again.
    void daemonGoneShowsTheProxyUnconfirmed()
    {
        const QString socketPath = home->path() + u"/helper.sock"_s;
        StandInDaemon daemon(socketPath, document);
        QVERIFY(daemon.isListening());
        QProcessEnvironment environment;
        environment.insert(u"PALVEX_HELPER_SOCKET"_s, socketPath);
        auto helper = std::make_shared<SocketHelperClient>(
            SocketHelperClient::Settings::forApplication(AppPaths::fromEnvironment(), environment));
        QProcessEnvironment readerEnvironment;
        readerEnvironment.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
        readerEnvironment.insert(u"PALVEX_HELPER_PROXY_FILE"_s, document);
        auto reader = std::make_shared<BackendProxyStateReader>(*fakes->tools, readerEnvironment);
        TakeoverSystem system = TakeoverSystem::live({ helper, nullptr, reader, fakes->portOwners });
        system.prepare = []() -> QCoro::Task<ServiceResult<>> { co_return ServiceResult<> {}; };
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.takeoverSystem = std::make_shared<const TakeoverSystem>(std::move(system));
        services.helper = helper;
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
        core->takeoverOperations().setSystemProxy(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().workerRunning(), 30000);
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
        QVERIFY(core->takeover().systemProxyOn());
        QVERIFY(!core->takeover().systemProxyUnconfirmed());
        QVERIFY(core->takeoverOperations().displayedSystemProxyOn());
        QCOMPARE(proxies().value(ProxyKeys::httpPort), ProxyValue(int(httpPort)));

        daemon.holding = true;
        daemon.closeConnections();
        QVERIFY(proxies().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(core->takeover().systemProxyUnconfirmed(), 1000);
        QVERIFY(!core->takeoverOperations().displayedSystemProxyOn());
        // The application applies it again; the next daemon holds that until it is ready.
        QTRY_COMPARE_WITH_TIMEOUT(daemon.held(), 1, 10000);
        QVERIFY(core->takeover().systemProxyUnconfirmed());
        QVERIFY(!core->takeoverOperations().displayedSystemProxyOn());

        daemon.answerHeld();
        QTRY_VERIFY_WITH_TIMEOUT(!core->takeover().systemProxyUnconfirmed(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(core->takeoverOperations().displayedSystemProxyOn(), 10000);
        QVERIFY(core->takeover().systemProxyOn());
        QCOMPARE(proxies().value(ProxyKeys::httpPort), ProxyValue(int(httpPort)));
        QVERIFY2(!core->lastActionError(), qPrintable(core->lastActionError().value_or(QString())));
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
