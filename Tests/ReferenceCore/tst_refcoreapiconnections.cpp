// The control API's hold on connections: clients that are slow, silent or gone lose their socket
// after the server's time-outs, while slow endpoints still answer. The server runs in this process
// with short time-outs.
#include "Api.h"
#include "CoreHarness.h"
#include "DataPlane.h"
#include "Engine.h"
#include "Hooks.h"
#include "Log.h"
#include "Profile.h"

#include <QTest>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

constexpr auto kReadTimeout = 300ms;
constexpr int kClosedWithinMs = 10000; // far above the time-out: only a socket kept for good fails
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The API server on a free loopback port, its io_context on a thread of its own (or run by the
// test, with `threaded` false).
class Server {
public:
    explicit Server(refcore::Hooks hooks, bool threaded = true,
                    const std::string &profileText = "[General]\napi-listen = 127.0.0.1:1\n[Rule]\nFINAL,DIRECT\n")
        : m_hooks(std::move(hooks))
        , m_engine(m_io, m_log, m_hooks)
    {
        std::vector<refcore::ProfileError> errors;
        refcore::Profile profile = refcore::parseProfile(profileText, errors);
        m_engine.applyProfile(std::move(profile), m_home.path().toStdString() + "/Work.conf", false);
        m_engine.setDataPlane(refcore::makeNeutralDataPlane(m_engine));
        asio::ip::tcp::acceptor acceptor(m_io, { asio::ip::make_address("127.0.0.1"), 0 });
        m_port = acceptor.local_endpoint().port();
        refcore::ApiTimeouts timeouts;
        timeouts.requestRead = kReadTimeout;
        m_server = std::make_unique<refcore::ApiServer>(m_engine, std::move(acceptor), kToken,
                                                        m_home.path().toStdString() + "/core.log", timeouts);
        m_server->start();
        if (threaded)
            m_thread = std::thread([this] { m_io.run(); });
    }
    ~Server()
    {
        asio::post(m_io, [this] {
            m_server->stop();
            m_io.stop();
        });
        if (m_thread.joinable())
            m_thread.join();
    }
    quint16 port() const { return m_port; }
    asio::io_context &io() { return m_io; }
    const refcore::ApiServer &api() const { return *m_server; }

    // Runs the server (not threaded) until `done` holds; false when it does not within 10 s.
    bool runUntil(const std::function<bool()> &done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            m_io.run_for(5ms);
        }
        return true;
    }

private:
    TestSupport::TempHome m_home;
    asio::io_context m_io;
    refcore::Logger m_log;
    refcore::Hooks m_hooks;
    refcore::Engine m_engine;
    std::unique_ptr<refcore::ApiServer> m_server;
    quint16 m_port = 0;
    std::thread m_thread;
};

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closes the connection within `ms` (EOF or reset; bytes before it are read).
bool closedByPeer(int fd, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return true;
    }
}

} // namespace

class TestCoreApiConnections : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stalledClientLosesItsConnection_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing sent") << QByteArray();
        QTest::newRow("headers unfinished") << QByteArray("GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        QTest::newRow("body unfinished")
            << QByteArray("POST /v1/reload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
        QTest::newRow("idle after a reply")
            << QByteArray("GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + QByteArray::fromStdString(kToken)
                          + "\r\n\r\n");
    }

    void stalledClientLosesItsConnection()
    {
        QFETCH(QByteArray, sent);
        Server server { refcore::Hooks {} };
        const int fd = connectTo(server.port());
        QVERIFY(fd >= 0);
        if (!sent.isEmpty())
            QCOMPARE(::send(fd, sent.constData(), std::size_t(sent.size()), MSG_NOSIGNAL), ssize_t(sent.size()));
        const bool closed = closedByPeer(fd, kClosedWithinMs);
        ::close(fd);
        QVERIFY(closed);
    }

    // The read time-out ends with the request: an endpoint slower than it still answers, and the
    // connection stays usable for the next request.
    void slowEndpointStillAnswers()
    {
        refcore::Hooks hooks;
        hooks.delayMs["status"] = int(kReadTimeout.count() * 3);
        Server server { hooks };
        CoreHarness::HttpRequest request;
        request.target = "/v1/status";
        request.token = kToken;
        const auto replies = CoreHarness::callConcurrently(server.port(), { request, request }, 1);
        QCOMPARE(replies.size(), std::size_t(2));
        for (const auto &reply : replies) {
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.json().at("pid").to_number<qint64>(), qint64(::getpid()));
        }
    }

    // With every descriptor in use, a waiting connection cannot be accepted: the server waits
    // for descriptors instead of retrying in a busy loop, and serves the connection once it can.
    void noDescriptorsLeft()
    {
        Server server { refcore::Hooks {}, false };
        server.io().poll(); // the accept is pending
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(client >= 0);

        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // No descriptor above the highest in use, and the free ones below it taken.
        int highest = client;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1)
                highest = std::max(highest, fd);
        rlimit low = saved;
        low.rlim_cur = rlim_t(highest) + 1;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> fillers;
        for (int fd; (fd = ::fcntl(client, F_DUPFD_CLOEXEC, 0)) >= 0;)
            fillers.push_back(fd);

        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int connected = ::connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a);
        const std::size_t handlers = server.io().run_for(300ms);

        for (int fd : fillers)
            ::close(fd);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        QCOMPARE(connected, 0);
        QVERIFY2(handlers < 50, qPrintable(u"%1 handlers ran while no descriptor was free"_s.arg(handlers)));

        const std::string request = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
        QCOMPARE(::send(client, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        std::string reply;
        for (int round = 0; round < 100 && reply.find("\r\n\r\n") == std::string::npos; ++round) {
            server.io().run_for(100ms);
            char buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                reply.append(buf, std::size_t(n));
        }
        ::close(client);
        QVERIFY2(reply.starts_with("HTTP/1.1 200"), reply.c_str());
    }

    // A head past the base bound is read only while the profile holds a name that long, and by
    // few connections without the token at once: the next one takes the place of the oldest,
    // which is closed, while the others are still read to the end and answered.
    void longHeadsWithoutTokenShareFewPlaces()
    {
        const std::string longName(40 * 1024, 'n');
        Server server { refcore::Hooks {}, false,
                        "[General]\napi-listen = 127.0.0.1:1\n[Proxy]\n" + longName + " = socks5, 127.0.0.1, 1\n[Rule]\nFINAL,DIRECT\n" };
        const std::string head = "POST /v1/policies/" + std::string(100 * 1024, 'g'); // the request line unfinished
        std::vector<int> fds;
        for (std::size_t i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            fds.push_back(fd);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(server.port());
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            std::size_t sent = 0;
            const std::size_t places = std::min<std::size_t>(i + 1, 2);
            // The server reads while the test sends: the socket buffers need not hold it all.
            QVERIFY(server.runUntil([&] {
                if (sent < head.size()) {
                    const ssize_t n = ::send(fd, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
                    if (n > 0)
                        sent += std::size_t(n);
                }
                if (sent < head.size() || server.api().longHeadCount() != places)
                    return false;
                if (i < 2)
                    return server.api().connectionCount() == places;
                // The third took the first one's place: the first is closed.
                char byte;
                const ssize_t n = ::recv(fds[0], &byte, 1, MSG_DONTWAIT);
                return n == 0 || (n < 0 && errno != EAGAIN);
            }));
        }
        QCOMPARE(server.api().connectionCount(), std::size_t(2));
        // The second is still read: with its end and the token it is answered (no such group).
        const std::string end = "?select=x HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken
                                + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        QCOMPARE(::send(fds[1], end.data(), end.size(), MSG_NOSIGNAL), ssize_t(end.size()));
        std::string reply;
        QVERIFY(server.runUntil([&] {
            char buf[4096];
            const ssize_t n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                reply.append(buf, std::size_t(n));
            return n == 0;
        }));
        QVERIFY2(reply.starts_with("HTTP/1.1 404"), reply.c_str());
        QCOMPARE(server.api().longHeadCount(), std::size_t(1)); // the third still reads
        for (int fd : fds)
            ::close(fd);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreApiConnections)
#include "tst_refcoreapiconnections.moc"
