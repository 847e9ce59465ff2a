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
    explicit RefusingDataPlane(refcore::Engine &engine) : m_inner(refcore::makeNeutralDataPlane(engine)) { }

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

    int changes = 0;

private:
    std::unique_ptr<refcore::DataPlane> m_inner;
};

// One request on a fresh connection; the whole reply.
QByteArray exchange(std::uint16_t port, const QByteArray &request)
{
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
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, n);
    ::close(fd);
    return reply;
}

const char *kGood = "[General]\napi-listen = 127.0.0.1:6170\n[Proxy Group]\nProxy = select, DIRECT\n[Rule]\nFINAL,Proxy\n";
const char *kRefused = "[General]\napi-listen = 127.0.0.1:6170\n[Proxy Group]\nRefused = select, DIRECT\n[Rule]\nFINAL,Refused\n";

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

        asio::io_context io;
        refcore::Logger log;
        log.openFile("");
        refcore::Hooks hooks;
        refcore::Engine engine(io, log, hooks);
        std::vector<refcore::ProfileError> errors;
        engine.applyProfile(refcore::parseProfile(kGood, errors), path, false);
        auto plane = std::make_unique<RefusingDataPlane>(engine);
        RefusingDataPlane &refusing = *plane;
        engine.setDataPlane(std::move(plane));
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        const auto port = acceptor.local_endpoint().port();
        refcore::ApiServer api(engine, std::move(acceptor), "t", dir.filePath(u"core.log"_s).toStdString());
        api.start();
        // Stops and joins the server's thread however the test ends.
        struct Running {
            asio::io_context &io;
            asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
            std::thread thread { [this] { io.run(); } };
            ~Running()
            {
                guard.reset();
                io.stop();
                thread.join();
            }
        } running { io };

        const QByteArray auth = "Authorization: Bearer t\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        QVERIFY(exchange(port, "POST /v1/reload HTTP/1.1\r\n" + auth).startsWith("HTTP/1.1 204"));
        QCOMPARE(refusing.changes, 1);

        std::ofstream(path) << kRefused;
        const QByteArray reload = exchange(port, "POST /v1/reload HTTP/1.1\r\n" + auth);
        QVERIFY2(reload.startsWith("HTTP/1.1 400"), reload.constData());
        QVERIFY2(reload.contains("line 4: the data plane cannot serve \\\"Refused\\\""), reload.constData());
        const QByteArray switched = exchange(port, "POST /v1/profile?path=" + QByteArray::fromStdString(other) + " HTTP/1.1\r\n" + auth);
        QVERIFY2(switched.startsWith("HTTP/1.1 400"), switched.constData());
        QCOMPARE(refusing.changes, 1); // nothing applied
        QVERIFY(engine.profile().findGroup("Proxy"));
        QCOMPARE(engine.profilePath(), path);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestReloadRefusal)
#include "tst_refcorereloadrefusal.moc"
