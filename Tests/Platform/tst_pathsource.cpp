// Network path signatures: the signature's form, what counts as a change, and the scan of the
// kernel's files over a fixture tree (Wi-Fi, wired, virtual and down interfaces; both route tables).
#include "Platform/PathSource.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Creates any missing parent folders, then replaces the whole content of the file.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One fixture interface: the text of its sysfs type and operstate files, and whether it gets a
// device folder and a wireless folder.
struct Interface {
    QString name;
    QByteArray type;
    QByteArray operstate;
    bool device;
    bool wireless;
};

// Lays out a temporary folder like /sys/class/net and /proc/net. Its roots point there and are
// what scan and PathSource read, so the machine's real kernel files are never touched.
class FixtureTree {
public:
    FixtureTree()
    {
        roots.sysClassNet = dir.filePath(u"sys/class/net"_s);
        roots.procNet = dir.filePath(u"proc/net"_s);
    }

    void add(const Interface &i)
    {
        const QString base = roots.sysClassNet + u'/' + i.name;
        write(base + u"/type"_s, i.type + '\n');
        write(base + u"/operstate"_s, i.operstate + '\n');
        if (i.device)
            QDir().mkpath(base + u"/device"_s);
        if (i.wireless)
            QDir().mkpath(base + u"/wireless"_s);
    }

    // Only operstate is rewritten, so the next scan sees the new state with everything else
    // unchanged.
    void setOperstate(const QString &name, const QByteArray &state)
    {
        write(roots.sysClassNet + u'/' + name + u"/operstate"_s, state + '\n');
    }

    // The IPv4 table gets the header line the kernel prints above its rows; the IPv6 table has no
    // header line.
    void routes(const QByteArray &v4, const QByteArray &v6)
    {
        write(roots.procNet + u"/route"_s,
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + v4);
        write(roots.procNet + u"/ipv6_route"_s, v6);
    }

    QTemporaryDir dir;
    PathSignature::Roots roots;
};

// A machine with Wi-Fi and wired up, a wired interface down, a bridge and the loopback.
void standardMachine(FixtureTree &tree)
{
    // By the expected scans, only wlan0 and eth0 count. docker0 has no device folder and is
    // dropped as virtual, eth1 is down, and lo has type 772.
    tree.add({ u"wlan0"_s, "1", "up", true, true });
    tree.add({ u"eth0"_s, "1", "up", true, false });
    tree.add({ u"eth1"_s, "1", "down", true, false });
    tree.add({ u"docker0"_s, "1", "up", false, false });
    tree.add({ u"lo"_s, "772", "unknown", false, false });
    // Only default routes through a gateway count: destination all zeros, with flags 0003 (up and
    // gateway). The second eth0 row has a non-zero destination and eth1's row lacks the gateway
    // flag. In the IPv6 table, eth0's ::/0 route gives next hop fe80::1, while the 2001:db8::/64
    // route is not a default route.
    tree.routes("eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                "wlan0\t00000000\tFE00000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                "docker0\t00000000\t010011AC\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                "eth1\t00000000\t0102A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n"
        "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000009 00000400 00000001 00000000 00000003     eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n");
}

} // namespace

class PathSourceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A signature is satisfied or unsatisfied, then the interface names, then the gateways. Each
    // list is sorted and comma-joined, with colons between the three fields, and empty lists leave
    // empty fields, as in unsatisfied::.
    void signature_data()
    {
        QTest::addColumn<bool>("satisfied");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("gateways");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << false << QStringList() << QStringList() << u"unsatisfied::"_s;
        QTest::newRow("one") << true << QStringList { u"wlan0"_s } << QStringList { u"10.0.0.1"_s }
                             << u"satisfied:wlan0:10.0.0.1"_s;
        QTest::newRow("sorted names") << true << QStringList { u"en1"_s, u"en0"_s } << QStringList()
                                      << u"satisfied:en0,en1:"_s;
        QTest::newRow("sorted gateways") << true << QStringList { u"en0"_s } << QStringList { u"fe80::1"_s, u"192.168.1.1"_s }
                                         << u"satisfied:en0:192.168.1.1,fe80::1"_s;
        // Plain order, not natural order.
        QTest::newRow("plain order") << true << QStringList { u"en2"_s, u"en10"_s } << QStringList()
                                     << u"satisfied:en10,en2:"_s;
    }

    void signature()
    {
        QFETCH(bool, satisfied);
        QFETCH(QStringList, names);
        QFETCH(QStringList, gateways);
        QFETCH(QString, expected);
        QCOMPARE(PathSignature::make(satisfied, names, gateways), expected);
        // Reversing both lists must give the same text, so the order of the inputs never shows in
        // the signature.
        std::reverse(names.begin(), names.end());
        std::reverse(gateways.begin(), gateways.end());
        QCOMPARE(PathSignature::make(satisfied, names, gateways), expected);
    }

    // record returns true only when its key already holds a signature and the new one differs. The
    // first report for a key is only stored, and each key is tracked separately.
    void changes()
    {
        PathChanges changes;
        const QString a = PathSignature::make(true, { u"eth0"_s }, { u"192.168.1.1"_s });
        const QString b = PathSignature::make(false, {}, {});
        QVERIFY(!changes.record(u"ethernet"_s, a)); // the first report is only noted
        QVERIFY(!changes.record(u"wifi"_s, b)); // per key
        QVERIFY(!changes.record(u"ethernet"_s, a));
        QVERIFY(changes.record(u"ethernet"_s, b));
        QVERIFY(!changes.record(u"ethernet"_s, b));
        QVERIFY(changes.record(u"ethernet"_s, a));
        QVERIFY(!changes.record(u"wifi"_s, b));
        QVERIFY(!changes.record(u"ethernet"_s,
            PathSignature::make(true, { u"eth0"_s }, { u"192.168.1.1"_s }))); // rebuilt in another order
    }

    void scanOfAFixtureTree()
    {
        FixtureTree tree;
        standardMachine(tree);
        QHash<QString, QString> scanned = PathSignature::scan(tree.roots);
        QCOMPARE(scanned.value(PathSignature::wifi), u"satisfied:wlan0:10.0.0.254"_s);
        // The bridge (virtual), the down interface and the non-default and gateway-less routes are left out.
        QCOMPARE(scanned.value(PathSignature::ethernet), u"satisfied:eth0:192.168.1.1,fe80::1"_s);

        tree.setOperstate(u"eth0"_s, "down");
        tree.setOperstate(u"eth1"_s, "up");
        scanned = PathSignature::scan(tree.roots);
        // eth1's only route lacks the gateway flag, so as the sole wired interface that is up it
        // is listed with an empty gateway field.
        QCOMPARE(scanned.value(PathSignature::ethernet), u"satisfied:eth1:"_s);
        // lowerlayerdown and dormant count as not up, so both kinds fall back to unsatisfied.
        tree.setOperstate(u"eth1"_s, "lowerlayerdown");
        tree.setOperstate(u"wlan0"_s, "dormant");
        scanned = PathSignature::scan(tree.roots);
        QCOMPARE(scanned.value(PathSignature::ethernet), u"unsatisfied::"_s);
        QCOMPARE(scanned.value(PathSignature::wifi), u"unsatisfied::"_s);
    }

    // Unreadable roots still yield both keys. QHash::value returns an empty string for a missing
    // key, so the match with unsatisfied:: shows each key is present.
    void missingFilesScanAsNothing()
    {
        const PathSignature::Roots roots { u"/nonexistent/sys/class/net"_s, u"/nonexistent/proc/net"_s };
        const QHash<QString, QString> scanned = PathSignature::scan(roots);
        QCOMPARE(scanned.value(PathSignature::wifi), u"unsatisfied::"_s);
        QCOMPARE(scanned.value(PathSignature::ethernet), u"unsatisfied::"_s);
    }

    // Starting scans at once and emits pathReported with the key and then the signature, wifi
    // before ethernet. QTRY_COMPARE runs the event loop until both arrive.
    void sourceReportsEachKeyPerScan()
    {
        FixtureTree tree;
        standardMachine(tree);
        PathSource source(tree.roots, std::chrono::milliseconds(1));
        QSignalSpy reports(&source, &PathSource::pathReported);
        source.start();
        QTRY_COMPARE(reports.size(), 2);
        QCOMPARE(reports.at(0), (QVariantList { u"wifi"_s, u"satisfied:wlan0:10.0.0.254"_s }));
        QCOMPARE(reports.at(1), (QVariantList { u"ethernet"_s, u"satisfied:eth0:192.168.1.1,fe80::1"_s }));

        tree.setOperstate(u"wlan0"_s, "down");
        // The first rescan sees wlan0 down, so the third report is wifi unsatisfied, and the last
        // is ethernet from the final scan.
        source.rescan();
        // Asked again while the scan runs: one more scan afterwards, never lost.
        source.rescan();
        QTRY_VERIFY(reports.size() >= 4);
        QCOMPARE(reports.last(), (QVariantList { u"ethernet"_s, u"satisfied:eth0:192.168.1.1,fe80::1"_s }));
        QCOMPARE(reports.at(2), (QVariantList { u"wifi"_s, u"unsatisfied::"_s }));
    }
};

PALVEX_TEST_GUILESS_MAIN(PathSourceTest)
#include "tst_pathsource.moc"
