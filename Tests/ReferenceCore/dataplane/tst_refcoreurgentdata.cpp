// A peer's TCP urgent byte in the middle of a tunnel through the running `palvex`: through either
// listener, in either direction, on the loop's kernel path, after the transfer has moved to a
// thread of its own, and with the peer finishing right behind the mark. Every byte arrives in
// order (the urgent one inline, where it was sent), and the core sleeps afterwards.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <map>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace loopback;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kListeners = "[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                              "socks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n";

constexpr char kUrgent = '!';

std::string pattern(std::size_t size, char first)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = char(first + int(i % 26));
    return out;
}

bool sendAll(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// Reads until `size` bytes have come, the peer closes, or `ms` pass.
std::string receive(int fd, std::size_t size, int ms)
{
    std::string out;
    QDeadlineTimer deadline(ms);
    char buffer[65536];
    while (out.size() < size) {
        pollfd p { fd, POLLIN, 0 };
        if (deadline.hasExpired() || ::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, std::size_t(n));
    }
    return out;
}

// A listener for the tunnels' far ends.
class Target {
public:
    Target()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~Target() { ::close(m_fd); }
    std::uint16_t port() const { return m_port; }
    // The next connection's socket, or -1 when none comes in time.
    int accept(int ms)
    {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, ms) <= 0)
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// CPU time of a process and of each of its threads, in clock ticks.
struct CpuTimes {
    long long total = 0;
    std::map<QString, long long> threads;
};

long long ticksOf(const QString &statPath)
{
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

CpuTimes cpuTimes(qint64 pid)
{
    CpuTimes times;
    times.total = ticksOf(u"/proc/%1/stat"_s.arg(pid));
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        times.threads[tid] = ticksOf(tasks + u'/' + tid + u"/stat"_s);
    return times;
}

// One tunnel through the core and its far end.
struct Tunnel {
    Client client;
    int far = -1;
    ~Tunnel()
    {
        if (far >= 0)
            ::close(far);
    }
};

} // namespace

class TestRefcoreUrgentData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void urgentByteIsRelayedAndNothingSpins()
    {
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        QVERIFY(core.start());
        Target target;
        QVERIFY(target.port() != 0);

        struct Case {
            const char *name;
            bool socks;
            bool upward; // the client sends; else the far end does
            std::size_t before; // bytes ahead of the urgent one
            bool finishAfter; // the sender ends right behind the mark, before anything is read
        };
        // 64 KiB: the kernel path on the connection's loop; 3 MiB: past the point where a
        // transfer moves to a thread of its own; 256 KiB with an end behind it: everything sits
        // in the core's buffers when the relay reaches the mark.
        const std::vector<Case> cases {
            { "HTTP up, on the loop", false, true, 64 * 1024, false },
            { "HTTP down, on the loop", false, false, 64 * 1024, false },
            { "HTTP up, on a thread", false, true, 3 * 1024 * 1024, false },
            { "HTTP down, on a thread", false, false, 3 * 1024 * 1024, false },
            { "HTTP up, then the end", false, true, 256 * 1024, true },
            { "HTTP down, then the end", false, false, 256 * 1024, true },
            { "SOCKS5 up, on the loop", true, true, 64 * 1024, false },
            { "SOCKS5 down, on the loop", true, false, 64 * 1024, false },
            { "SOCKS5 up, on a thread", true, true, 3 * 1024 * 1024, false },
            { "SOCKS5 down, on a thread", true, false, 3 * 1024 * 1024, false },
            { "SOCKS5 up, then the end", true, true, 256 * 1024, true },
            { "SOCKS5 down, then the end", true, false, 256 * 1024, true },
        };
        constexpr std::size_t kAfter = 20000;
        std::vector<std::unique_ptr<Tunnel>> open; // held through the quiet period below
        for (const Case &c : cases) {
            auto tunnel = std::make_unique<Tunnel>();
            const std::string where = "127.0.0.1:" + std::to_string(target.port());
            if (c.socks)
                QCOMPARE(socksConnect(tunnel->client, core.socksPort(), "127.0.0.1", target.port()), 0);
            else
                QCOMPARE(connectTunnel(tunnel->client, core.httpPort(), where), 200);
            tunnel->far = target.accept(10000);
            QVERIFY2(tunnel->far >= 0, c.name);
            const int near = tunnel->client.socket.native_handle();
            const int sender = c.upward ? near : tunnel->far;
            const int receiver = c.upward ? tunnel->far : near;

            const std::string before = pattern(c.before, 'a');
            const std::string after = pattern(kAfter, 'A');
            std::atomic<bool> sent { false };
            std::thread writer([&] {
                bool ok = sendAll(sender, before) && ::send(sender, &kUrgent, 1, MSG_OOB | MSG_NOSIGNAL) == 1
                    && sendAll(sender, after);
                if (ok && c.finishAfter)
                    ok = ::shutdown(sender, SHUT_WR) == 0;
                sent = ok;
            });
            if (c.finishAfter) {
                // Nothing is read until the sender is through, so the end waits behind the mark.
                QDeadlineTimer wait(5000);
                while (!sent && !wait.hasExpired())
                    QTest::qWait(10);
                QVERIFY2(sent, c.name);
            }
            const std::string expected = before + kUrgent + after;
            const std::string got = receive(receiver, expected.size() + (c.finishAfter ? 1 : 0), 20000);
            writer.join();
            QVERIFY2(sent, c.name);
            QVERIFY2(got.size() == expected.size(),
                (std::string(c.name) + ": " + std::to_string(got.size()) + " of "
                    + std::to_string(expected.size()) + " bytes")
                    .c_str());
            QVERIFY2(got == expected, c.name);
            open.push_back(std::move(tunnel));
        }

        // Every tunnel stays open and quiet: a relay spinning at a mark would show here.
        const CpuTimes start = cpuTimes(core.pid());
        QTest::qWait(2000);
        const CpuTimes end = cpuTimes(core.pid());
        const long long hz = ::sysconf(_SC_CLK_TCK);
        QVERIFY(start.total >= 0 && end.total >= 0);
        qInfo("the core's CPU time over the quiet 2 s: %.2f s", double(end.total - start.total) / double(hz));
        // A relay spinning at a mark takes a whole processor, or a third of one on a machine
        // busy three times over: 60 ticks and more in 2 s. Bounds well below that, and well above
        // the odd tick or few a quiet thread is charged (the kernel counts in whole ticks).
        QVERIFY2((end.total - start.total) * 4 < hz,
            QByteArray::number(double(end.total - start.total) / double(hz))
                .append(" s of CPU in 2 s")
                .constData());
        for (const auto &[tid, ticks] : end.threads) {
            const auto before = start.threads.find(tid);
            const long long used = ticks - (before == start.threads.end() ? 0 : before->second);
            QVERIFY2(used * 5 < hz, qPrintable(u"thread %1 used %2 ticks"_s.arg(tid).arg(used)));
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreUrgentData)
#include "tst_refcoreurgentdata.moc"
