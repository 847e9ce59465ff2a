// The running `palvex` against clients that send odd names, hold every descriptor or never read
// their event stream: refused names leave no forged or undecodable line, a flood of silent proxy
// connections leaves the control API answering, and non-reading event clients are dropped.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace loopback;
using namespace Qt::StringLiterals;
using CoreHarness::HttpReply;
using CoreHarness::HttpRequest;

namespace {

bool validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QByteArray coreLog(CoreHarness::Core &core)
{
    QFile f(core.logDir() + u"/core.log"_s);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads until the peer closes or `ms` pass; true on the peer's close.
bool readsToClose(int fd, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (deadline.hasExpired() || ::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            return false;
        char buf[65536];
        if (::recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
}

int connectTo(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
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

// A raw socket to the API that sends the event-stream request and then reads nothing: its
// receive buffer is made small before connecting, so the core's writes back up quickly.
int openSilentEventStream(quint16 port, const std::string &token)
{
    const int fd = connectTo(port, 4096);
    if (fd < 0)
        return -1;
    const std::string request = "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nAuthorization: Bearer "
                                + token + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

} // namespace

class TestRefcoreHardening : public QObject {
    Q_OBJECT

    std::unique_ptr<Runner> runner;
    std::unique_ptr<Origin> origin;

private Q_SLOTS:
    void init()
    {
        runner = std::make_unique<Runner>();
        origin = std::make_unique<Origin>(runner->io);
    }

    void cleanup()
    {
        runner->stop();
        origin.reset();
        runner.reset();
    }

    // A SOCKS5 name is a host name or an IP literal, or it is refused with "host unreachable"
    // before any rule sees it: the connection line stays one parsable line with its real port.
    void socksNamesThatAreNoHostNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("reply");
        QTest::newRow("space") << QByteArray("a b.test") << 4;
        QTest::newRow("forged connection line") << QByteArray("x.test:1 -> FAKE [FINAL] via DIRECT") << 4;
        QTest::newRow("colon and port") << QByteArray("localhost:1") << 4;
        QTest::newRow("NUL hides the rest") << QByteArray("localhost\0.ok", 13) << 4;
        QTest::newRow("control byte") << QByteArray("local\x01host") << 4;
        QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe.test") << 4;
        QTest::newRow("empty label") << QByteArray("a..test") << 4;
        QTest::newRow("label over 63") << QByteArray(64, 'a') + ".test" << 4;
        QTest::newRow("host name") << QByteArray("localhost") << 0;
        QTest::newRow("trailing dot") << QByteArray("localhost.") << 0;
        QTest::newRow("IPv4 literal") << QByteArray("127.0.0.1") << 0;
        QTest::newRow("IPv6 literal") << QByteArray("::ffff:127.0.0.1") << 0;
    }
    void socksNamesThatAreNoHostNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, reply);
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        Client c;
        QCOMPARE(socksConnect(c, core.socksPort(), name.toStdString(), origin->port()), reply);
        if (reply == 0) {
            c.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
            QCOMPARE(parseResponse(c.readAll()).body, std::string("hello-origin"));
            const auto recent = core.call("GET", "/v1/connections").json().as_array();
            QCOMPARE(recent.size(), std::size_t(1));
            QVERIFY(std::string(recent[0].at("target").as_string()).ends_with(":" + std::to_string(origin->port())));
        } else {
            QVERIFY(core.call("GET", "/v1/connections").json().as_array().empty());
        }
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
        // Every line the core wrote is one log line; none carries a second "->".
        for (const QByteArray &line : core.stdoutText().split('\n'))
            QVERIFY2(line.count(" -> ") <= 1 && !line.contains(":0 -> "), line.constData());
    }

    // Stdout, core.log and the event stream decode as UTF-8 whatever bytes a client sent.
    void outputStaysValidUtf8()
    {
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                          "socks5-listen = 127.0.0.1:@SOCKS@\nloglevel = debug\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        HttpRequest events;
        events.target = "/v1/events";
        events.token = core.token();
        events.headers.emplace_back("Accept", "text/event-stream");
        bool sent = false;
        const HttpReply stream = CoreHarness::readStream(core.apiPort(), events, std::chrono::seconds(10), [&](const std::string &body) {
            if (!sent && body.find("event stream client connected") != std::string::npos) {
                sent = true;
                Client socks;
                socksConnect(socks, core.socksPort(), "\xff\xfe\x80.test", origin->port());
                Client tunnel;
                connectTunnel(tunnel, core.httpPort(), "\xe4\xb8.test:443");
                proxiedGet(core.httpPort(), "http://%ff.test/", "x");
            }
            return body.find("refused: not a host name") != std::string::npos;
        });
        QVERIFY(sent);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
        const QByteArray out = core.stdoutText();
        QVERIFY2(validUtf8(out), out.constData());
        QVERIFY(validUtf8(coreLog(core)));
        QVERIFY2(validUtf8(QByteArray::fromStdString(stream.body)), stream.body.c_str());
        QVERIFY2(stream.body.find("refused: not a host name") != std::string::npos, stream.body.c_str());
        // The refusal names what was asked, with U+FFFD in place of the bytes that are not UTF-8.
        QVERIFY2(out.contains("SOCKS5 request for \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.test\" refused: not a host name"), out.constData());
    }

    // Started with a soft limit of 256 and a hard one of 1,024, the core takes the 1,024 and
    // keeps part of it for the control API: 2,000 silent proxy connections cannot stop it
    // answering. The ones beyond its budget are refused, with one warning for the burst.
    void silentConnectionsLeaveTheApiAnswering()
    {
        if (!CoreHarness::raiseOwnDescriptors(4096))
            QSKIP("this test needs 4,096 descriptors of its own");
        if (QStandardPaths::findExecutable(u"prlimit"_s).isEmpty())
            QSKIP("prlimit is not installed");

        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                          "socks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n");
        core.setLauncher({ u"prlimit"_s, u"--nofile=256:1024"_s });
        QVERIFY(core.start());

        struct Sockets : std::vector<int> {
            ~Sockets() { closeAll(); }
            void closeAll()
            {
                for (int fd : *this)
                    ::close(fd);
                clear();
            }
            // Closed by the core: refused.
            int closedByPeer() const
            {
                int closed = 0;
                for (int fd : *this) {
                    char byte;
                    closed += ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
                }
                return closed;
            }
        } silent;
        for (int i = 0; i < 2000; ++i) {
            silent.push_back(connectTo(i % 2 ? core.httpPort() : core.socksPort()));
            QVERIFY(silent.back() >= 0);
        }
        HttpRequest status;
        status.target = "/v1/status";
        status.token = core.token();
        auto statusAnswers = [&] {
            QElapsedTimer took;
            took.start();
            // A core out of descriptors answers only when the silent ones time out (30 s).
            const HttpReply reply = CoreHarness::call(core.apiPort(), status, std::chrono::seconds(5));
            qInfo("status answered in %lld ms beside 2,000 silent connections", took.elapsed());
            return reply.status == 200 && reply.json().at("pid").to_number<qint64>() == core.pid();
        };
        QVERIFY(statusAnswers());
        QFile limits(u"/proc/%1/limits"_s.arg(core.pid()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        QVERIFY2(limits.readAll().contains("Max open files            1024                 1024"), "soft limit not raised");

        // The budget of a 1,024 limit is below 500: the core closes at least 1,500 of them, and
        // it still answers once it holds all it may.
        QTRY_VERIFY_WITH_TIMEOUT(silent.closedByPeer() >= 1500, 15000);
        QVERIFY(statusAnswers());
        QCOMPARE(coreLog(core).count("WARN] too many proxy connections"), 1);

        silent.closeAll();
        // Room again: a proxied request goes through and ends the burst.
        const auto port = std::to_string(origin->port());
        QTRY_COMPARE_WITH_TIMEOUT(proxiedGet(core.httpPort(), "http://127.0.0.1:" + port + "/hello", "127.0.0.1:" + port).body,
                                  std::string("hello-origin"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(coreLog(core).contains("accepting proxy connections again"), 5000);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }

    // Event clients that never read are dropped once their queue passes its bound, and their
    // streams end; a client that reads keeps its stream.
    void nonReadingEventClientsAreDropped()
    {
        const std::string big(16 * 1024, 'g');
        CoreHarness::Core core;
        core.writeProfile(QByteArray::fromStdString("[General]\napi-listen = 127.0.0.1:@API@\n[Proxy Group]\n" + big
                                                    + " = select, DIRECT, REJECT\n[Rule]\nFINAL,DIRECT\n"));
        QVERIFY(core.start());

        std::atomic<bool> reading { true };
        std::atomic<bool> readerClosed { false };
        std::atomic<std::size_t> readerBytes { 0 };
        const int reader = openSilentEventStream(core.apiPort(), core.token());
        struct Joined : std::thread {
            using std::thread::thread;
            ~Joined()
            {
                if (joinable())
                    join();
            }
        };
        struct StopReading {
            std::atomic<bool> &flag;
            ~StopReading() { flag = false; }
        };
        Joined readerThread([&] {
            char buf[65536];
            while (reading) {
                pollfd p { reader, POLLIN, 0 };
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::recv(reader, buf, sizeof buf, 0);
                if (n <= 0) {
                    readerClosed = true;
                    return;
                }
                readerBytes += std::size_t(n);
            }
        });
        std::vector<int> silent;
        for (int i = 0; i < 3; ++i)
            silent.push_back(openSilentEventStream(core.apiPort(), core.token()));
        QTRY_COMPARE_WITH_TIMEOUT(coreLog(core).count("event stream client connected"), 4, 5000);

        // 700 log events of 16 kB each, far more than a stream may have queued.
        HttpRequest select;
        select.method = "POST";
        select.token = core.token();
        std::vector<HttpRequest> requests;
        for (int i = 0; i < 700; ++i) {
            select.target = "/v1/policies/" + big + (i % 2 ? "?select=DIRECT" : "?select=REJECT");
            requests.push_back(select);
        }
        // Sent from another thread: this one keeps reading the core's output, which would
        // otherwise fill the pipe and stall the core.
        std::vector<HttpReply> replies;
        std::atomic<bool> sent { false };
        Joined sender([&] {
            replies = CoreHarness::callConcurrently(core.apiPort(), requests, 1);
            sent = true;
        });
        const StopReading stopReading { reading }; // declared after the threads: runs before their joins
        QTRY_VERIFY_WITH_TIMEOUT(sent, 60000);
        QCOMPARE(replies.size(), requests.size());
        for (const auto &r : replies)
            QCOMPARE(r.status, 204);

        for (int fd : silent) {
            const bool closed = readsToClose(fd, 10000);
            ::close(fd);
            QVERIFY2(closed, "a client that did not read still has its stream");
        }
        QCOMPARE(coreLog(core).count("WARN] event stream client dropped"), 3);
        const std::size_t before = readerBytes;
        QTRY_VERIFY_WITH_TIMEOUT(readerBytes > before, 5000); // traffic events still arrive
        reading = false;
        readerThread.join();
        ::close(reader);
        QVERIFY(!readerClosed);
        QVERIFY(readerBytes > 700 * big.size());
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreHardening)
#include "tst_refcorehardening.moc"
