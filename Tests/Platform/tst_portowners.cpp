/*
 * Checks that ProcPortOwners finds the processes listening on a TCP port by reading a proc tree.
 * It finds sockets in net/tcp and net/tcp6 by local port and state, then matches them to processes
 * through the socket:[inode] links in each pid's fd directory. Most cases use fake trees under a
 * temporary home, built from table rows by tcpLine and pid entries by addProcess. The last case
 * binds a real loopback socket and reads the live /proc. When no fd table shows a socket, the
 * owner falls back to the socket's uid, and to a process of a given core name run by that uid.
 */
#include "Platform/PortOwners.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The column header the kernel writes as the first line of net/tcp; each fake table starts with it
// so the rows sit where a real table puts them.
const QByteArray tcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                             "timeout inode\n";

// Builds one table row with the fields in kernel order: local address as hex address:port, a zero
// remote end, the state in hex (0A listening, 01 established), then the uid and inode in their
// columns; uid defaults to 0.
QByteArray tcpLine(const char *local, const char *state, const char *inode, const char *uid = "0")
{
    return QByteArray("   0: ") + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 "
        + uid + "        0 " + inode + " 1 0000000000000000 100 0 0 10 0\n";
}

// Creates <pid>/comm and <pid>/fd under root, and makes fd entries numbered 0, 1, 2 and on as
// symlinks to the given targets, the way /proc shows open descriptors.
void addProcess(const QString &root, int pid, const QByteArray &comm, const QStringList &fdTargets)
{
    TestSupport::writeFile(root + u'/' + QString::number(pid) + u"/comm"_s, comm + '\n');
    QDir().mkpath(root + u'/' + QString::number(pid) + u"/fd"_s);
    int fd = 0;
    for (const QString &target : fdTargets)
        QFile::link(target, root + u'/' + QString::number(pid) + u"/fd/"_s + QString::number(fd++));
}

} // namespace

class PortOwnersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void procTree()
    {
        TestSupport::TempHome home;
        const QString root = home.path() + u"/proc"_s;
        // Port 6252 = 0x186C. Inode 100 listens on IPv4, 101 on IPv6, 102 is an established
        // connection from that port, 103 listens on another port.
        TestSupport::writeFile(root + u"/net/tcp"_s,
            tcpHeader + tcpLine("0100007F:186C", "0A", "100") + tcpLine("0100007F:186C", "01", "102")
                + tcpLine("0100007F:186D", "0A", "103"));
        TestSupport::writeFile(root + u"/net/tcp6"_s,
            tcpHeader + tcpLine("00000000000000000000000001000000:186C", "0A", "101"));
        // nginx holds both the IPv4 and the IPv6 listener plus a descriptor that is no socket and
        // must be ignored; palvex shares the IPv6 one.
        addProcess(root, 900, "nginx", { u"/dev/null"_s, u"socket:[100]"_s, u"socket:[101]"_s });
        addProcess(root, 31, "palvex", { u"socket:[101]"_s });
        addProcess(root, 77, "client", { u"socket:[102]"_s, u"socket:[103]"_s });
        QDir().mkpath(root + u"/self"_s); // not a pid

        ProcPortOwners owners(root);
        const QString root0 = u"root"_s;
        // Each process appears once even when two matching sockets are open, and the expected list
        // is in pid order; the fourth field reads "root" for uid 0.
        QCOMPARE(owners.listeners(6252),
            QList<PortOwner>({ { u"palvex"_s, 31, 0u, root0 }, { u"nginx"_s, 900, 0u, root0 } }));
        // Only client's listening row 103 is on 6253; its established socket on 6252 did not make
        // it a listener in the check above.
        QCOMPARE(owners.listeners(6253), QList<PortOwner>({ { u"client"_s, 77, 0u, root0 } }));
        QVERIFY(owners.listeners(6170).isEmpty());
    }

    // Another user's listener whose descriptors cannot be read: one owner with the socket's uid,
    // named after that user's core when they run one.
    void anotherUsersListener()
    {
        TestSupport::TempHome home;
        const QString root = home.path() + u"/proc"_s;
        // Adding 4242 gives a uid that differs from the one running the test.
        const uint other = ::getuid() + 4242;
        const QByteArray uid = QByteArray::number(other);
        // Port 6252 = 0x186C, port 6253 = 0x186D; nobody's fd table shows either socket.
        TestSupport::writeFile(root + u"/net/tcp"_s,
            tcpHeader + tcpLine("0100007F:186C", "0A", "200", uid.constData())
                + tcpLine("0100007F:186D", "0A", "201", uid.constData()));
        // Neither palvex process lists a descriptor, so only the uid and the name can tie one of
        // them to the sockets.
        addProcess(root, 5000, "palvex", {});
        // The Uid line carries the socket's uid, which makes pid 5000 the match.
        TestSupport::writeFile(root + u"/5000/status"_s, "Name:\tpalvex\nUid:\t" + uid + '\t' + uid + '\t' + uid + '\t' + uid + "\n");
        addProcess(root, 5001, "palvex", {}); // this user's own core: not the holder
        TestSupport::writeFile(root + u"/5001/status"_s, "Name:\tpalvex\nUid:\t0\t0\t0\t0\n");

        // With the core name given, the owner is the process of that name whose uid matches the
        // socket's.
        const QList<PortOwner> named = ProcPortOwners(root, u"palvex"_s).listeners(6252);
        QCOMPARE(named.size(), 1);
        QCOMPARE(named.first().process, u"palvex"_s);
        QCOMPARE(named.first().pid, 5000);
        QCOMPARE(named.first().uid, std::optional<uint>(other));

        // Without a name there is no process to pick: the owner has an empty name, pid 0 and only
        // the uid.
        const QList<PortOwner> unnamed = ProcPortOwners(root).listeners(6253);
        QCOMPARE(unnamed.size(), 1);
        QCOMPARE(unnamed.first().process, QString());
        QCOMPARE(unnamed.first().pid, 0);
        QCOMPARE(unnamed.first().uid, std::optional<uint>(other));
    }

    void missingTablesGiveNobody()
    {
        TestSupport::TempHome home;
        // No net/tcp or net/tcp6 exists under this root, and the lookup yields an empty list
        // instead of failing.
        ProcPortOwners owners(home.path() + u"/proc"_s);
        QVERIFY(owners.listeners(80).isEmpty());
    }

    void realListenerIsThisProcess()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname then reads which one it gave.
        address.sin_port = 0;
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(fd, 1), 0);
        socklen_t length = sizeof address;
        QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
        const quint16 port = ntohs(address.sin_port);

        // The default constructor reads the live /proc; the socket is closed before any check so a
        // failing comparison cannot leave it open.
        const QList<PortOwner> found = ProcPortOwners().listeners(port);
        ::close(fd);
        QCOMPARE(found.size(), 1);
        // The kernel keeps at most 15 characters of a command name in comm, so the expected name
        // is cut the same way.
        QCOMPARE(found.first().process, QCoreApplication::applicationName().left(15));
        QCOMPARE(found.first().pid, ::getpid());
        QCOMPARE(found.first().uid, std::optional<uint>(::getuid()));
    }
};

PALVEX_TEST_GUILESS_MAIN(PortOwnersTest)
#include "tst_portowners.moc"
