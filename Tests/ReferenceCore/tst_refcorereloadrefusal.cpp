// A reload or profile switch that the data plane cannot serve is refused with 400 and its message,
// and the engine keeps the profile it had. In process: the control API on loopback over a data
// plane that refuses profiles naming a given group.
#include "Api.h"
#include "DataPlane.h"
#include "Engine.h"
#include "Hooks.h"
#include "Log.h"
#include "Profile.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
namespace asio = boost::asio;

namespace {

// The neutral data plane, refusing profiles that declare a group named "Refused".
class RefusingDataPlane : public refcore::DataPlane {
public:
    // Wraps the neutral data plane; every method except refusal and profileChanged forwards to it.
    explicit RefusingDataPlane(refcore::Engine &engine) : m_inner(refcore::makeNeutralDataPlane(engine)) { }

    // A returned message refuses the candidate profile and nullopt accepts it; the second argument
    // is ignored, and the message quotes the group's own line so the API reply points at it.
    std::optional<std::string> refusal(const refcore::Profile &profile, const std::string &) override
    {
        if (const auto *g = profile.findGroup("Refused"))
            return "line " + std::to_string(g->line) + ": the data plane cannot serve \"Refused\"";
        return std::nullopt;
    }
    void start(std::optional<asio::ip::tcp::acceptor> http, std::optional<asio::ip::tcp::acceptor> socks5) override
    {
        m_inner->start(std::move(http), std::move(socks5));
    }
    void stop() override { m_inner->stop(); }
    // Counts calls instead of forwarding them, so tests can see whether a profile was actually
    // applied.
    void profileChanged() override { ++changes; }
    void preload(const refcore::Fixture &fixture) override { m_inner->preload(fixture); }
    refcore::TrafficTotals totals() override { return m_inner->totals(); }
    refcore::TrafficSample tick() override { return m_inner->tick(); }
    refcore::TrafficStats stats() override { return m_inner->stats(); }
    std::vector<refcore::ActiveConnection> active() override { return m_inner->active(); }
    std::vector<refcore::ConnectionRecord> recent() override { return m_inner->recent(); }
    bool close(std::uint64_t id) override { return m_inner->close(id); }
    void closeAll() override { m_inner->closeAll(); }
    std::vector<refcore::DnsEntry> dns() override { return m_inner->dns(); }
    std::int64_t flushDns() override { return m_inner->flushDns(); }
    refcore::RouteDecision route(std::string_view target) override { return m_inner->route(target); }
    asio::awaitable<refcore::ProbeOutcome> probe(std::string policy, std::string url) override
    {
        return m_inner->probe(std::move(policy), std::move(url));
    }
    asio::awaitable<refcore::IpLookup> ipInfo(std::string policy, int family, std::string lang) override
    {
        return m_inner->ipInfo(std::move(policy), family, std::move(lang));
    }

    // Read directly by the tests; only profileChanged changes it.
    int changes = 0;

private:
    std::unique_ptr<refcore::DataPlane> m_inner;
};

// One request on a fresh connection; the whole reply.
QByteArray exchange(std::uint16_t port, const QByteArray &request)
{
    // A plain blocking socket keeps the request on the test thread while the engine's io_context
    // runs on its own thread.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        qFatal("connect failed");
    ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
    QByteArray reply;
    char buffer[4096];
    // Reads until recv returns 0 or an error; the loop ends only because kAuth asks the server to
    // close after replying.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, n);
    ::close(fd);
    return reply;
}

const char *kGood = "[General]\napi-listen = 127.0.0.1:6170\n[Proxy Group]\nProxy = select, DIRECT\n[Rule]\nFINAL,Proxy\n";
const char *kRefused = "[General]\napi-listen = 127.0.0.1:6170\n[Proxy Group]\nRefused = select, DIRECT\n[Rule]\nFINAL,Refused\n";

// The bearer token "t" matches the one given to ApiServer; "Connection: close" ends exchange's
// read loop, and Content-Length 0 marks an empty POST body.
const QByteArray kAuth = "Authorization: Bearer t\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// An engine serving `profileText` from `path` behind the control API on a loopback port, its
// io_context on a thread of its own; stopped and joined however the test ends.
struct ServedEngine {
    // The profile is applied before the data plane is installed, so the first profile never passes
    // through refusal and is not counted in changes; the first reload then gives changes = 1.
    ServedEngine(const std::string &path, const std::string &profileText, const std::string &logPath)
        : engine(io, log, hooks)
    {
        log.openFile("");
        std::vector<refcore::ProfileError> errors;
        // Parse errors are not checked here; every caller passes a profile text the tests treat as
        // valid.
        engine.applyProfile(refcore::parseProfile(profileText, errors), path, false);
        auto owned = std::make_unique<RefusingDataPlane>(engine);
        // The raw pointer is taken before ownership moves into the engine and stays usable while
        // the engine lives.
        plane = owned.get();
        engine.setDataPlane(std::move(owned));
        // Port 0 lets the system pick a free loopback port, read back before the acceptor is moved
        // into the API server.
        asio::ip::tcp::acceptor acceptor(io, { asio::ip::address_v4::loopback(), 0 });
        port = acceptor.local_endpoint().port();
        api.emplace(engine, std::move(acceptor), "t", logPath);
        api->start();
        // The work guard, already built as a member, keeps run from returning while no request is
        // pending.
        thread = std::thread([this] { io.run(); });
    }
    // Releasing the guard and stopping the context lets run return; the thread is joined before
    // any member it uses is destroyed.
    ~ServedEngine()
    {
        guard.reset();
        io.stop();
        thread.join();
    }

    QByteArray post(const QByteArray &target) { return exchange(port, "POST " + target + " HTTP/1.1\r\n" + kAuth); }

    // Members are built in declaration order, so io, log and hooks exist before engine receives
    // them, and guard exists before the constructor body starts the thread.
    asio::io_context io;
    refcore::Logger log;
    refcore::Hooks hooks;
    refcore::Engine engine;
    RefusingDataPlane *plane = nullptr;
    std::uint16_t port = 0;
    std::optional<refcore::ApiServer> api;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread thread;
};

QByteArray withGeneral(const QByteArray &lines)
{
    // The given lines land in [General] after api-listen; the groups and rule match kGood, so only
    // the general settings differ between two texts.
    return "[General]\napi-listen = 127.0.0.1:6170\n" + lines + "[Proxy Group]\nProxy = select, DIRECT\n[Rule]\nFINAL,Proxy\n";
}

} // namespace

class TestReloadRefusal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reloadAndSwitchRefused()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(u"main.conf"_s).toStdString();
        const std::string other = dir.filePath(u"other.conf"_s).toStdString();
        std::ofstream(path) << kGood;
        std::ofstream(other) << kRefused;
        ServedEngine served(path, kGood, dir.filePath(u"core.log"_s).toStdString());

        // Reloading the unchanged valid file answers 204 and calls profileChanged exactly once.
        QVERIFY(served.post("/v1/reload").startsWith("HTTP/1.1 204"));
        QCOMPARE(served.plane->changes, 1);

        // Reload rereads the file at path, which now holds kRefused.
        std::ofstream(path) << kRefused;
        const QByteArray reload = served.post("/v1/reload");
        QVERIFY2(reload.startsWith("HTTP/1.1 400"), reload.constData());
        // The quotes arrive escaped as \", because the message is carried inside a quoted string
        // in the reply body.
        QVERIFY2(reload.contains("line 4: the data plane cannot serve \\\"Refused\\\""), reload.constData());
        const QByteArray switched = served.post("/v1/profile?path=" + QByteArray::fromStdString(other));
        QVERIFY2(switched.startsWith("HTTP/1.1 400"), switched.constData());
        // Neither refused request reached profileChanged, and the engine keeps both the Proxy
        // group and its original path.
        QCOMPARE(served.plane->changes, 1); // nothing applied
        QVERIFY(served.engine.profile().findGroup("Proxy"));
        QCOMPARE(served.engine.profilePath(), path);
    }

    // The settings a running core cannot take are compared as the application compares them:
    // enhanced mode and its backend by meaning, listeners and tun keys as written. A switch or
    // reload is refused exactly where the application would restart instead.
    void restartSettingsComparedAsTheApplicationDoes_data()
    {
        QTest::addColumn<QByteArray>("running");
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<bool>("restart");

        // Four spellings give 16 rows; only the "true" line counts as on, so a restart is expected
        // just when that changes, e.g. "0" to "true" restarts while "false" to absent does not.
        const QList<std::pair<const char *, QByteArray>> modes = {
            { "absent", "" },
            { "false", "enhanced-mode = false\n" },
            { "0", "enhanced-mode = 0\n" },
            { "true", "enhanced-mode = true\n" },
        };
        for (const auto &[runningName, runningLine] : modes)
            for (const auto &[nextName, nextLine] : modes) {
                const bool on = runningLine.contains("true"), nextOn = nextLine.contains("true");
                QTest::addRow("enhanced-mode %s -> %s", runningName, nextName) << runningLine << nextLine << (on != nextOn);
            }
        // "1" and "true" both mean on, so being written differently does not require a restart.
        QTest::newRow("enhanced-mode 1 -> true") << QByteArray("enhanced-mode = 1\n") << QByteArray("enhanced-mode=true\n") << false;
        // Only "true" and "1" mean on, as the application starts the core.
        QTest::newRow("enhanced-mode TRUE -> absent") << QByteArray("enhanced-mode = TRUE\n") << QByteArray() << false;
        // "yes" is not on while "1" is, so this change turns enhanced mode on and needs a restart.
        QTest::newRow("enhanced-mode yes -> 1") << QByteArray("enhanced-mode = yes\n") << QByteArray("enhanced-mode = 1\n") << true;
        // The later "false" decides the running state, which is off, the same as absent.
        QTest::newRow("last occurrence wins") << QByteArray("enhanced-mode = true\nenhanced-mode = false\n") << QByteArray() << false;
        // Setting the backend from absent needs a restart only when it becomes network-extension.
        QTest::newRow("backend absent -> other") << QByteArray() << QByteArray("enhanced-backend = daemon\n") << false;
        QTest::newRow("backend absent -> tunnel unit")
            << QByteArray() << QByteArray("enhanced-backend = network-extension\n") << true;
        // Spaces around '=' do not matter, but a bare port differs from its host:port form even
        // though both name the same listener, because listeners are compared as written.
        QTest::newRow("http-listen same") << QByteArray("http-listen = 127.0.0.1:6171\n")
                                          << QByteArray("http-listen=127.0.0.1:6171\n") << false;
        QTest::newRow("http-listen written otherwise") << QByteArray("http-listen = 127.0.0.1:6171\n")
                                                       << QByteArray("http-listen = 6171\n") << true;
        QTest::newRow("socks5-listen added") << QByteArray() << QByteArray("socks5-listen = 127.0.0.1:6172\n") << true;
        QTest::newRow("tun-mtu changed") << QByteArray("tun-mtu = 1500\n") << QByteArray("tun-mtu = 1400\n") << true;
        // Emptying a tun-related key counts as a change, while ipv6 and loglevel changes need no
        // restart.
        QTest::newRow("dns-server emptied") << QByteArray("dns-server = 1.1.1.1\n") << QByteArray("dns-server =\n") << true;
        QTest::newRow("ipv6 and loglevel") << QByteArray("ipv6 = false\n") << QByteArray("loglevel = debug\n") << false;
    }

    void restartSettingsComparedAsTheApplicationDoes()
    {
        QFETCH(QByteArray, running);
        QFETCH(QByteArray, next);
        QFETCH(bool, restart);
        QTemporaryDir dir;
        const std::string path = dir.filePath(u"main.conf"_s).toStdString();
        const std::string other = dir.filePath(u"other.conf"_s).toStdString();
        const std::string log = dir.filePath(u"core.log"_s).toStdString();
        const std::string runningText = withGeneral(running).toStdString();
        const std::string nextText = withGeneral(next).toStdString();
        std::ofstream(other) << nextText;
        // A required restart answers 409, separate from the 400 the data plane's refusal produces.
        const QByteArray expected = restart ? "HTTP/1.1 409" : "HTTP/1.1 204";

        {
            // Each block starts a fresh engine from the running text, so the switch and the reload
            // are tested from the same state.
            std::ofstream(path) << runningText;
            ServedEngine served(path, runningText, log);
            const QByteArray switched = served.post("/v1/profile?path=" + QByteArray::fromStdString(other));
            QVERIFY2(switched.startsWith(expected), switched.constData());
            if (restart)
                QVERIFY2(switched.contains("restart required: listen or enhanced-mode settings changed"), switched.constData());
            // A switch that needs a restart keeps the old path; one that is accepted adopts the
            // other file's path.
            QCOMPARE(served.engine.profilePath(), restart ? path : other);
        }
        {
            std::ofstream(path) << runningText;
            ServedEngine served(path, runningText, log);
            // The file is overwritten after the engine has started, so the reload reads the next
            // text while the engine still runs the old one.
            std::ofstream(path) << nextText;
            const QByteArray reloaded = served.post("/v1/reload");
            QVERIFY2(reloaded.startsWith(expected), reloaded.constData());
            // A reload that needs a restart is never applied, so profileChanged is not called; an
            // accepted one calls it once.
            QCOMPARE(served.plane->changes, restart ? 0 : 1);
            // The profile's text is the full text it was parsed from, so this shows which of the
            // two texts is active.
            QCOMPARE(served.engine.profile().text, restart ? runningText : nextText);
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(TestReloadRefusal)
#include "tst_refcorereloadrefusal.moc"
