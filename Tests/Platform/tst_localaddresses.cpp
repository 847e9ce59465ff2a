// The local interface addresses over a fixture sysfs tree and a scripted interface address list:
// which interfaces count, how they are named, what is dropped and in which order they come.
#include "Platform/LocalAddressSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(LocalAddresses::Entry)

namespace {

constexpr unsigned up = IFF_UP | IFF_RUNNING;

// <root>/<name> with a type, and optionally a device link and a wireless directory.
void addInterface(const QString &root, const QString &name, const QByteArray &type, bool device, bool wireless = false)
{
    const QString base = root + u'/' + name;
    QDir().mkpath(base);
    QFile file(base + u"/type"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(type + '\n');
    if (device)
        QDir().mkpath(base + u"/device"_s);
    if (wireless)
        QDir().mkpath(base + u"/wireless"_s);
}

LocalAddresses::Entry v4(const QString &interface, unsigned flags, const char *text)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &address.sin_addr);
    return { interface, flags, QByteArray(reinterpret_cast<const char *>(&address), sizeof address) };
}

LocalAddresses::Entry v6(const QString &interface, unsigned flags, const char *text, uint32_t scope = 0)
{
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_scope_id = scope;
    ::inet_pton(AF_INET6, text, &address.sin6_addr);
    return { interface, flags, QByteArray(reinterpret_cast<const char *>(&address), sizeof address) };
}

LocalIPAddress wifi(const QString &interface, const QString &address)
{
    return { interface, address, u"Wi-Fi"_s, u"wifi"_s };
}

LocalIPAddress ethernet(const QString &interface, const QString &address)
{
    return { interface, address, u"以太网"_s, u"cable.connector"_s };
}

} // namespace

class TestLocalAddresses : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString root;

private Q_SLOTS:
    void initTestCase()
    {
        root = dir.filePath(u"sys/class/net"_s);
        addInterface(root, u"wlan0"_s, "1", true, true);
        addInterface(root, u"eth2"_s, "1", true);
        addInterface(root, u"eth10"_s, "1", true);
        addInterface(root, u"eth1"_s, "1", true);
        addInterface(root, u"lo"_s, "772", false);
        addInterface(root, u"br0"_s, "1", false);
        addInterface(root, u"veth7"_s, "1", false);
        addInterface(root, u"tun0"_s, "65534", false);
        addInterface(root, u"wwan0"_s, "519", true);
    }

    // A Wi-Fi interface with a private IPv4, a global and a link-local IPv6 address gives two
    // entries, IPv4 first; link-local addresses go, with or without their zone.
    void wifiWithBothFamilies()
    {
        const QList<LocalAddresses::Entry> entries {
            v6(u"wlan0"_s, up, "fe80::1c2:3ff:fe04:506", 3),
            v6(u"wlan0"_s, up, "2001:db8::20"),
            v6(u"wlan0"_s, up, "fe80::9"),
            v4(u"wlan0"_s, up, "192.168.1.20"),
        };
        const QList<LocalIPAddress> expected { wifi(u"wlan0"_s, u"192.168.1.20"_s), wifi(u"wlan0"_s, u"2001:db8::20"_s) };
        QCOMPARE(LocalAddresses::collect(entries, root), expected);
    }

    void notListed_data()
    {
        QTest::addColumn<LocalAddresses::Entry>("entry");
        QTest::newRow("down") << v4(u"eth1"_s, IFF_BROADCAST, "10.0.0.2");
        QTest::newRow("loopback") << v4(u"lo"_s, up | IFF_LOOPBACK, "127.0.0.1");
        QTest::newRow("bridge") << v4(u"br0"_s, up, "172.17.0.1");
        QTest::newRow("veth") << v6(u"veth7"_s, up, "2001:db8::7");
        QTest::newRow("tunnel") << v4(u"tun0"_s, up | IFF_POINTOPOINT, "198.18.0.1");
        QTest::newRow("another link type") << v4(u"wwan0"_s, up, "100.64.0.9");
        QTest::newRow("no address") << LocalAddresses::Entry { u"eth2"_s, up, {} };
        QTest::newRow("truncated address") << LocalAddresses::Entry { u"eth2"_s, up, v6(u"eth2"_s, up, "2001:db8::2").address.left(12) };
    }

    void notListed()
    {
        QFETCH(LocalAddresses::Entry, entry);
        QCOMPARE(LocalAddresses::collect({ entry }, root), QList<LocalIPAddress>());
    }

    // An interface the sysfs tree does not know is listed without a name; interfaces sort as plain
    // text, so eth10 comes before eth2.
    void namesAndOrder()
    {
        const QList<LocalAddresses::Entry> entries {
            v4(u"eth2"_s, up, "10.0.2.1"),
            v4(u"ghost0"_s, up, "10.9.9.9"),
            v4(u"eth10"_s, up, "10.0.10.1"),
            v4(u"eth2"_s, up, "10.0.2.1"),
        };
        const QList<LocalIPAddress> expected {
            ethernet(u"eth10"_s, u"10.0.10.1"_s),
            ethernet(u"eth2"_s, u"10.0.2.1"_s),
            ethernet(u"eth2"_s, u"10.0.2.1"_s),
            { u"ghost0"_s, u"10.9.9.9"_s, std::nullopt, u"network"_s },
        };
        QCOMPARE(LocalAddresses::collect(entries, root), expected);
    }

    // The machine's own list, twice: equal element by element, or the card would force a refresh
    // at every pass.
    void twoReadsAreEqual()
    {
        LinuxLocalAddressSource source;
        const QList<LocalIPAddress> first = source.current();
        QCOMPARE(source.current(), first);
        for (const LocalIPAddress &address : first) {
            QVERIFY(!address.address.startsWith(u"fe80:"_s));
            QVERIFY(address.interface != u"lo"_s);
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(TestLocalAddresses)
#include "tst_localaddresses.moc"
