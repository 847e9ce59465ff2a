// The daemon's one polkit connection: made again once its bus has gone and come back, and a
// question that waits holds only its own caller, not the connection's other questions.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/EnhancedModeAuthority.h"
#include "PalvexHelper/PolkitClient.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// dbus-daemon at a fixed path, so that a bus started again is found at the same address, with the
// stand-in authority on it.
class FixedBus {
public:
    explicit FixedBus(const QString &path)
        : m_path(path)
    {
    }
    ~FixedBus() { stop(); }

    QString address() const { return QStringLiteral("unix:path=") + m_path; }

    bool start(const QStringList &authorityArguments)
    {
        QFile::remove(m_path);
        m_bus.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                     QStringLiteral("--address=") + address() });
        if (!m_bus.waitForStarted(10000) || !m_bus.waitForReadyRead(10000))
            return false;
        m_authority.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_authority.start(QStringLiteral(PALVEX_FAKE_POLKIT), QStringList { address() } + authorityArguments);
        if (!m_authority.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!m_authority.canReadLine() && !deadline.hasExpired())
            m_authority.waitForReadyRead(100);
        return m_authority.readLine().trimmed() == "ready";
    }

    void stop()
    {
        for (QProcess *p : { &m_authority, &m_bus }) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QProcess &authority() { return m_authority; }

private:
    QString m_path;
    QProcess m_bus;
    QProcess m_authority;
};

HelperSettings settingsFor(const QString &address)
{
    HelperSettings settings;
    settings.polkitBus = address;
    return settings;
}

} // namespace

class TestPolkitClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reconnectsWhenTheBusComesBack()
    {
        QTemporaryDir dir;
        FixedBus bus(dir.filePath(QStringLiteral("bus")));
        const QStringList activeTestUser { QString::number(HelperHarness::kTestUid) + u',' };
        QVERIFY(bus.start(activeTestUser));
        PolkitClient polkit(settingsFor(bus.address()));
        QCOMPARE(EnhancedModeAuthority::authorizeUser(polkit, HelperHarness::kTestUid, 10s).value_or(QString()), QString());

        bus.stop();
        const std::optional<QString> refused = EnhancedModeAuthority::authorizeUser(polkit, HelperHarness::kTestUid, 10s);
        QVERIFY(refused);
        QVERIFY2(refused->startsWith(QStringLiteral("refused enhanced mode: no login manager answers")), qPrintable(*refused));

        QVERIFY(bus.start(activeTestUser));
        QCOMPARE(EnhancedModeAuthority::authorizeUser(polkit, HelperHarness::kTestUid, 10s).value_or(QString()), QString());
    }

    // A question the authority holds leaves the connection free: the bus's own answer to another
    // caller comes while it waits, and the held one is answered when the authority lets it go.
    void aHeldQuestionHoldsOnlyItsCaller()
    {
        QTemporaryDir dir;
        FixedBus bus(dir.filePath(QStringLiteral("bus")));
        QVERIFY(bus.start({ QString::number(HelperHarness::kTestUid) + u',', QStringLiteral(","), QStringLiteral("--hold") }));
        const PolkitClient polkit(settingsFor(bus.address()));

        std::atomic<bool> answered = false;
        std::optional<QString> held;
        std::thread waiting([&] {
            held = EnhancedModeAuthority::authorizeUser(polkit, HelperHarness::kTestUid, 60s);
            answered = true;
        });
        // The authority was asked (it prints the question before it holds the answer).
        QDeadlineTimer deadline(15000);
        while (!bus.authority().canReadLine() && !deadline.hasExpired())
            bus.authority().waitForReadyRead(100);
        QCOMPARE(bus.authority().readLine(), QByteArray("asked unix-session a65534 dev.palvex.Palvex.enhanced-mode 0\n"));

        const std::optional<QDBusMessage> id = polkit.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                                           QStringLiteral("GetId")),
            10s);
        QVERIFY(id);
        QCOMPARE(id->type(), QDBusMessage::ReplyMessage);
        QVERIFY(!answered);

        bus.authority().write("\n");
        bus.authority().waitForBytesWritten(5000);
        waiting.join();
        QCOMPARE(held.value_or(QString()), QString());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestPolkitClient)
#include "tst_polkitclient.moc"
