// Who listens on a socket's path, from the kernel's socket table and /proc, without connecting:
// a listener, a queue that is full, a socket file nothing listens on any more, no socket, and a
// listening socket a child holds too (the one that made it comes first).
#include "TestSupport.h"

#include "system/UnixSocketTable.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int listenOn(const QString &path, int backlog)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0)
        return -1;
    return fd;
}

// Connects without waiting; the errno of a refused connect, or 0.
int connectTo(const QString &path, QList<int> &open)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    open << fd;
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
}

} // namespace

class UnixSocketTableTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listenerAt_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("listens");
        QTest::newRow("a listener") << u"listener"_s << true;
        QTest::newRow("its queue full") << u"full"_s << true;
        QTest::newRow("a listener held by a child too") << u"child"_s << true;
        QTest::newRow("a socket file nothing listens on") << u"stale"_s << false;
        QTest::newRow("a regular file") << u"file"_s << false;
        QTest::newRow("no file") << u"none"_s << false;
    }
    void listenerAt()
    {
        QFETCH(QString, what);
        QFETCH(bool, listens);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"helper.sock"_s);
        int fd = -1;
        QList<int> open;
        pid_t child = -1;
        const auto end = qScopeGuard([&] {
            if (child > 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
            for (const int client : std::as_const(open))
                ::close(client);
            if (fd >= 0)
                ::close(fd);
        });
        if (what == u"file")
            TestSupport::writeFile(path, "x");
        else if (what != u"none") {
            fd = listenOn(path, what == u"full" ? 0 : 8);
            QVERIFY(fd >= 0);
        }
        if (what == u"stale")
            ::close(std::exchange(fd, -1));
        if (what == u"full") {
            // Until a connect is refused for the queue (a connect would then wait or fail).
            int refused = 0;
            for (int i = 0; i < 8 && refused == 0; ++i)
                refused = connectTo(path, open);
            QCOMPARE(refused, EAGAIN);
        }
        if (what == u"child") {
            QVERIFY(::fcntl(fd, F_SETFD, 0) == 0);
            child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    ::pause();
            }
            QVERIFY(child > 0);
            // The child holds it once it runs (it made no exec, so it has it from the fork).
            QTRY_VERIFY(QFile::exists(u"/proc/%1/fd/%2"_s.arg(child).arg(fd)));
        }

        const UnixSocketTable::Listening found = UnixSocketTable::listenerAt(path);
        QCOMPARE(found.found, listens ? UnixSocketTable::Found::listener : UnixSocketTable::Found::none);
        if (!listens)
            return;
        QVERIFY(found.socketInode > 0);
        char link[64] {};
        QVERIFY(::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), link, sizeof link - 1) > 0);
        QCOMPARE(QByteArray(link), QByteArray("socket:[" + QByteArray::number(found.socketInode) + ']'));
        QList<qint64> expected { qint64(::getpid()) };
        if (child > 0)
            expected << child;
        QCOMPARE(UnixSocketTable::holders(u"/proc"_s, found.socketInode), expected);
    }
};

PALVEX_TEST_GUILESS_MAIN(UnixSocketTableTest)
#include "tst_unixsockettable.moc"
