/*
 * Checks `ListenConflict` in two steps. `port()` finds the port in an address-in-use error text,
 * and the table shows which texts count: the words "listen on", a host-and-port pair, and the
 * marker in exact case. `message()` parses the same way first and only then asks a
 * `FakePortOwners` who holds that port. It turns each owner into one line, or gives nullopt when
 * parsing fails or nobody holds the port.
 */
#include "system/ListenConflict.h"

#include "PlatformFakes.h"

#include <QTest>

using namespace Qt::StringLiterals;

class ListenConflictTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void port_data()
    {
        QTest::addColumn<QString>("text");
        // The check below compares `value_or(0)`, so 0 stands for nullopt. A row expecting 0 also
        // passes if `port()` returned 0 itself, as the "port 0" row could.
        QTest::addColumn<int>("port"); // 0: none
        QTest::newRow("IPv4") << u"error: listen on 127.0.0.1:6252: AddrInUse"_s << 6252;
        QTest::newRow("IPv6 in brackets") << u"error: listen on [::1]:6170: AddrInUse"_s << 6170;
        QTest::newRow("embedded in more text") << u"x\nerror: listen on 0.0.0.0:6253: AddrInUse (os error 98)"_s
                                               << 6253;
        // Without the marker, or with it in lower case, nothing is found, so the match is
        // case-sensitive.
        QTest::newRow("no AddrInUse") << u"error: listen on 127.0.0.1:6252: refused"_s << 0;
        QTest::newRow("AddrInUse without on") << u"error: bind 127.0.0.1:6252: AddrInUse"_s << 0;
        QTest::newRow("lower case marker") << u"error: listen on 127.0.0.1:6252: addrinuse"_s << 0;
        QTest::newRow("no port") << u"error: listen on localhost: AddrInUse"_s << 0;
        // 0 and 65536 are rejected, so only 1 to 65535 counts as a port.
        QTest::newRow("port 0") << u"error: listen on 127.0.0.1:0: AddrInUse"_s << 0;
        QTest::newRow("port 65536") << u"error: listen on 127.0.0.1:65536: AddrInUse"_s << 0;
        // A blank between the colon and the digits breaks the match.
        QTest::newRow("blank before port") << u"error: listen on 127.0.0.1: 6252: AddrInUse"_s << 0;
        // An empty host still names the port.
        QTest::newRow("no host") << u"error: listen on :6252: AddrInUse"_s << 6252;
    }
    void port()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        const auto found = ListenConflict::port(text);
        QCOMPARE(found.value_or(0), port);
    }

    void message()
    {
        FakePortOwners owners;
        // Two processes are registered on 6252, and the expected text has one line for each, in
        // the order set, joined by a newline and showing name(pid).
        owners.set(6252, { { u"nginx"_s, 812 }, { u"python3"_s, 9000 } });
        // `QCoro::waitFor` runs the coroutine to completion on a local event loop.
        const auto text = QCoro::waitFor(
            ListenConflict::message(owners, u"error: listen on 127.0.0.1:6252: AddrInUse"_s));
        QCOMPARE(text, std::optional(u"端口 6252 已被 nginx(812) 占用\n端口 6252 已被 python3(9000) 占用"_s));

        // Address in use, but nobody listens any more.
        QCOMPARE(QCoro::waitFor(ListenConflict::message(owners, u"error: listen on [::1]:6170: AddrInUse"_s)),
            std::nullopt);
        // Not an address-in-use text: nobody is looked up.
        const int before = owners.lookups();
        QCOMPARE(QCoro::waitFor(ListenConflict::message(owners, u"error: something else"_s)), std::nullopt);
        QCOMPARE(owners.lookups(), before);
    }
};

PALVEX_TEST_GUILESS_MAIN(ListenConflictTest)
#include "tst_listenconflict.moc"
