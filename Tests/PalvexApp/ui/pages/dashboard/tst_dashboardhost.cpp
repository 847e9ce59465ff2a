// The host the dashboard groups a target under.
#include "ui/pages/dashboard/DashboardHost.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestDashboardHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // DashboardHost::of drops a trailing port and the brackets around an IPv6 address given with a
    // port, keeping letter case. A bracketed address with no port, a bare IPv6 address, a target
    // with a space (with or without a port), one with nothing before the colon and an empty string
    // all come back unchanged.
    void of_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("host");
        QTest::newRow("name and port") << u"h.example:443"_s << u"h.example"_s;
        QTest::newRow("case kept") << u"Mixed.Example:80"_s << u"Mixed.Example"_s;
        QTest::newRow("short IPv4 kept") << u"127.1:80"_s << u"127.1"_s;
        QTest::newRow("bracketed IPv6 and port") << u"[::1]:53"_s << u"::1"_s;
        QTest::newRow("bracketed IPv6 without port") << u"[::1]"_s << u"[::1]"_s;
        QTest::newRow("bare IPv6") << u"::1"_s << u"::1"_s;
        QTest::newRow("spaces") << u"a b"_s << u"a b"_s;
        QTest::newRow("spaces and a port") << u"a b:80"_s << u"a b:80"_s;
        QTest::newRow("no port") << u"example.com"_s << u"example.com"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only a port") << u":80"_s << u":80"_s;
    }
    void of()
    {
        QFETCH(QString, target);
        QFETCH(QString, host);
        QCOMPARE(DashboardHost::of(target), host);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestDashboardHost)
#include "tst_dashboardhost.moc"
