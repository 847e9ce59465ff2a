// The index of which program holds a local client's socket: one scan of a process indexes every
// socket it holds, another program's socket is named from the lookup pool, an ended process
// leaves the index, a route that waits for a name waits no longer than it was given, and a stream
// or a flood of questions about clients already gone neither starves an older question nor makes
// the index hold more than its bound.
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

#include <atomic>
#include <future>
#include <thread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts `sleep` holding a connection to `acceptor` (bash connects, then becomes sleep); `accepted`
// is the listener's end of it.
void startSleepHolding(QProcess &holder, tcp::acceptor &acceptor, tcp::socket &accepted)
{
    holder.start(u"bash"_s, {u"-c"_s, u"exec 3<>/dev/tcp/127.0.0.1/%1; exec sleep 600"_s.arg(acceptor.local_endpoint().port())});
    QVERIFY(holder.waitForStarted());
    accepted = acceptor.accept();
    QTRY_VERIFY(QFileInfo(u"/proc/%1/exe"_s.arg(holder.processId())).symLinkTarget().endsWith(u"/sleep"_s));
}

// A question about a socket of this user that no process holds any more (its client has ended).
PeerSocket goneSocket(std::uint64_t n)
{
    return PeerSocket {std::uint32_t(::getuid()), (std::uint64_t(1) << 50) + n, [] { return false; }};
}

// Processes of this user newer than whatever was started before them, each holding `sockets`
// descriptors (one socket, duplicated): slow to read. Ended with this object.
class SlowProcesses {
public:
    SlowProcesses(int count, int sockets)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) { // system calls only: the parent has threads
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                for (int d = 1; d < sockets; ++d)
                    ::dup(fd);
                for (;;)
                    ::pause();
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~SlowProcesses()
    {
        for (const pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (const pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> m_children;
};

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
        tcp::socket fromSleep(io);
        startSleepHolding(holder, acceptor, fromSleep);
        if (QTest::currentTestFailed())
            return;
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

    // An older program's socket is asked about while questions about clients that have already
    // ended keep coming (one a millisecond), beside newer processes slow to read: the scan goes on
    // past them, so the older question is answered while the stream runs.
    void olderQuestionAnsweredDuringAStream()
    {
        if (QStandardPaths::findExecutable(u"bash"_s).isEmpty() || QStandardPaths::findExecutable(u"sleep"_s).isEmpty())
            QSKIP("bash and sleep are needed");
        asio::io_context io;
        auto acceptor = listen(io);
        acceptor.listen(8);
        QProcess holder;
        tcp::socket fromSleep(io);
        startSleepHolding(holder, acceptor, fromSleep);
        if (QTest::currentTestFailed())
            return;
        const auto peer = peerOf(fromSleep);
        QVERIFY(peer.inode != 0);
        const SlowProcesses newer(40, 500);

        std::atomic<bool> streaming {true};
        std::thread stream([&streaming] {
            for (std::uint64_t n = 0; streaming; ++n) {
                ProcessIndex::shared().request(goneSocket(n), [](const std::string &) {});
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        ProcessIndex::shared().request(peer, [promise](const std::string &name) { promise->set_value(name); });
        const auto status = answer.wait_for(std::chrono::seconds(10));
        streaming = false;
        stream.join();
        QCOMPARE(status, std::future_status::ready);
        QCOMPARE(answer.get(), std::string("sleep"));
        holder.kill();
        QVERIFY(holder.waitForFinished());
    }

    // A flood of questions about ended clients: what the index holds at once (asked and not yet
    // answered) never passes its bound, whatever it has taken into a scan, and every one is
    // answered in the end.
    void floodStaysBounded()
    {
        constexpr std::uint64_t kQuestions = 4 * ProcessIndex::kMaxWaiting;
        std::atomic<std::int64_t> unanswered {0}, most {0};
        for (std::uint64_t n = 0; n < kQuestions; ++n) {
            const auto now = ++unanswered;
            if (now > most)
                most = now;
            ProcessIndex::shared().request(goneSocket(std::uint64_t(1) << 40 | n), [&unanswered](const std::string &) { --unanswered; });
        }
        QVERIFY2(most.load() <= std::int64_t(ProcessIndex::kMaxWaiting) + 1, QByteArray::number(qlonglong(most.load())).constData());
        QTRY_COMPARE_WITH_TIMEOUT(unanswered.load(), std::int64_t(0), 60000);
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
