// The application's daemon client against the real daemon, bound by hand on a test socket as
// root, with the file proxy backend and the reference core; this test executable is the daemon's
// allowed client. Then Core itself starts a root core through it.
#include "../system/HelperBundle.h"
#include "CoreFakes.h"
#include "CoreHarness.h"
#include "HelperHarness.h"
#include "TestSupport.h"

#include "engine/Core.h"
#include "engine/SettingsKeys.h"
#include "system/HelperCommand.h"
#include "system/HelperLiveCheck.h"
#include "system/HelperReadiness.h"
#include "system/ProxyStateReader.h"
#include "system/SocketHelperClient.h"
#include "system/SystemProxy.h"

#include "PalvexHelperShared/FileProxyBackend.h"

#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/ProcessProbe.h"

#include <QDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The root core runs in enhanced mode: it creates a device, routes and rules. They belong in a
// network namespace of this test's own (made before main, while there is one thread), never on
// the host. The daemon's socket is a path, reachable from here as from anywhere.
const bool kIsolated = [] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        return false;
    // The datagram socket is only a handle for the interface ioctls; it never sends anything.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo {};
    // The value-initialised ifreq plus copying at most IFNAMSIZ - 1 bytes keeps the name
    // NUL-terminated.
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first because SIOCSIFFLAGS replaces the whole flag word: setting
    // only IFF_UP on a zeroed field would clear the device's other flags.
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    // up stays true only if the socket opened and both the read and the write of the flags
    // succeeded.
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    // The socket is closed whether or not the ioctls worked; only the result is kept.
    if (fd >= 0)
        ::close(fd);
    return up;
}();

// One enabled service with its HTTP proxy off and empty. It is written before each daemon start,
// and selfTest compares the document with it byte for byte to show that the self test's refused
// proxy request left the file untouched.
const QByteArray kOriginal = R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{"HTTPEnable":0,"HTTPProxy":"","HTTPPort":0}}]})";

// The document as the backend reads it: every service and its settings, in order.
QList<NetworkService> servicesIn(const QString &path)
{
    // Parsing through the backend lets a restore be checked by content: a rewrite with a different
    // byte layout but the same services and settings still compares equal.
    return FileProxyBackend(path).copyServices();
}

template <typename T>
T await(QCoro::Task<T> task)
{
    // waitFor runs the event loop until the task finishes, so a test can call the client's
    // coroutine API in plain sequence.
    return QCoro::waitFor(std::move(task));
}

bool processGone(qint64 pid)
{
    // A pid with no /proc entry is gone. Otherwise the state letter comes two bytes after the last
    // ')', because the command name in parentheses may itself contain ')'. Example: "1234 (core) Z
    // 1 ..." has its last ')' at index 10, so index 12 holds 'Z'. A zombie counts as gone, since
    // it has exited and only waits to be reaped.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

class TestHelperClientDaemon : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempHome> m_home;
    std::unique_ptr<HelperHarness::RunDir> m_run;
    std::unique_ptr<HelperHarness::Daemon> m_daemon;
    // Chosen per test in init and written into the profile's api-listen; the root core's token
    // file is named after it (api-token-<port>).
    quint16 m_apiPort = 0;
    QString m_profile;

    // The daemon's file backend edits this document in the daemon's directory; init writes
    // kOriginal there before starting the daemon.
    QString document() const { return m_daemon->dir() + u"/proxy.json"_s; }
    QString tokenDir() const { return m_home->dataHome() + u"/Palvex"_s; }

    // Only the socket path is supplied through the environment; every other setting comes from the
    // application's normal paths, as in the real application.
    SocketHelperClient::Settings clientSettings() const
    {
        QProcessEnvironment env;
        env.insert(u"PALVEX_HELPER_SOCKET"_s, m_daemon->socketPath());
        return SocketHelperClient::Settings::forApplication(AppPaths::fromEnvironment(), env);
    }

    // api-listen is always the per-test port; the given General lines follow it and the profile
    // ends with a single FINAL,DIRECT rule.
    void writeProfile(const QByteArray &general)
    {
        TestSupport::writeFile(m_profile,
            "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(m_apiPort) + "\n" + general + "\n[Rule]\nFINAL,DIRECT\n");
    }

private Q_SLOTS:
    // The root check comes first and the namespace check second, so a plain user run reports the
    // root reason.
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon runs as root");
        if (!kIsolated)
            QSKIP("no network namespace of its own: the root core's enhanced mode would route the host");
        m_home = std::make_unique<TestSupport::TempHome>();
        m_run = std::make_unique<HelperHarness::RunDir>();
        QVERIFY(m_run->isValid());
        m_daemon = std::make_unique<HelperHarness::Daemon>();
        // The daemon accepts requests only from the program named here, so this test executable is
        // made its allowed client.
        m_daemon->setEnv(u"PALVEX_HELPER_CLIENT"_s, QCoreApplication::applicationFilePath());
        m_daemon->setEnv(u"PALVEX_HELPER_STAGE_DIR"_s, m_run->path() + u"/stage"_s);
        m_daemon->setEnv(u"PALVEX_HELPER_LOG"_s, m_run->path() + u"/log/core.log"_s);
        m_daemon->setEnv(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, m_run->path() + u"/proxy-state"_s);
        // The document has to exist before the daemon starts, since the daemon reads and edits it
        // through its file backend.
        TestSupport::writeFile(document(), kOriginal);
        // The directory is created ahead of time because the root core writes the control token
        // into it (checked in requestsAgainstTheDaemon).
        QVERIFY(QDir().mkpath(tokenDir()));
        QVERIFY(m_daemon->start());
        m_apiPort = TestSupport::freeLoopbackPort();
        m_profile = m_home->dataHome() + u"/Palvex/profiles/Work.conf"_s;
        // Enhanced mode makes the root core create a device, routes and rules, which is why
        // kIsolated has to hold.
        writeProfile("enhanced-mode = true");
    }

    void cleanup()
    {
        // The daemon is destroyed before the run directory and the home it uses are removed.
        m_daemon.reset();
        m_run.reset();
        m_home.reset();
    }

    void requestsAgainstTheDaemon()
    {
        SocketHelperClient client(clientSettings());
        const auto ready = await(client.checkReady());
        QVERIFY2(ready, qPrintable(ready ? QString() : ready.error().message));
        // A status of 0 means no core is running; after a start it reports the core's pid.
        QCOMPARE(await(client.status()).value(), 0);

        const ServiceResult<HelperStartReply> started = await(client.start(m_profile));
        QVERIFY2(started, qPrintable(started ? QString() : started.error().message));
        QVERIFY(started->pid > 0);
        QCOMPARE(await(client.status()).value(), started->pid);
        // The root core wrote its control token into this user's token directory.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tokenDir() + u"/api-token-"_s + QString::number(m_apiPort)), 10000);
        // While a core runs, a second start is refused with this message rather than replacing the
        // running core.
        const ServiceResult<HelperStartReply> again = await(client.start(m_profile));
        QCOMPARE(again.error().message, u"the core is already running"_s);
        QVERIFY(await(client.stop()));
        QCOMPARE(await(client.status()).value(), 0);
        // The status drops to 0 as soon as stop answers, but the process can take longer to exit,
        // hence the wait on /proc.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(started->pid), 15000);

        // The system proxy: applied, read back as the core's, restored by the blocking call.
        QVERIFY(await(client.setSystemProxy(true, HelperEndpoint { u"127.0.0.1"_s, 6252 },
            HelperEndpoint { u"127.0.0.1"_s, 6253 })));
        QVERIFY(TestSupport::readFile(document()).contains("\"HTTPProxy\":\"127.0.0.1\""));
        QProcessEnvironment env;
        env.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
        env.insert(u"PALVEX_HELPER_PROXY_FILE"_s, document());
        // The reader finds the file backend and the document through env; the fake tool runner
        // stands in for any external commands it would run.
        FakeToolRunner tools;
        BackendProxyStateReader reader(tools, env);
        ProcPortOwners owners;
        // status compares the document's settings with both endpoints; isPalvex is true only while
        // they still point at them.
        const SystemProxy::Status status
            = await(SystemProxy::status(reader, owners, u"127.0.0.1:6252"_s, u"127.0.0.1:6253"_s, true));
        QVERIFY(status.isPalvex);
        // The blocking restore has to put the document back before it returns, since the checks
        // right after it read the file at once.
        client.restoreSystemProxySynchronously(true);
        QVERIFY(!TestSupport::readFile(document()).contains("\"HTTPProxy\":\"127.0.0.1\""));
        QVERIFY(!await(SystemProxy::status(reader, owners, u"127.0.0.1:6252"_s, u"127.0.0.1:6253"_s, true)).isPalvex);
    }

    // Readiness with an installation reported present: one hello, then only the short one; with
    // the daemon gone the installation path runs, once.
    void readinessAgainstTheDaemon()
    {
        HelperBundle bundle;
        SocketHelperClient client(clientSettings());
        FakeDaemonService service;
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        // The fakes decide whether an installation counts as present and record install calls; the
        // real client talks to the daemon.
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        const ServiceResult<> first = await(readiness.ensureReady());
        QVERIFY2(first, qPrintable(first ? QString() : first.error().message));
        // After one successful hello, recentlyReady lets the next ensureReady take the short check
        // only, so nothing is installed.
        QVERIFY(readiness.recentlyReady());
        QVERIFY(await(readiness.ensureReady()));
        QCOMPARE(compatibility.installCalls, 0);

        // With the daemon stopped, readiness falls back to the installer. The fake reports success
        // without starting anything, so checkReady still fails afterwards.
        m_daemon->kill(SIGTERM);
        QVERIFY(m_daemon->waitExit());
        const ServiceResult<> afterStop = await(readiness.ensureReady());
        QVERIFY(afterStop); // the fake installer "installed" it
        QCOMPARE(compatibility.installCalls, 1);
        QVERIFY(!await(client.checkReady()));
        compatibility.installResult = ServiceError { u"install failed"_s };
        QCOMPARE(await(readiness.ensureReady()).error().message,
            u"兼容辅助程序安装未完成或仍不可用，请在设置的「代理辅助程序」中点击修复"_s);
        // The failing second ensureReady reports the repair message without running the installer
        // again, so the count stays at 1.
        QCOMPARE(compatibility.installCalls, 1);
    }

    // The self test against the daemon and the reference core, through the command line.
    void selfTest()
    {
        SocketHelperClient client(clientSettings());
        FakeCompatibilityHelper compatibility;
        FakeDaemonService service;
        HelperBundle bundle;
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        QString printed;
        QTextStream out(&printed);
        // The live check prints its PASS/SKIP lines to out, which the tests compare as text.
        HelperLiveCheck check(client, compatibility, client.settings().tokenDirectory, out);
        const HelperCommand::Services services { client, readiness, service, [&] { return check.run(); } };

        // Not installed: nothing is asked of the daemon.
        compatibility.isInstalled = false;
        // Without a recognised installation, verify stops with exit code 1 before any request
        // reaches the daemon.
        QCOMPARE(HelperCommand::run(u"verify"_s, services, out), 1);
        QCOMPARE(printed, u"error: root-owned compatibility installation not recognized\n"_s);
        printed.clear();

        compatibility.isInstalled = true;
        QTemporaryDir temp; // the self test's own directory goes here, and must be gone after
        // TMPDIR points the self test's scratch directory into temp for this scope, so its removal
        // can be checked afterwards.
        TestSupport::ScopedEnv tmpdir("TMPDIR", temp.path().toUtf8());
        QCOMPARE(HelperCommand::run(u"verify"_s, services, out), 0);
        QCOMPARE(printed,
            u"PASS installed root-only files and authenticated helper\n"
            "PASS production proxy RPC reached helper validation without registration or network changes\n"
            "PASS real root core start/stop cycle 1, port released; TUN disabled\n"
            "PASS real root core start/stop cycle 2, port released; TUN disabled\n"_s);
        // Both start/stop cycles must leave no core running.
        QCOMPARE(await(client.status()).value(), 0);
        QVERIFY(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QVERIFY(TestSupport::readFile(document()) == kOriginal); // the proxy request changed nothing

        printed.clear();
        // hello reports the daemon's version and the uid it runs as.
        QCOMPARE(HelperCommand::run(u"hello"_s, services, out), 0);
        QCOMPARE(printed, u"helper version 5, uid 0\n"_s);
    }

    // On a desktop that keeps no system proxy setting the daemon refuses the proxy request before
    // looking at it: the self test says the stage does not apply, and passes on what does.
    void selfTestOnADesktopWithoutAProxySetting()
    {
        m_daemon.reset();
        // A fresh daemon with the same environment as init, plus the gnome backend, whose answer
        // depends on the desktop the client reports.
        m_daemon = std::make_unique<HelperHarness::Daemon>();
        m_daemon->setEnv(u"PALVEX_HELPER_CLIENT"_s, QCoreApplication::applicationFilePath());
        m_daemon->setEnv(u"PALVEX_HELPER_STAGE_DIR"_s, m_run->path() + u"/stage"_s);
        m_daemon->setEnv(u"PALVEX_HELPER_LOG"_s, m_run->path() + u"/log/core.log"_s);
        m_daemon->setEnv(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, m_run->path() + u"/proxy-state"_s);
        m_daemon->setEnv(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"gnome"_s); // the desktop's name decides
        QVERIFY(m_daemon->start());
        SocketHelperClient::Settings settings = clientSettings();
        // With this desktop the daemon refuses the proxy request, so the stage is printed as SKIP
        // and verify still exits 0.
        settings.desktop = u"XFCE"_s;
        SocketHelperClient client(settings);
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        FakeDaemonService service;
        HelperBundle bundle;
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        QString printed;
        QTextStream out(&printed);
        HelperLiveCheck check(client, compatibility, client.settings().tokenDirectory, out);
        const HelperCommand::Services services { client, readiness, service, [&] { return check.run(); } };
        QTemporaryDir temp;
        TestSupport::ScopedEnv tmpdir("TMPDIR", temp.path().toUtf8());
        QCOMPARE(HelperCommand::run(u"verify"_s, services, out), 0);
        QCOMPARE(printed,
            u"PASS installed root-only files and authenticated helper\n"
            "SKIP production proxy RPC: this desktop has no system proxy setting (the system proxy switch starts the core "
            "without the daemon)\n"
            "PASS real root core start/stop cycle 1, port released; TUN disabled\n"
            "PASS real root core start/stop cycle 2, port released; TUN disabled\n"_s);
    }

    // Another client's live system proxy: the self test's refused request changes neither the
    // document nor who owns it.
    void selfTestLeavesAnotherClientsProxyAlone()
    {
        const QList<NetworkService> original = servicesIn(document());
        SocketHelperClient other(clientSettings());
        // The other client's proxy is live before the self test runs, so the test can show that
        // the refused request changes neither the bytes nor who may restore them.
        QVERIFY(await(other.setSystemProxy(true, HelperEndpoint { u"127.0.0.1"_s, 6252 }, HelperEndpoint { u"127.0.0.1"_s, 6253 })));
        const QByteArray applied = TestSupport::readFile(document());
        QVERIFY(applied.contains("\"HTTPProxy\":\"127.0.0.1\""));

        SocketHelperClient client(clientSettings());
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        QString printed;
        QTextStream out(&printed);
        HelperLiveCheck check(client, compatibility, client.settings().tokenDirectory, out);
        const ServiceResult<> verified = await(check.run());
        QVERIFY2(verified, qPrintable(verified ? QString() : verified.error().message));
        // Four PASS lines: the proxy stage passes even though the request was refused.
        QCOMPARE(printed.count(u"PASS"_s), 4);
        QCOMPARE(TestSupport::readFile(document()), applied);

        // Still the other client's: its restore puts the document back.
        QVERIFY(await(other.setSystemProxy(false, std::nullopt, std::nullopt)));
        // Only the client that applied the proxy can restore it; the parsed services then equal
        // the original ones.
        QCOMPARE(servicesIn(document()), original);
    }

    void selfTestLeavesARunningCoreAlone()
    {
        SocketHelperClient other(clientSettings());
        const ServiceResult<HelperStartReply> started = await(other.start(m_profile));
        QVERIFY(started);
        SocketHelperClient client(clientSettings());
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        QString printed;
        QTextStream out(&printed);
        HelperLiveCheck check(client, compatibility, client.settings().tokenDirectory, out);
        // The check fails at once, prints nothing and leaves the other client's core running with
        // the same pid.
        QCOMPARE(await(check.run()).error().message, u"core is already running; diagnostic will not interrupt it"_s);
        QVERIFY(printed.isEmpty());
        QCOMPARE(await(client.status()).value(), started->pid);
        QVERIFY(await(other.stop()));
    }

    void selfTestRefusesACoreThatIsNotItsOwn()
    {
        // Restart the daemon so that its cores report another pid.
        m_daemon.reset();
        m_daemon = std::make_unique<HelperHarness::Daemon>();
        m_daemon->setEnv(u"PALVEX_HELPER_CLIENT"_s, QCoreApplication::applicationFilePath());
        m_daemon->setEnv(u"PALVEX_HELPER_STAGE_DIR"_s, m_run->path() + u"/stage"_s);
        m_daemon->setEnv(u"PALVEX_HELPER_LOG"_s, m_run->path() + u"/log/core.log"_s);
        m_daemon->setEnv(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, m_run->path() + u"/proxy-state"_s);
        m_daemon->setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // The test hooks make the daemon report pid 1 for its core, which the live check does not
        // take as the core it started.
        m_daemon->setEnv(u"PALVEX_TEST_STATUS"_s, u"pid=1"_s);
        QVERIFY(m_daemon->start());
        SocketHelperClient client(clientSettings());
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        QString printed;
        QTextStream out(&printed);
        HelperLiveCheck check(client, compatibility, client.settings().tokenDirectory, out,
            HelperLiveCheck::Durations { std::chrono::milliseconds(800), std::chrono::milliseconds(50), std::chrono::milliseconds(2000) });
        QCOMPARE(await(check.run()).error().message, u"root core did not become ready"_s);
        QCOMPARE(printed.count(u"PASS"_s), 2);
        // After the failure the check stops the core it started, so the status is back to 0.
        QCOMPARE(await(client.status()).value(), 0); // stopped after the failure
    }

    void coreStartsThroughTheDaemon()
    {
        QProcessEnvironment env;
        CoreFakes fakes;
        fakes.paths = AppPaths::fromEnvironment();
        // Default-constructed durations: the root core starts for real and needs the full waits.
        fakes.durations = CoreDurations {};
        CoreServices services = fakes.services();
        auto helper = std::make_shared<SocketHelperClient>(clientSettings());
        services.helper = helper;
        services.processes = std::make_shared<SystemProcessProbe>();
        services.clock = std::make_shared<SystemClock>();
        auto defaults = Defaults::inMemory();
        defaults->setString(SettingsKeys::configPath.name, m_profile);
        Core core(*defaults, std::nullopt, std::nullopt, false, services);
        // Core starts the root core through the daemon; privileged() confirms it went that way
        // rather than starting an unprivileged one.
        core.run().start(false);
        QTRY_VERIFY_WITH_TIMEOUT(core.state() == Core::State::running(), 20000);
        QVERIFY(core.privileged());
        const qint32 pid = await(helper->status()).value();
        QVERIFY(pid > 0);
        // The status is read right after stopForQuit returns and must already be 0; the process
        // itself may linger a little longer.
        core.run().stopForQuit();
        QCOMPARE(await(helper->status()).value(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 15000);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperClientDaemon)
#include "tst_helperclientdaemon.moc"
