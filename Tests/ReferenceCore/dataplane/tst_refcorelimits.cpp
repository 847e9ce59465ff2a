// The running `palvex` against a local user who means harm: a flood of idle control API
// connections leaves the owner's request answered, a tunnel whose client has finished is closed
// once its server stays silent, connections through a long rule do not each keep its text, and
// bursts of half-sent requests leave the core holding the descriptors it held before.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace loopback;
using namespace Qt::StringLiterals;
using CoreHarness::descriptorsOf;
using CoreHarness::raiseOwnDescriptors;
using CoreHarness::HttpReply;
using CoreHarness::HttpRequest;

namespace {

QByteArray coreLog(CoreHarness::Core &core)
{
    QFile f(core.logDir() + u"/core.log"_s);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sockets of one burst, closed with the test whatever happens.
struct Sockets : std::vector<int> {
    ~Sockets() { closeAll(); }
    void closeAll()
    {
        for (int fd : *this)
            if (fd >= 0)
                ::close(fd);
        clear();
    }
    // How many the core has closed (EOF or reset waiting to be read).
    int closedByPeer() const
    {
        int closed = 0;
        for (int fd : *this) {
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            closed += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        return closed;
    }
};

// True when the peer ends the connection within `ms` (bytes before it are read into `got`).
bool endsWithin(int fd, int ms, std::string *got = nullptr)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (deadline.hasExpired() || ::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return true;
        if (got)
            got->append(buf, std::size_t(n));
    }
}

qint64 residentKiB(qint64 pid)
{
    QFile f(u"/proc/%1/status"_s.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A server that takes every connection, reads what it is sent and never answers, or, with
// `replies` > 0, answers a byte every `interval` that many times and then closes.
class Upstream {
public:
    Upstream(asio::io_context &io, int replies = 0, std::chrono::milliseconds interval = {})
        : m_acceptor(listen(io))
        , m_replies(replies)
        , m_interval(interval)
    {
        acceptEach(m_acceptor, [this](tcp::socket socket) {
            asio::co_spawn(m_acceptor.get_executor(), serve(std::move(socket)), asio::detached);
        });
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    int accepted() const { return m_accepted; }

private:
    asio::awaitable<void> serve(tcp::socket socket)
    {
        ++m_accepted;
        auto executor = co_await asio::this_coro::executor;
        auto shared = std::make_shared<tcp::socket>(std::move(socket));
        // Reads to the client's end in the background, as a server does.
        asio::co_spawn(executor, drain(shared), asio::detached);
        for (int i = 0; i < m_replies; ++i) {
            asio::steady_timer wait(executor, m_interval);
            co_await wait.async_wait(asio::use_awaitable);
            boost::system::error_code ec;
            asio::write(*shared, asio::buffer("r", 1), ec);
        }
        if (m_replies > 0) {
            boost::system::error_code ec;
            shared->shutdown(tcp::socket::shutdown_send, ec);
        }
        m_kept.push_back(shared); // a silent server holds on
    }
    static asio::awaitable<void> drain(std::shared_ptr<tcp::socket> socket)
    {
        char buf[4096];
        boost::system::error_code ec;
        while (!ec)
            co_await socket->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    }

    tcp::acceptor m_acceptor;
    int m_replies;
    std::chrono::milliseconds m_interval;
    std::atomic<int> m_accepted { 0 };
    std::vector<std::shared_ptr<tcp::socket>> m_kept;
};

// Opens a tunnel to 127.0.0.1:`port` through the HTTP or the SOCKS5 listener; the socket, or -1.
int openTunnel(CoreHarness::Core &core, const QByteArray &path, std::uint16_t port, Client &client)
{
    if (path == "http") {
        if (connectTunnel(client, core.httpPort(), "127.0.0.1:" + std::to_string(port)) != 200)
            return -1;
    } else if (socksConnect(client, core.socksPort(), "127.0.0.1", port) != 0) {
        return -1;
    }
    return client.socket.native_handle();
}

std::size_t openConnections(CoreHarness::Core &core)
{
    const HttpReply reply = core.call("GET", "/v1/connections/active");
    return reply.status == 200 ? reply.json().as_array().size() : std::size_t(-1);
}

const QByteArray kListeners = "[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                              "socks5-listen = 127.0.0.1:@SOCKS@\n";

} // namespace

class TestRefcoreLimits : public QObject {
    Q_OBJECT

    std::unique_ptr<Runner> runner;

private Q_SLOTS:
    void init() { runner = std::make_unique<Runner>(); }
    void cleanup()
    {
        runner->stop();
        runner.reset();
    }

    // 2,000 idle connections without a token, kept past their time to authenticate: the core
    // holds at most 256 and closes the oldest for each new one, so the owner still gets in.
    void idleApiFloodLeavesTheOwnerIn()
    {
        if (!raiseOwnDescriptors(8192))
            QSKIP("this test needs 8,192 descriptors of its own");
        if (QStandardPaths::findExecutable(u"prlimit"_s).isEmpty())
            QSKIP("prlimit is not installed");
        CoreHarness::Core core;
        core.writeProfile(kListeners + "[Rule]\nFINAL,DIRECT\n");
        core.setLauncher({ u"prlimit"_s, u"--nofile=4096:4096"_s });
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_API_AUTH_MS"_s, u"600000"_s);
        QVERIFY(core.start());

        Sockets idle;
        for (int i = 0; i < 2000; ++i) {
            idle.push_back(connectTo(core.apiPort()));
            QVERIFY(idle.back() >= 0);
        }
        // Every one beyond the 256 pushed an older one out.
        QTRY_VERIFY_WITH_TIMEOUT(idle.closedByPeer() >= 2000 - 256, 20000);
        HttpRequest status;
        status.target = "/v1/status";
        status.token = core.token();
        const HttpReply reply = CoreHarness::call(core.apiPort(), status, std::chrono::seconds(5));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().at("pid").to_number<qint64>(), core.pid());
        QCOMPARE(coreLog(core).count("WARN] too many control API connections"), 1);
        // The owner's connections are never the ones pushed out.
        Sockets more;
        for (int i = 0; i < 300; ++i)
            more.push_back(connectTo(core.apiPort()));
        QCOMPARE(CoreHarness::call(core.apiPort(), status, std::chrono::seconds(5)).status, 200);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }

    // A connection has a fixed time to send a request with the token, however busy it keeps:
    // one sending wrong tokens is closed at it, one that authenticated stays.
    void timeToAuthenticate()
    {
        CoreHarness::Core core;
        core.writeProfile(kListeners + "[Rule]\nFINAL,DIRECT\n");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_API_AUTH_MS"_s, u"600"_s);
        QVERIFY(core.start());

        Sockets sockets;
        const int guessing = connectTo(core.apiPort());
        const int owner = connectTo(core.apiPort());
        sockets.push_back(guessing);
        sockets.push_back(owner);
        QVERIFY(guessing >= 0 && owner >= 0);
        const std::string wrong = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer wrong\r\n\r\n";
        const std::string right = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + core.token() + "\r\n\r\n";
        QCOMPARE(::send(owner, right.data(), right.size(), MSG_NOSIGNAL), ssize_t(right.size()));
        QElapsedTimer took;
        took.start();
        bool closed = false;
        std::string replies;
        while (!closed && took.elapsed() < 5000) {
            if (::send(guessing, wrong.data(), wrong.size(), MSG_NOSIGNAL) < 0)
                break;
            closed = endsWithin(guessing, 100, &replies);
        }
        QVERIFY2(took.elapsed() < 5000, "a connection without the token was kept");
        QVERIFY(replies.starts_with("HTTP/1.1 401"));
        // The owner's kept-alive connection outlives that time and still serves.
        QTest::qWait(200);
        QCOMPARE(::send(owner, right.data(), right.size(), MSG_NOSIGNAL), ssize_t(right.size()));
        std::string answer;
        endsWithin(owner, 500, &answer);
        QCOMPARE(QByteArray::fromStdString(answer).count("HTTP/1.1 200"), 2);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }

    // After the client finished sending, a server that never answers loses the tunnel after the
    // (shortened) silence; one that answers slowly keeps it until it is done.
    void halfClosedTunnels_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("replies");
        QTest::newRow("HTTP CONNECT, silent server") << QByteArray("http") << 0;
        QTest::newRow("SOCKS5, silent server") << QByteArray("socks5") << 0;
        QTest::newRow("HTTP CONNECT, slow server") << QByteArray("http") << 5;
        QTest::newRow("SOCKS5, slow server") << QByteArray("socks5") << 5;
    }

    void halfClosedTunnels()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, replies);
        constexpr int kIdleMs = 800;
        Upstream upstream(runner->io, replies, std::chrono::milliseconds(kIdleMs / 2));
        CoreHarness::Core core;
        core.writeProfile(kListeners + "[Rule]\nFINAL,DIRECT\n");
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_HALF_CLOSE_MS"_s, QString::number(kIdleMs));
        QVERIFY(core.start());

        Client client;
        const int fd = openTunnel(core, path, upstream.port(), client);
        QVERIFY(fd >= 0);
        client.write("request");
        ::shutdown(fd, SHUT_WR);
        QElapsedTimer took;
        took.start();
        std::string got;
        QVERIFY2(endsWithin(fd, 10000, &got), "the half-closed tunnel stays open");
        if (replies == 0) {
            QCOMPARE(got, std::string());
            QVERIFY(took.elapsed() >= kIdleMs - 100);
            QTRY_VERIFY_WITH_TIMEOUT(coreLog(core).contains("WARN] half-closed tunnel to 127.0.0.1:"), 5000);
        } else {
            // Longer than the silence allowed, but never silent that long.
            QCOMPARE(got, std::string(std::size_t(replies), 'r'));
            QVERIFY(!coreLog(core).contains("half-closed tunnel"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(openConnections(core), std::size_t(0), 5000);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }

    // 700 connections decided by a 16 kB rule, with three event-stream readers that never read:
    // the records share the rule's text and the readers are dropped, so the core grows little.
    void longRuleTextIsShared()
    {
        Origin origin(runner->io);
        const std::string keyword(16 * 1024, 'k');
        CoreHarness::Core core;
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_EVENT_STALL_MS"_s, u"1000"_s); // readers that take nothing this long are dropped
        core.writeProfile(kListeners + "[Rule]\nOR,((DOMAIN-KEYWORD," + QByteArray::fromStdString(keyword)
                          + "),(IP-CIDR,127.0.0.0/8,no-resolve)),DIRECT\nFINAL,REJECT\n");
        QVERIFY(core.start());
        const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/hello";
        const std::string host = "127.0.0.1:" + std::to_string(origin.port());
        // Sent from another thread: this one reads the core's output (a 16 kB line per
        // connection), which would otherwise fill the pipe and stall the core.
        int connectionLines = 0;
        auto through = [&](int count) {
            connectionLines += count;
            std::atomic<int> done { -1 };
            std::thread sender([&] {
                int ok = 0;
                for (int i = 0; i < count; ++i)
                    ok += proxiedGet(core.httpPort(), url, host).body == "hello-origin";
                done = ok;
            });
            QDeadlineTimer deadline(120000);
            while (done < 0 && !deadline.hasExpired())
                QTest::qWait(20);
            sender.join();
            // Every connection line out before the control API is asked anything: a core
            // stalled on a full pipe answers nothing.
            while (coreLog(core).count("DIRECT [OR,") < connectionLines && !deadline.hasExpired())
                QTest::qWait(20);
            return done == count;
        };
        QVERIFY(through(50)); // threads, buffers and caches made
        QTRY_COMPARE_WITH_TIMEOUT(openConnections(core), std::size_t(0), 5000);
        const HttpReply recent = core.call("GET", "/v1/connections");
        QVERIFY(recent.json().as_array().at(0).at("rule").as_string().size() > keyword.size());
        const qint64 before = residentKiB(core.pid());
        QVERIFY(before > 0);

        Sockets silent;
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(core.apiPort());
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            const std::string request = "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + core.token() + "\r\n\r\n";
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            silent.push_back(fd);
        }
        QTRY_COMPARE_WITH_TIMEOUT(coreLog(core).count("event stream client connected"), int(silent.size()), 5000);
        QVERIFY(through(700));
        QTRY_COMPARE_WITH_TIMEOUT(openConnections(core), std::size_t(0), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(coreLog(core).count("WARN] event stream client dropped"), int(silent.size()), 10000);
        // The core gives a burst's heap back on its next tick.
        QTRY_VERIFY_WITH_TIMEOUT(residentKiB(core.pid()) - before < 16 * 1024, 5000);
        qInfo("resident %lld KiB before, %lld KiB after 700 connections", before, residentKiB(core.pid()));
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }

    // Two rounds of 1,000 connections that send half a request and hang: once they are gone,
    // the core holds no more descriptors than it held before the first. Fewer is fine: one
    // the core holds for its own work, not for a connection, may have closed in between.
    void slowlorisLeavesNoDescriptors()
    {
        if (!raiseOwnDescriptors(4096))
            QSKIP("this test needs 4,096 descriptors of its own");
        if (QStandardPaths::findExecutable(u"prlimit"_s).isEmpty())
            QSKIP("prlimit is not installed");
        CoreHarness::Core core;
        core.writeProfile(kListeners + "[Rule]\nFINAL,DIRECT\n");
        core.setLauncher({ u"prlimit"_s, u"--nofile=4096:4096"_s });
        QVERIFY(core.start());
        const int start = descriptorsOf(core.pid());
        QVERIFY(start > 0);
        const std::string partial[] = {
            "CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1",                 // HTTP proxy
            std::string("\x05\x01", 2),                                       // SOCKS5 greeting
            "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Be", // control API
        };
        int settled = -1; // what the core holds once the first round has gone
        for (int round = 0; round < 2; ++round) {
            QElapsedTimer took;
            took.start();
            Sockets slow;
            for (int i = 0; i < 1000; ++i) {
                const int kind = i % 3;
                const quint16 port = kind == 0 ? core.httpPort() : kind == 1 ? core.socksPort() : core.apiPort();
                const int fd = connectTo(port);
                QVERIFY(fd >= 0);
                ::send(fd, partial[kind].data(), partial[kind].size(), MSG_NOSIGNAL);
                slow.push_back(fd);
            }
            QTRY_VERIFY_WITH_TIMEOUT(descriptorsOf(core.pid()) >= start + 600, 10000);
            const qint64 held = took.elapsed();
            slow.closeAll();
            if (round == 0) {
                QTRY_VERIFY_WITH_TIMEOUT(descriptorsOf(core.pid()) <= start, 15000);
                settled = descriptorsOf(core.pid());
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(descriptorsOf(core.pid()) <= settled, 15000);
            }
            qInfo("round %d: held after %lld ms, released after %lld ms", round, held, took.elapsed());
        }
        QCOMPARE(core.call("GET", "/v1/status").status, 200);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreLimits)
#include "tst_refcorelimits.moc"
