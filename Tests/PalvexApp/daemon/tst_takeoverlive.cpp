// The takeover's live system services against the real daemon (root, a test socket, the file proxy
// backend) and a running reference core: the system proxy pointed at the core's listeners and read
// back as the core's, then taken back to the document it replaced; and how the daemon's failures
// arrive.
#include "../system/HelperBundle.h"
#include "CoreHarness.h"
#include "HelperHarness.h"
#include "PlatformFakes.h"
#include "SystemFakes.h"
#include "TestSupport.h"

#include "system/HelperReadiness.h"
#include "system/HelperStatus.h"
#include "system/ProxyStateReader.h"
#include "system/SocketHelperClient.h"
#include "system/SystemProxy.h"
#include "system/Takeover.h"

#include "PalvexHelperShared/FileProxyBackend.h"

#include "Platform/PortOwners.h"

#include <QTest>

#include <qcoro/qcorotask.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kOriginal = R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{"HTTPEnable":0,"HTTPProxy":"","HTTPPort":0,"SOCKSEnable":1,"SOCKSProxy":"10.0.0.1","SOCKSPort":1080,"ExceptionsList":["*.local"]}},{"id":"eth","name":"Ethernet","enabled":true,"proxies":{}}]})";

// The document as the backend reads it: every service and its settings, in order.
QList<NetworkService> servicesIn(const QString &path)
{
    return FileProxyBackend(path).copyServices();
}

template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

class TakeoverLiveTest : public QObject {
    Q_OBJECT

    std::unique_ptr<HelperHarness::RunDir> m_run;
    std::unique_ptr<HelperHarness::Daemon> m_daemon;
    std::unique_ptr<CoreHarness::Core> m_core;

    QString document() const { return m_daemon->dir() + u"/proxy.json"_s; }

    SocketHelperClient::Settings clientSettings(const QString &socket) const
    {
        QProcessEnvironment env;
        env.insert(u"PALVEX_HELPER_SOCKET"_s, socket);
        return SocketHelperClient::Settings::forApplication(AppPaths::fromEnvironment(), env);
    }

    QProcessEnvironment readerEnvironment() const
    {
        QProcessEnvironment env;
        env.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
        env.insert(u"PALVEX_HELPER_PROXY_FILE"_s, document());
        return env;
    }

private Q_SLOTS:
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon runs as root");
        m_run = std::make_unique<HelperHarness::RunDir>();
        QVERIFY(m_run->isValid());
        m_daemon = std::make_unique<HelperHarness::Daemon>();
        m_daemon->setEnv(u"PALVEX_HELPER_CLIENT"_s, QCoreApplication::applicationFilePath());
        m_daemon->setEnv(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, m_run->path() + u"/proxy-state"_s);
        TestSupport::writeFile(document(), kOriginal);
        QVERIFY(m_daemon->start());
        m_core = std::make_unique<CoreHarness::Core>();
        m_core->writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                             "socks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(m_core->start());
    }

    void cleanup()
    {
        m_core.reset();
        m_daemon.reset();
        m_run.reset();
    }

    void onThenOffRestoresTheDocument()
    {
        auto helper = std::make_shared<SocketHelperClient>(clientSettings(m_daemon->socketPath()));
        FakeDaemonService service;
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        HelperBundle bundle;
        auto readiness = std::make_shared<HelperReadiness>(*helper, service, compatibility, bundle.path(), bundle.path());
        FakeToolRunner tools;
        auto reader = std::make_shared<BackendProxyStateReader>(tools, readerEnvironment());
        auto owners = std::make_shared<ProcPortOwners>();
        const TakeoverSystem system = TakeoverSystem::live({ helper, readiness, reader, owners });
        const QString http = u"127.0.0.1:%1"_s.arg(m_core->httpPort());
        const QString socks = u"127.0.0.1:%1"_s.arg(m_core->socksPort());

        const ServiceResult<> prepared = await(system.prepare()); // the daemon answers as root
        QVERIFY2(prepared, qPrintable(prepared ? QString() : prepared.error().message));
        const QList<NetworkService> original = servicesIn(document());
        QCOMPARE(original.size(), 2);
        const SystemProxy::Status before = await(system.status(http, socks, true));
        QVERIFY(before.isAvailable);
        QVERIFY(!before.isPalvex);
        QCOMPARE(before.otherAddresses, QStringList { u"10.0.0.1:1080"_s });

        const ServiceResult<> on = await(system.set(true, TakeoverEndpoint { u"127.0.0.1"_s, m_core->httpPort() },
            TakeoverEndpoint { u"127.0.0.1"_s, m_core->socksPort() }));
        QVERIFY2(on, qPrintable(on ? QString() : on.error().message));
        for (const NetworkService &service : servicesIn(document())) // every enabled service points at the core
            QVERIFY(service.proxies.value(u"SOCKSPort"_s).integer() == std::int64_t(m_core->socksPort()));
        // Read back as the core's: every service points at its listeners, nothing foreign is left.
        const SystemProxy::Status applied = await(system.status(http, socks, true));
        QVERIFY(applied.isPalvex);
        QVERIFY(applied.otherAddresses.isEmpty());

        // Off: both endpoints absent; every service gets back what the daemon replaced.
        const ServiceResult<> off = await(system.set(false, std::nullopt, std::nullopt));
        QVERIFY2(off, qPrintable(off ? QString() : off.error().message));
        QCOMPARE(servicesIn(document()), original);
        QVERIFY(!await(system.status(http, socks, true)).isPalvex);
    }

    // A daemon refusal comes back as it was said; a daemon that cannot be reached is a daemon
    // problem the prompts act on.
    void failures()
    {
        auto helper = std::make_shared<SocketHelperClient>(clientSettings(m_daemon->socketPath()));
        const TakeoverSystem system = TakeoverSystem::live({ helper, nullptr, nullptr, nullptr });
        const ServiceResult<> refused = await(system.set(true, std::nullopt, std::nullopt));
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, u"没有可用的代理监听端口。"_s);
        QCOMPARE(refused.error().helperIssue, HelperIssue::none);
        QCOMPARE(TestSupport::readFile(document()), kOriginal);

        auto absent = std::make_shared<SocketHelperClient>(clientSettings(m_daemon->dir() + u"/no-daemon.sock"_s));
        const TakeoverSystem unreachable = TakeoverSystem::live({ absent, nullptr, nullptr, nullptr });
        const ServiceResult<> failed = await(unreachable.set(true, TakeoverEndpoint { u"127.0.0.1"_s, m_core->httpPort() },
            std::nullopt));
        QVERIFY(!failed);
        QVERIFY2(failed.error().message.startsWith(u"helper: "_s), qPrintable(failed.error().message));
        QVERIFY(failed.error().helperIssue != HelperIssue::none);
        QCOMPARE(TestSupport::readFile(document()), kOriginal);
    }
};

PALVEX_TEST_GUILESS_MAIN(TakeoverLiveTest)
#include "tst_takeoverlive.moc"
