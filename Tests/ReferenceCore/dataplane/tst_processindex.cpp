// The index of which program holds a local client's socket: one scan of a process indexes every
// socket it holds, another program's socket is named from the lookup pool, an ended process
// leaves the index, and a route that waits for a name waits no longer than it was given.
#include "LoopbackKit.h"

#include "TestSupport.h"

#include "dataplane/ProcessIndex.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using namespace loopback;
using namespace palvex::dataplane;
using namespace Qt::StringLiterals;

namespace {

std::string ownName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
}

PeerSocket peerOf(const tcp::socket &accepted)
{
    const auto peer = tcpPeerSocket(accepted.remote_endpoint(), accepted.local_endpoint());
    return peer.value_or(PeerSocket {});
}

// The name `request` answers, from whichever thread it answers on.
std::string requested(const PeerSocket &socket)
{
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answer = promise->get_future();
    ProcessIndex::shared().request(socket, [promise](const std::string &name) { promise->set_value(name); });
    return answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? answer.get() : std::string("<no answer>");
}

} // namespace

class TestProcessIndex : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // 300 connections of this process: finding the first one's program indexes them all, so the
    // other 299 are named without reading this process's descriptors again.
    void oneScanIndexesEverySocket()
    {
        asio::io_context io;
        auto acceptor = listen(io);
        acceptor.listen(512);
        std::vector<tcp::socket> clients, accepted;
        for (int i = 0; i < 300; ++i) {
            clients.emplace_back(io);
            clients.back().connect(acceptor.local_endpoint());
            accepted.push_back(acceptor.accept());
        }
        std::vector<PeerSocket> peers;
        for (const auto &s : accepted) {
            peers.push_back(peerOf(s));
            QVERIFY(peers.back().inode != 0);
            QVERIFY(!ProcessIndex::shared().known(peers.back().inode));
        }
        QCOMPARE(ProcessIndex::shared().find(peers.front()), ownName());
        for (const auto &peer : peers)
            QCOMPARE(ProcessIndex::shared().known(peer.inode).value_or("<not indexed>"), ownName());
    }

    // Another program's socket is named by the pool; once that program has ended, its sockets
    // leave the index with the next scan.
    void anotherProgramAndItsEnd()
    {
        if (QStandardPaths::findExecutable(u"bash"_s).isEmpty() || QStandardPaths::findExecutable(u"sleep"_s).isEmpty())
            QSKIP("bash and sleep are needed");
        asio::io_context io;
        auto acceptor = listen(io);
        acceptor.listen(8);
        QProcess holder;
        holder.start(u"bash"_s, {u"-c"_s, u"exec 3<>/dev/tcp/127.0.0.1/%1; exec sleep 600"_s.arg(acceptor.local_endpoint().port())});
        QVERIFY(holder.waitForStarted());
        const tcp::socket fromSleep = acceptor.accept();
        // bash connects, then becomes sleep.
        const QString exe = u"/proc/%1/exe"_s.arg(holder.processId());
        QTRY_VERIFY(QFileInfo(exe).symLinkTarget().endsWith(u"/sleep"_s));
        const auto peer = peerOf(fromSleep);
        QVERIFY(peer.inode != 0);
        QCOMPARE(requested(peer), std::string("sleep"));
        QCOMPARE(ProcessIndex::shared().known(peer.inode).value_or("<not indexed>"), std::string("sleep"));

        holder.kill();
        QVERIFY(holder.waitForFinished());
        // A socket of this process, new to the index: the scan for it meets the ended holder.
        tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        const tcp::socket accepted = acceptor.accept();
        QCOMPARE(requested(peerOf(accepted)), ownName());
        QVERIFY(!ProcessIndex::shared().known(peer.inode));
    }

    // A route that waits for a name held back waits only as long as it was given; the name
    // still comes to those who asked once the scan runs.
    void waitsAreBounded()
    {
        QTemporaryDir dir;
        const std::string gate = QString(dir.path() + u"/gate"_s).toStdString();
        ProcessIndex::shared().holdUntil(gate);
        Runner runner;
        auto acceptor = listen(runner.io);
        acceptor.listen(8);
        tcp::socket client(runner.io);
        client.connect(acceptor.local_endpoint());
        const tcp::socket accepted = acceptor.accept();
        const auto peer = peerOf(accepted);
        const std::string waited = runOn(runner.io, processName(peer, std::chrono::milliseconds(50)));
        QCOMPARE(waited, std::string());

        auto promise = std::make_shared<std::promise<std::string>>();
        auto later = promise->get_future();
        ProcessIndex::shared().request(peer, [promise](const std::string &name) { promise->set_value(name); });
        QVERIFY(QFile(QString::fromStdString(gate)).open(QIODevice::WriteOnly));
        QCOMPARE(later.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        QCOMPARE(later.get(), ownName());
        ProcessIndex::shared().holdUntil({});
    }
};

PALVEX_TEST_GUILESS_MAIN(TestProcessIndex)
#include "tst_processindex.moc"
