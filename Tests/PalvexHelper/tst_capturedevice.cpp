// Whose the capture device is: the owner the launcher gives it once the core attached it, read
// back from /sys; else the known core whose descriptor is attached; else unknown. Real tun devices
// of this test's own names (root).
#include "PalvexHelper/CaptureDevice.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QByteArray deviceName()
{
    return QByteArrayLiteral("pvxc") + QByteArray::number(QRandomGenerator::global()->bounded(1000000)).rightJustified(6, '0');
}

// A descriptor of /dev/net/tun, attached to `name` unless empty; -1 when that fails.
int openTun(const QByteArray &name)
{
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0 || name.isEmpty())
        return fd;
    ifreq request {};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.constData(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class TestCaptureDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("tun devices need root (CI runs as root)");
        const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            QSKIP("no /dev/net/tun here");
        ::close(fd);
    }

    void holderOfTheDevice()
    {
        const QByteArray name = deviceName();
        QVERIFY(!CaptureDevice::holder(name).has_value());

        // A core's descriptor, before and after it attached the device.
        const int unattached = openTun({});
        QVERIFY(unattached >= 0);
        QVERIFY(!CaptureDevice::attachedName(unattached));
        QVERIFY(!CaptureDevice::setOwner(unattached, 65534));
        ::close(unattached);

        const int core = openTun(name);
        QVERIFY(core >= 0);
        // The launcher's copy shares the core's open file: it sees the attachment.
        const int copy = ::fcntl(core, F_DUPFD_CLOEXEC, 3);
        QCOMPARE(CaptureDevice::attachedName(copy).value_or(QByteArray()), name);

        // No owner yet: unknown, unless a known candidate holds it.
        QVERIFY(!CaptureDevice::ownerOf(name));
        auto holder = CaptureDevice::holder(name);
        QVERIFY(holder.has_value() && !holder->has_value());
        const int stranger = openTun({});
        holder = CaptureDevice::holder(name, { { 4242, stranger }, { 1000, copy } });
        QVERIFY(holder.has_value() && holder->has_value());
        QCOMPARE(**holder, uid_t(1000));

        // Once the owner is set, anyone reads it back from the device.
        QVERIFY(CaptureDevice::setOwner(copy, 65534));
        QCOMPARE(CaptureDevice::ownerOf(name).value_or(0), uid_t(65534));
        holder = CaptureDevice::holder(name, { { 1000, copy } });
        QCOMPARE(holder.value_or(std::nullopt).value_or(0), uid_t(65534));

        // Gone with the last descriptor.
        ::close(stranger);
        ::close(copy);
        QVERIFY(CaptureDevice::holder(name).has_value());
        ::close(core);
        QVERIFY(!CaptureDevice::holder(name).has_value());
    }

    // A name that would leave /sys/class/net is never read.
    void ownerOfOddNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("parent") << QByteArray("..");
        QTest::newRow("slash") << QByteArray("lo/../../../etc");
    }

    void ownerOfOddNames()
    {
        QFETCH(QByteArray, name);
        QVERIFY(!CaptureDevice::ownerOf(name));
        QVERIFY(!CaptureDevice::holder(name).has_value());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCaptureDevice)
#include "tst_capturedevice.moc"
