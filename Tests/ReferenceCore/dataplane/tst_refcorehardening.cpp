// The running `palvex` against clients that send odd names, hold every descriptor or never read
// their event stream: refused names leave no forged or undecodable line, a flood of silent proxy
// connections leaves the control API answering, and non-reading event clients are dropped while
// reading ones keep their streams through events of megabytes.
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
#include <fstream>
#include <map>
#include <mutex>
#include <set>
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

// A stream that takes nothing for `ms` is dropped (5 s unless set).
void setEventStall(CoreHarness::Core &core, int ms)
{
    core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
    core.setEnv(u"PALVEX_TEST_EVENT_STALL_MS"_s, QString::number(ms));
}

// `count` selections of `group`, one after another: each makes a log event naming it. Sent from
// another thread: this one keeps reading the core's output, which would otherwise fill the pipe
// and stall the core.
std::vector<HttpReply> selectInTurn(CoreHarness::Core &core, const std::string &group, int count)
{
    HttpRequest select;
    select.method = "POST";
    select.token = core.token();
    std::vector<HttpRequest> requests;
    for (int i = 0; i < count; ++i) {
        select.target = "/v1/policies/" + group + (i % 2 ? "?select=DIRECT" : "?select=REJECT");
        requests.push_back(select);
    }
    std::vector<HttpReply> replies;
    std::atomic<bool> sent { false };
    std::thread sender([&] {
        replies = CoreHarness::callConcurrently(core.apiPort(), requests, 1);
        sent = true;
    });
    QDeadlineTimer deadline(60000);
    while (!sent && !deadline.hasExpired())
        QTest::qWait(20);
    sender.join();
    return replies;
}

// A megabyte of varied letters, as a broken or hostile provider's name would be; `first` tells
// two apart at once.
std::string megabyteName(char first)
{
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-";
    std::string name(1, first);
    name.reserve(1 << 20);
    for (std::size_t i = 1; i < (1 << 20); ++i)
        name += alphabet[(i * 7 + i / 37) % alphabet.size()];
    return name;
}

long rssKiB(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long value = 0;
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// Follows an event stream from a thread of its own, reading as fast as the core writes: the body
// is de-chunked and split into frames, and each connection event's record is checked to name the
// policy `group`, the chain [group, node] and the outbound `node`, whole (by its text: a parse of
// every record would make this reader the slow one).
class EventFollower {
public:
    struct Record {
        std::string event;
        std::int64_t id = 0;
        bool whole = false;
    };
    EventFollower(quint16 port, const std::string &token, std::string group, std::string node)
        : m_fd(connectTo(port))
        , m_names(",\"policy\":\"" + group + "\",\"chain\":[\"" + group + "\",\"" + node + "\"],\"outbound\":\"" + node + "\",")
    {
        const std::string request = "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
                                    "Authorization: Bearer " + token + "\r\n\r\n";
        ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
        m_thread = std::thread([this] { run(); });
    }
    ~EventFollower()
    {
        m_running = false;
        m_thread.join();
        ::close(m_fd);
    }
    bool closed() const { return m_closed; }
    int count(const std::string &event)
    {
        std::lock_guard lock(m_mutex);
        return m_counts[event];
    }
    std::vector<Record> connectionEvents()
    {
        std::lock_guard lock(m_mutex);
        return m_connectionEvents;
    }

private:
    void run()
    {
        std::string raw, body;
        bool head = true;
        std::size_t dataLeft = 0, crlfLeft = 0, scanned = 0;
        char buffer[1 << 16];
        while (m_running) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_closed = true;
                return;
            }
            raw.append(buffer, std::size_t(n));
            std::size_t pos = 0;
            if (head) {
                const auto end = raw.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                head = false;
                pos = end + 4;
            }
            while (pos < raw.size()) {
                if (dataLeft == 0 && crlfLeft == 0) {
                    const auto eol = raw.find("\r\n", pos);
                    if (eol == std::string::npos)
                        break;
                    dataLeft = std::strtoull(raw.c_str() + pos, nullptr, 16);
                    crlfLeft = 2;
                    pos = eol + 2;
                } else if (dataLeft > 0) {
                    const std::size_t take = std::min(dataLeft, raw.size() - pos);
                    body.append(raw, pos, take);
                    pos += take;
                    dataLeft -= take;
                } else {
                    const std::size_t take = std::min(crlfLeft, raw.size() - pos);
                    pos += take;
                    crlfLeft -= take;
                }
            }
            raw.erase(0, pos);
            std::size_t start = 0;
            for (;;) {
                const auto end = body.find("\n\n", std::max(start, scanned));
                if (end == std::string::npos) {
                    scanned = std::max(start, body.empty() ? 0 : body.size() - 1);
                    break;
                }
                frame(std::string_view(body).substr(start, end - start));
                start = scanned = end + 2;
            }
            body.erase(0, start);
            scanned -= start;
        }
    }
    void frame(std::string_view text)
    {
        if (!text.starts_with("event: "))
            return; // a keep-alive
        const auto eol = text.find('\n');
        const std::string event(text.substr(7, eol - 7));
        const auto data = text.find("data: ", eol);
        Record record { event };
        if ((event == "conn_open" || event == "conn_close") && data != std::string_view::npos) {
            const std::string_view payload = text.substr(data + 6);
            if (payload.starts_with("{\"id\":"))
                record.id = std::strtoll(payload.data() + 6, nullptr, 10);
            record.whole = payload.ends_with("}") && payload.find(m_names) != std::string_view::npos;
        }
        std::lock_guard lock(m_mutex);
        ++m_counts[event];
        if (event == "conn_open" || event == "conn_close")
            m_connectionEvents.push_back(std::move(record));
    }

    const int m_fd;
    const std::string m_names; // the members that name them, as the record writes them
    std::atomic<bool> m_running { true };
    std::atomic<bool> m_closed { false };
    std::mutex m_mutex;
    std::map<std::string, int> m_counts;
    std::vector<Record> m_connectionEvents;
    std::thread m_thread;
};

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

    // Event clients that never read are dropped once events pile up behind them and they take
    // nothing for the stall time, and their streams end; a client that reads keeps its stream.
    void nonReadingEventClientsAreDropped()
    {
        const std::string big(16 * 1024, 'g');
        CoreHarness::Core core;
        setEventStall(core, 1000);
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
        const StopReading stopReading { reading }; // declared after the thread: runs before its join
        std::vector<int> silent;
        for (int i = 0; i < 3; ++i)
            silent.push_back(openSilentEventStream(core.apiPort(), core.token()));
        QTRY_COMPARE_WITH_TIMEOUT(coreLog(core).count("event stream client connected"), 4, 5000);

        // 700 log events of 16 kB each, far more than a stream may have queued.
        const std::vector<HttpReply> replies = selectInTurn(core, big, 700);
        QCOMPARE(replies.size(), std::size_t(700));
        for (const auto &r : replies)
            QCOMPARE(r.status, 204);

        // Dropped by the stall time and a traffic tick; only then a read of them: reading, they
        // would keep their streams.
        QTRY_COMPARE_WITH_TIMEOUT(coreLog(core).count("WARN] event stream client dropped"), 3, 10000);
        for (int fd : silent) {
            const bool closed = readsToClose(fd, 10000);
            ::close(fd);
            QVERIFY2(closed, "a client that did not read still has its stream");
        }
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

    // A reader that stops reading for a while (its window busy, the machine loaded) keeps its
    // stream however many events pile up meanwhile, as long as it reads again within the stall
    // time, and then receives every one of them.
    void aReaderThatPausesKeepsItsStream()
    {
        const std::string big(16 * 1024, 'p');
        CoreHarness::Core core;
        setEventStall(core, 60000); // the pause is the sending below, far shorter
        core.writeProfile(QByteArray::fromStdString("[General]\napi-listen = 127.0.0.1:@API@\n[Proxy Group]\n" + big
                                                    + " = select, DIRECT, REJECT\n[Rule]\nFINAL,DIRECT\n"));
        QVERIFY(core.start());
        const int paused = openSilentEventStream(core.apiPort(), core.token());
        QTRY_COMPARE_WITH_TIMEOUT(coreLog(core).count("event stream client connected"), 1, 5000);

        // 700 log events of 16 kB each while it reads nothing: 11 MB, hundreds of events behind
        // its write.
        const std::vector<HttpReply> replies = selectInTurn(core, big, 700);
        QCOMPARE(replies.size(), std::size_t(700));
        for (const auto &r : replies)
            QCOMPARE(r.status, 204);

        // Read again: every selection's log event arrives, and the stream stays open.
        std::string received;
        const auto selections = [&] {
            std::size_t n = 0;
            for (auto at = received.find("event: log\n"); at != std::string::npos; at = received.find("event: log\n", at + 1))
                ++n;
            return n;
        };
        QDeadlineTimer deadline(30000);
        char buf[65536];
        bool closed = false;
        while (selections() < 701 && !closed && !deadline.hasExpired()) { // and "client connected"
            pollfd p { paused, POLLIN, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(paused, buf, sizeof buf, 0);
            closed = n <= 0;
            if (n > 0)
                received.append(buf, std::size_t(n));
        }
        QVERIFY2(!closed, "a reader that paused lost its stream");
        QVERIFY(selections() >= 701);
        QVERIFY(received.find(big) != std::string::npos);
        QCOMPARE(coreLog(core).count("event stream client dropped"), 0);
        ::close(paused);
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }

    // A connection through a megabyte-named node in a megabyte-named group makes events of
    // several megabytes each (every record carries its names whole). A client that reads keeps
    // its stream through a run of such connections and receives every event whole; one that
    // never reads is dropped, and what the core holds for it stays bounded.
    void megabyteEventsKeepAReadingStream()
    {
        const std::string node = megabyteName('n'), group = megabyteName('g');
        CoreHarness::Core core;
        setEventStall(core, 2000);
        core.writeProfile(QByteArray::fromStdString("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                                                    "[Proxy]\n" + node + " = direct\n[Proxy Group]\n" + group + " = select, " + node
                                                    + ", DIRECT\n[Rule]\nFINAL," + group + "\n"));
        QVERIFY(core.start());
        EventFollower reader(core.apiPort(), core.token(), group, node);
        QTRY_VERIFY_WITH_TIMEOUT(reader.count("log") > 0, 5000);
        const auto connectThrough = [&] {
            Client c;
            if (socksConnect(c, core.socksPort(), "127.0.0.1", origin->port()) != 0)
                return false;
            c.write("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
            return parseResponse(c.readAll()).body == "hello-origin";
        };
        // Closed ids told by a conn_close; -1 for an event not whole.
        const auto closedIds = [&] {
            std::set<std::int64_t> ids;
            for (const auto &record : reader.connectionEvents()) {
                if (!record.whole)
                    ids.insert(-1);
                else if (record.event == "conn_close")
                    ids.insert(record.id);
            }
            return ids;
        };

        // `count` connections one after another, ten a second, as an application opens them: each
        // brings its line, its open, its program's name and its close, 4 MiB and more apiece.
        // Made from another thread: this one keeps reading the core's output, as the application
        // does (a line of megabytes fills the pipe, and the core waits for it).
        long peak = 0; // the core's largest resident set meanwhile
        const auto connectInTurn = [&](int count) {
            std::atomic<int> made { 0 };
            std::atomic<bool> failed { false };
            std::thread worker([&] {
                for (int i = 0; i < count; ++i) {
                    failed = failed || !connectThrough();
                    peak = std::max(peak, rssKiB(core.pid()));
                    ++made;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
            QDeadlineTimer deadline(60000);
            while (made < count && !deadline.hasExpired())
                QTest::qWait(20);
            worker.join(); // each connection ends within its own time-outs
            return made == count && !failed;
        };
        constexpr int kReadConnections = 6;
        QVERIFY(connectInTurn(kReadConnections));
        QTRY_COMPARE_WITH_TIMEOUT(closedIds().size(), std::size_t(kReadConnections), 20000);
        QVERIFY(!closedIds().contains(-1));
        QVERIFY(!reader.closed());
        QCOMPARE(coreLog(core).count("event stream client dropped"), 0);
        QCOMPARE(coreLog(core).count("event stream client connected"), 1);

        // A client that never reads beside it: dropped once events pile up behind its stalled
        // write and it takes nothing for the stall time, while the reader goes on. Held, it would
        // keep over 400 MiB of events.
        const long before = rssKiB(core.pid());
        const int silent = openSilentEventStream(core.apiPort(), core.token());
        QTRY_COMPARE_WITH_TIMEOUT(coreLog(core).count("event stream client connected"), 2, 5000);
        constexpr int kMoreConnections = 30;
        peak = before;
        QVERIFY(connectInTurn(kMoreConnections));
        // Every event told (the core may still be writing the last lines when the connections
        // are done), and only then a read of the silent one: reading, it would keep its stream.
        QTRY_COMPARE_WITH_TIMEOUT(closedIds().size(), std::size_t(kReadConnections + kMoreConnections), 30000);
        QVERIFY(!closedIds().contains(-1));
        QTRY_COMPARE_WITH_TIMEOUT(coreLog(core).count("WARN] event stream client dropped"), 1, 10000);
        const bool closed = readsToClose(silent, 10000);
        ::close(silent);
        QVERIFY2(closed, "a client that did not read still has its stream");
        QVERIFY(!reader.closed());
        // Once told, the events are let go: the dropped stream holds none of them. (The peak
        // meanwhile is the events the loop had not sent yet while it waited on its own output.)
        const long after = rssKiB(core.pid());
        qInfo("core resident set: %ld MiB before the silent client, at most %ld MiB meanwhile, %ld MiB after", before / 1024,
              peak / 1024, after / 1024);
        QVERIFY2(after - before < 64 * 1024, "the core still holds the events of a client that did not read");
        core.signal(SIGTERM);
        QVERIFY(core.waitExit(5000));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreHardening)
#include "tst_refcorehardening.moc"
