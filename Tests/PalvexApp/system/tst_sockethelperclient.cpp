// The daemon client's transport against a scripted daemon on a test socket: time-outs, the once
// gate among reply, connection end and expiry, the cached connection, the blocking quit calls and
// what each request carries.
#include "system/SocketHelperClient.h"

#include "PalvexHelperShared/HelperProtocol.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using HelperProtocol::Method;
using HelperProtocol::Reply;
using HelperProtocol::Request;

namespace {

// A daemon that answers as the test scripts it, on its own thread so that the blocking calls of
// the client can be answered while the test's thread waits.
class ScriptedDaemon final : public QObject {
    Q_OBJECT
public:
    // `connection` is the index of the accepted socket, counted from 0 in accept order. `reply`,
    // `closeConnection` and `isClosed` use the same index.
    struct Received {
        int connection = 0;
        Request request;
    };
    // None: hold the request unanswered.
    using Answer = std::function<std::optional<Reply>(const Request &)>;

    // The object is moved to its own thread before that thread starts. `listen()` runs there, and
    // the blocking invoke makes the constructor return only once the server listens, so a client
    // can connect straight away.
    explicit ScriptedDaemon(QString path, Answer answer) : m_path(std::move(path)), m_answer(std::move(answer))
    {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~ScriptedDaemon() override
    {
        // Sockets and server live on the daemon thread, so they are deleted there, before the
        // thread is quit and joined.
        QMetaObject::invokeMethod(this, [this] { qDeleteAll(m_sockets); delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Returns a copy under the lock, since the daemon thread appends while the test thread reads.
    QList<Received> received() const
    {
        QMutexLocker lock(&m_lock);
        return m_received;
    }
    // Counts every socket ever accepted, because closed sockets stay in the list. Tests use this
    // to tell whether the client opened a new connection.
    int connections() const
    {
        QMutexLocker lock(&m_lock);
        return m_sockets.size();
    }
    bool isClosed(int connection) const
    {
        QMutexLocker lock(&m_lock);
        return m_closed.contains(connection);
    }
    // Answers a held request now.
    void reply(int connection, Method method, Reply reply)
    {
        QMetaObject::invokeMethod(this, [this, connection, method, reply] {
            m_sockets[connection]->write(HelperProtocol::frame(HelperProtocol::encodeReply(method, reply)));
        }, Qt::BlockingQueuedConnection);
    }
    void closeConnection(int connection)
    {
        // `abort()` drops the connection at once, so the client sees the daemon end it.
        QMetaObject::invokeMethod(this, [this, connection] { m_sockets[connection]->abort(); }, Qt::BlockingQueuedConnection);
    }

Q_SIGNALS:
    void requestReceived();

private:
    void listen()
    {
        m_server = new QLocalServer;
        QVERIFY(m_server->listen(m_path));
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            // Drains every pending connection. The socket and its decoder are appended together
            // under the lock, so an index names the same entry in both lists.
            while (QLocalSocket *socket = m_server->nextPendingConnection()) {
                int index;
                {
                    QMutexLocker lock(&m_lock);
                    index = int(m_sockets.size());
                    m_sockets.append(socket);
                    m_decoders.append(HelperProtocol::FrameDecoder());
                }
                connect(socket, &QLocalSocket::disconnected, this, [this, index] {
                    QMutexLocker lock(&m_lock);
                    m_closed.insert(index);
                });
                connect(socket, &QLocalSocket::readyRead, this, [this, socket, index] { read(socket, index); });
            }
        });
    }
    void read(QLocalSocket *socket, int index)
    {
        // One read may hold part of a frame or several frames, so the decoder buffers the bytes
        // and the loop takes every complete payload.
        m_decoders[index].feed(socket->readAll());
        while (const auto payload = m_decoders[index].next()) {
            auto decoded = HelperProtocol::decodeRequest(*payload);
            const Request request = std::get<Request>(decoded);
            {
                QMutexLocker lock(&m_lock);
                m_received.append({ index, request });
            }
            if (std::optional<Reply> answer = m_answer(request)) {
                // The scripted answer's id is overwritten with the request's, so scripts need not
                // set it.
                answer->id = request.id;
                socket->write(HelperProtocol::frame(HelperProtocol::encodeReply(request.method, *answer)));
            }
            // Emitted for every decoded request, whether it was answered or held.
            Q_EMIT requestReceived();
        }
    }

    QString m_path;
    Answer m_answer;
    QThread m_thread;
    QLocalServer *m_server = nullptr;
    // Guards `m_sockets`, `m_closed` and `m_received`, which the test thread reads. `m_decoders`
    // is used only on the daemon thread.
    mutable QMutex m_lock;
    QList<QLocalSocket *> m_sockets;
    QList<HelperProtocol::FrameDecoder> m_decoders;
    QSet<int> m_closed;
    QList<Received> m_received;
};

// Version "5" with uid 0 is the hello the `replies` test treats as current and root. Status
// answers pid 77, and Start answers a pid and a log path. Every other method gets an empty reply,
// read as success.
std::optional<Reply> answerEverything(const Request &request)
{
    Reply reply;
    switch (request.method) {
    case Method::Hello:
        reply.version = u"5"_s;
        reply.uid = 0;
        break;
    case Method::Status:
        reply.pid = 77;
        break;
    case Method::Start:
        reply.pid = 4321;
        reply.logPath = u"/var/log/palvex/core.log"_s;
        break;
    default:
        break;
    }
    return reply;
}

// Runs a task to completion on a local event loop and returns its value.
template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Polls every 10 ms while processing events, so queued signals from the daemon are delivered.
// Returns false once the deadline, 10 s by default, passes.
bool waitUntil(const std::function<bool()> &condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace

class TestSocketHelperClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Gives each test its own socket file in `m_dir`, so a new server never meets an earlier
    // test's path.
    int m_serial = 0;

    // The pid and the two directories are what `requestsCarryTheirArguments` expects inside a
    // start request.
    SocketHelperClient::Settings settings(const QString &socket)
    {
        SocketHelperClient::Settings s;
        s.socketPath = socket;
        s.appPid = 4242;
        s.tokenDirectory = u"/home/u/.local/share/Palvex"_s;
        s.stateHome = u"/home/u/.local/state"_s;
        // Long enough never to fire unless a test shortens one.
        s.timeouts = { 20s, 20s, 20s, 20s, 20s, 20s, 20s, 20s };
        return s;
    }
    QString socketPath() { return m_dir.filePath(u"helper-%1.sock"_s.arg(++m_serial)); }

private Q_SLOTS:
    void lateReplyIsDroppedAndTheConnectionClosed()
    {
        const QString path = socketPath();
        ScriptedDaemon daemon(path, [](const Request &r) -> std::optional<Reply> {
            return r.method == Method::Status ? std::nullopt : answerEverything(r);
        });
        auto s = settings(path);
        // Status is never answered, so the 200 ms expiry fails it with the failing issue, and the
        // client closes connection 0.
        s.timeouts.status = 200ms;
        SocketHelperClient client(s);
        const ServiceResult<qint32> expired = await(client.status());
        QVERIFY(!expired);
        QCOMPARE(expired.error().message, u"helper: timed out"_s);
        QCOMPARE(expired.error().helperIssue, HelperIssue::failing);
        QVERIFY(waitUntil([&] { return daemon.isClosed(0); }));
        Reply late;
        late.id = 1;
        late.pid = 9;
        // Written to a connection the client has already closed, so no pending request may pick it
        // up.
        daemon.reply(0, Method::Status, late); // too late: nobody listens

        // The next request opens a new connection.
        QVERIFY(await(client.hello()));
        // Two connections: the expired request's connection is not reused.
        QCOMPARE(daemon.connections(), 2);
    }

    void expiryAfterTheReplyDoesNothing()
    {
        const QString path = socketPath();
        ScriptedDaemon daemon(path, answerEverything);
        auto s = settings(path);
        s.timeouts.status = 100ms;
        SocketHelperClient client(s);
        const ServiceResult<qint32> status = await(client.status());
        QVERIFY(status);
        QCOMPARE(*status, 77);
        // Waits past the 100 ms expiry of a request that was already answered. Its timer must
        // neither close connection 0 nor force a new one.
        QTest::qWait(400); // the request's expiry has passed
        QVERIFY(!daemon.isClosed(0));
        QVERIFY(await(client.status()));
        QCOMPARE(daemon.connections(), 1);
    }

    void anExpiryFailsTheOtherRequestOnItsConnection()
    {
        const QString path = socketPath();
        ScriptedDaemon daemon(path, [](const Request &r) -> std::optional<Reply> {
            return r.method == Method::Hello ? answerEverything(r) : std::nullopt;
        });
        auto s = settings(path);
        s.timeouts.status = 300ms;
        SocketHelperClient client(s);
        // The hello opens the one connection that the stop and status requests below share.
        // Neither of those two is answered.
        QVERIFY(await(client.hello())); // one connection for both
        QCoro::Task<ServiceResult<>> stopping = client.stop();
        // The status expiry after 300 ms closes the shared connection. Stop, whose own time-out is
        // 20 s, must then fail with a different "helper: " error, not its own time-out.
        const ServiceResult<qint32> status = await(client.status());
        const ServiceResult<> stopped = await(std::move(stopping));
        QCOMPARE(status.error().message, u"helper: timed out"_s);
        QVERIFY(!stopped);
        QVERIFY(stopped.error().message.startsWith(u"helper: "_s));
        QVERIFY(stopped.error().message != u"helper: timed out"_s);
        QCOMPARE(daemon.connections(), 1);
    }

    void anOldRequestsExpiryLeavesTheNewConnection()
    {
        const QString path = socketPath();
        ScriptedDaemon daemon(path, [](const Request &r) -> std::optional<Reply> {
            return r.method == Method::Status ? std::nullopt : answerEverything(r);
        });
        auto s = settings(path);
        s.timeouts.status = 300ms;
        SocketHelperClient client(s);
        QCoro::Task<ServiceResult<qint32>> old = client.status();
        QVERIFY(waitUntil([&] { return daemon.received().size() == 1; }));
        // Ends the pending status together with connection 0 before its 300 ms expiry.
        client.dropConnection(); // the old request ends with its connection
        const ServiceResult<qint32> oldResult = await(std::move(old));
        QVERIFY(oldResult.error().message.startsWith(u"helper: "_s));
        QVERIFY(await(client.hello())); // a new connection
        // The old request's expiry has passed. It must not close connection 1, which the client
        // now caches.
        QTest::qWait(600); // the old request's expiry has passed
        QVERIFY(!daemon.isClosed(1));
        QVERIFY(await(client.hello()));
        QCOMPARE(daemon.connections(), 2);

        // The daemon ending the old connection on its own does not touch the cache either.
        daemon.closeConnection(0);
        QVERIFY(await(client.hello()));
        QCOMPARE(daemon.connections(), 2);
    }

    void theDaemonClosingFailsTheRequest()
    {
        const QString path = socketPath();
        // Nothing is answered, so only the daemon's abort can end the stop request.
        ScriptedDaemon daemon(path, [](const Request &) -> std::optional<Reply> { return std::nullopt; });
        SocketHelperClient client(settings(path));
        QCoro::Task<ServiceResult<>> stopping = client.stop();
        QVERIFY(waitUntil([&] { return daemon.received().size() == 1; }));
        daemon.closeConnection(0);
        const ServiceResult<> stopped = await(std::move(stopping));
        QCOMPARE(stopped.error().message, u"helper: the daemon closed the connection"_s);
        QCOMPARE(stopped.error().helperIssue, HelperIssue::failing);
    }

    void noDaemonIsMissing()
    {
        const QString path = socketPath();
        // No server listens on the path, so the failure is classed as missing, with the path in
        // the message.
        SocketHelperClient client(settings(path));
        const ServiceResult<> ready = await(client.checkReady());
        QCOMPARE(ready.error().message, u"helper: no daemon at "_s + path);
        QCOMPARE(ready.error().helperIssue, HelperIssue::missing);
    }

    void blockingRestore()
    {
        const QString path = socketPath();
        ScriptedDaemon daemon(path, answerEverything);
        SocketHelperClient client(settings(path));
        // With `false` and no cached connection, nothing is opened or sent.
        client.restoreSystemProxySynchronously(false);
        QCOMPARE(daemon.connections(), 0);
        QVERIFY(daemon.received().isEmpty());

        // With `true` it connects and sends, and returns only after the reply.
        client.restoreSystemProxySynchronously(true); // waits for the reply on this thread
        QCOMPARE(daemon.received().size(), 1);
        QCOMPARE(daemon.received()[0].request.method, Method::RestoreSystemProxy);
        // Once a connection is cached, `false` still sends over it. Stop then reuses the same
        // connection, giving three requests on one connection.
        client.restoreSystemProxySynchronously(false); // a connection is open now: it is used
        client.stopSynchronously();
        QCOMPARE(daemon.received().size(), 3);
        QCOMPARE(daemon.received()[1].request.method, Method::RestoreSystemProxy);
        QCOMPARE(daemon.received()[2].request.method, Method::Stop);
        QCOMPARE(daemon.connections(), 1);
    }

    void blockingCallsAreBounded()
    {
        const QString path = socketPath();
        ScriptedDaemon daemon(path, [](const Request &) -> std::optional<Reply> { return std::nullopt; });
        auto s = settings(path);
        // 200 ms is the bound on `stopSynchronously` when no reply comes. The request is still
        // sent.
        s.timeouts.quitStop = 200ms;
        SocketHelperClient client(s);
        client.stopSynchronously(); // returns although nothing answers
        QCOMPARE(daemon.received().size(), 1);
    }

    void replies_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("uid");
        QTest::addColumn<QString>("ready"); // "" for success
        // Only version "5" with uid 0 passes `checkReady`. An older version or a non-root uid
        // gives the matching `HelperTexts` message.
        QTest::newRow("current, root") << u"5"_s << 0 << QString();
        QTest::newRow("old version") << u"4"_s << 0 << HelperTexts::outdated;
        QTest::newRow("not root") << u"5"_s << 501 << HelperTexts::notRoot;
    }
    void replies()
    {
        QFETCH(QString, version);
        QFETCH(int, uid);
        QFETCH(QString, ready);
        const QString path = socketPath();
        // The lambda captures the row's values by reference. That is valid because `daemon` is
        // declared after them, so it is destroyed first.
        ScriptedDaemon daemon(path, [&](const Request &r) -> std::optional<Reply> {
            Reply reply = *answerEverything(r);
            reply.version = version;
            reply.uid = uid;
            return reply;
        });
        SocketHelperClient client(settings(path));
        const ServiceResult<> result = await(client.checkReady());
        QCOMPARE(result ? QString() : result.error().message, ready);
        if (!result)
            QCOMPARE(result.error().helperIssue, HelperIssue::failing);
        // hello itself compares nothing.
        QCOMPARE(await(client.hello()).value(), (HelperHello { version, qint32(uid) }));
    }

    void refusalsPassUnchanged()
    {
        const QString path = socketPath();
        ScriptedDaemon daemon(path, [](const Request &r) -> std::optional<Reply> {
            Reply reply = *answerEverything(r);
            if (r.method == Method::Start)
                reply.error = u"the core is already running"_s; // the pid is that core's
            if (r.method == Method::SetSystemProxy)
                reply.error = u"没有可用的代理监听端口。"_s;
            return reply;
        });
        SocketHelperClient client(settings(path));
        const ServiceResult<HelperStartReply> started = await(client.start(u"/home/u/Work.conf"_s));
        QVERIFY(!started);
        QCOMPARE(started.error(), (ServiceError { u"the core is already running"_s, HelperIssue::none }));
        const ServiceResult<> proxy = await(client.setSystemProxy(true, std::nullopt, std::nullopt));
        QCOMPARE(proxy.error().message, u"没有可用的代理监听端口。"_s);
    }

    void requestsCarryTheirArguments()
    {
        const QString path = socketPath();
        ScriptedDaemon daemon(path, answerEverything);
        SocketHelperClient client(settings(path));
        // The start reply's pid and log path come back as a `HelperStartReply`.
        QCOMPARE(await(client.start(u"/home/u/Work.conf"_s)).value(),
            (HelperStartReply { 4321, u"/var/log/palvex/core.log"_s }));
        QVERIFY(await(client.setSystemProxy(false, std::nullopt, std::nullopt)));
        QVERIFY(await(client.setSystemProxy(true, HelperEndpoint { u"127.0.0.1"_s, 6252 }, HelperEndpoint { u"::1"_s, 6253 })));
        const auto received = daemon.received();
        QCOMPARE(received.size(), 3);
        // A start request carries the config path plus the pid and the two directories from
        // `settings()`.
        QCOMPARE(received[0].request.start,
            (HelperProtocol::StartArgs { u"/home/u/Work.conf"_s, 4242, u"/home/u/.local/share/Palvex"_s, u"/home/u/.local/state"_s }));
        // Turning the proxy off with no endpoints sends empty hosts and zero ports.
        QCOMPARE(received[1].request.proxy, (HelperProtocol::ProxyArgs { false, u""_s, 0, u""_s, 0 }));
        QCOMPARE(received[2].request.proxy, (HelperProtocol::ProxyArgs { true, u"127.0.0.1"_s, 6252, u"::1"_s, 6253 }));
    }

    // `PALVEX_HELPER_SOCKET` overrides the socket path, and without it the default
    // /run/palvex/helper.sock is used. The pid is this process's own, and both directories are
    // taken from `AppPaths`.
    void forApplication()
    {
        AppPaths paths = AppPaths::fromEnvironment(QProcessEnvironment());
        paths.apiTokenDirectory = u"/home/u/tokens"_s;
        paths.stateHome = u"/home/u/state"_s;
        QProcessEnvironment env;
        env.insert(u"PALVEX_HELPER_SOCKET"_s, u"/tmp/x.sock"_s);
        const auto s = SocketHelperClient::Settings::forApplication(paths, env);
        QCOMPARE(s.socketPath, u"/tmp/x.sock"_s);
        QCOMPARE(s.appPid, qint32(QCoreApplication::applicationPid()));
        QCOMPARE(s.tokenDirectory, u"/home/u/tokens"_s);
        QCOMPARE(s.stateHome, u"/home/u/state"_s);
        QCOMPARE(SocketHelperClient::Settings::forApplication(paths, QProcessEnvironment()).socketPath,
            u"/run/palvex/helper.sock"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestSocketHelperClient)
#include "tst_sockethelperclient.moc"
