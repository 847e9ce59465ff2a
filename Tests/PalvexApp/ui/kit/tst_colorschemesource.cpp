// The desktop's colour scheme and animation wish from the settings portal on a private session bus:
// asked when the source is made, read when first needed, followed as it changes.
#include "ui/kit/ColorSchemeSource.h"
#include "ui/kit/DesignSystem.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using DS::Scheme;

namespace {

const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;

} // namespace

// Stands for the desktop's settings portal. It answers from a thread of its own: the source waits
// for the answers on the main thread.
class PortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint colorScheme = 0;
    bool animations = true;

public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        // Older portals wrap the value in a second variant; the source takes either.
        if (ns == u"org.freedesktop.appearance" && key == u"color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
        if (ns == u"org.gnome.desktop.interface" && key == u"enable-animations")
            return QDBusVariant(animations);
        return QDBusVariant(QVariant());
    }
};

class TestColorSchemeSource : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
            QSKIP("dbus-daemon is not installed");
        m_daemon.start(u"dbus-daemon"_s, { u"--session"_s, u"--nofork"_s, u"--print-address=1"_s });
        QVERIFY(m_daemon.waitForStarted());
        QVERIFY(m_daemon.waitForReadyRead(10000));
        m_address = m_daemon.readLine().trimmed();
        QVERIFY(!m_address.isEmpty());
        // Before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        qunsetenv("PALVEX_REDUCE_MOTION");

        m_portal.moveToThread(&m_portalThread);
        m_portalThread.start();
        QDBusConnection portal = QDBusConnection::connectToBus(QString::fromUtf8(m_address), u"portal"_s);
        QVERIFY(portal.isConnected());
        QVERIFY(portal.registerObject(portalPath, &m_portal, QDBusConnection::ExportAllSlots));
        QVERIFY(portal.registerService(u"org.freedesktop.portal.Desktop"_s));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(u"portal"_s);
        m_portalThread.quit();
        m_portalThread.wait();
        m_daemon.terminate();
        m_daemon.waitForFinished();
        DS::setReduceMotion(false);
    }

    void readsThePortalWhenFirstNeeded_data()
    {
        QTest::addColumn<uint>("colorScheme");
        QTest::addColumn<bool>("animations");
        QTest::addColumn<Scheme>("palette");
        QTest::addColumn<Scheme>("expected");
        QTest::newRow("dark wish, light palette") << 1u << true << Scheme::light << Scheme::dark;
        QTest::newRow("light wish, dark palette") << 2u << true << Scheme::dark << Scheme::light;
        QTest::newRow("no wish: the palette") << 0u << true << Scheme::dark << Scheme::dark;
        QTest::newRow("animations off") << 2u << false << Scheme::light << Scheme::light;
    }
    void readsThePortalWhenFirstNeeded()
    {
        QFETCH(uint, colorScheme);
        QFETCH(bool, animations);
        QFETCH(Scheme, palette);
        QFETCH(Scheme, expected);
        m_portal.colorScheme = colorScheme;
        m_portal.animations = animations;
        DS::setReduceMotion(false);
        QApplication::setPalette(DS::palette(palette));

        ColorSchemeSource source;
        // Asked, not yet read: the owner goes on with its start meanwhile.
        QCOMPARE(source.scheme(), expected);
        QCOMPARE(source.reduceMotion(), !animations);
        // The window reads the wish through the design system, not the source.
        QCOMPARE(DS::reduceMotion(), !animations);
    }

    // A change the portal announces is newer than the answer to the first question.
    void followsTheSchemeAsItChanges()
    {
        m_portal.colorScheme = 2;
        QApplication::setPalette(DS::palette(Scheme::light));
        ColorSchemeSource source;
        QSignalSpy changed(&source, &ColorSchemeSource::schemeChanged);
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, u"SettingChanged"_s);
        signal << u"org.freedesktop.appearance"_s << u"color-scheme"_s
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))));
        QVERIFY(QDBusConnection(u"portal"_s).send(signal));
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.front().front().value<Scheme>(), Scheme::dark);
        QCOMPARE(source.scheme(), Scheme::dark);
    }

private:
    QProcess m_daemon;
    QByteArray m_address;
    PortalSettings m_portal;
    QThread m_portalThread;
};

PALVEX_TEST_MAIN(TestColorSchemeSource)
#include "tst_colorschemesource.moc"
