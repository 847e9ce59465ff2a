// The D-Bus side of the tunnel against a small stand-in for systemd's manager on a private bus
// started with dbus-run-session: the calls, the unit name and the mapping of the unit's properties.
#include "system/SystemdTunnelBackend.h"
#include "system/SystemdTunnelController.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// LoadUnit returns object paths made of this prefix, "u" and the unit's index in the sorted map
// keys. Get turns such a path back into a unit by that index.
const QString unitPathPrefix = u"/org/freedesktop/systemd1/unit/"_s;

// Serves the Manager interface and Properties.Get on any path under the systemd root.
// Introspection returns nothing.
class FakeSystemd final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QList<QVariant> args = message.arguments();
        // Every Manager call is logged as its member name followed by each argument as a string,
        // for example "StartUnit <unit> replace".
        if (message.interface() == u"org.freedesktop.systemd1.Manager"_s) {
            QStringList words { message.member() };
            for (const QVariant &arg : args)
                words << arg.toString();
            calls << words.join(u' ');
            const QString unit = args.value(0).toString();
            // LoadUnit fails with NoSuchUnit for unknown units, and refusal is never consulted for
            // it, so a refusal does not stop loading.
            if (message.member() == u"LoadUnit"_s) {
                if (!units.contains(unit)) {
                    connection.send(message.createErrorReply(u"org.freedesktop.systemd1.NoSuchUnit"_s, u"Unit not found."_s));
                    return true;
                }
                connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(unitPathPrefix + u"u"_s + QString::number(units.keys().indexOf(unit))))));
                return true;
            }
            // Every other Manager member gets refusal as an AccessDenied error when one is set,
            // and otherwise a fixed job path.
            if (!refusal.isEmpty()) {
                connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.AccessDenied"_s, refusal));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(u"/org/freedesktop/systemd1/job/7"_s))));
            return true;
        }
        if (message.interface() == u"org.freedesktop.DBus.Properties"_s && message.member() == u"Get"_s) {
            // Skips the prefix and the "u", so ".../unit/u0" gives 0. An unknown index finds no
            // key, which leaves properties empty and leads to UnknownProperty.
            const int index = message.path().mid(unitPathPrefix.size() + 1).toInt();
            const QVariantMap properties = units.value(units.keys().value(index));
            // Joins the last segment of the interface name with the property name. For example,
            // "org.freedesktop.systemd1.Unit" and "ActiveState" give "Unit.ActiveState", the form
            // used by unitProperties.
            const QString key = args.value(0).toString().section(u'.', -1) + u'.' + args.value(1).toString();
            if (!properties.contains(key)) {
                connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownProperty"_s, key));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(key)))));
            return true;
        }
        // Returning false leaves any other message unanswered by this object.
        return false;
    }

    // QMap keeps its keys sorted, so a unit's index stays fixed while the set of units does not
    // change.
    QMap<QString, QVariantMap> units; // unit name → "Unit.ActiveState" and the like
    QString refusal;
    QStringList calls;
};

QVariantMap unitProperties(const QString &load, const QString &active, const QString &result, int status)
{
    return { { u"Unit.LoadState"_s, load }, { u"Unit.ActiveState"_s, active }, { u"Service.Result"_s, result },
        { u"Service.ExecMainStatus"_s, status } };
}

} // namespace

class SystemdTunnelBackendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The whole test case is skipped when dbus-run-session cannot be found.
    void initTestCase()
    {
        const QString runSession = QStandardPaths::findExecutable(u"dbus-run-session"_s);
        if (runSession.isEmpty())
            QSKIP("dbus-run-session is not installed");
        // The shell prints its own pid and the bus address and then execs sleep, so the printed
        // pid belongs to the sleep.
        m_session.start(runSession, { u"--"_s, u"sh"_s, u"-c"_s, u"echo \"$$ $DBUS_SESSION_BUS_ADDRESS\"; exec sleep 600"_s });
        QVERIFY(m_session.waitForReadyRead(10000));
        // "<pid of the sleep> <address>": ending the sleep lets dbus-run-session end its bus.
        const QString line = QString::fromUtf8(m_session.readLine()).trimmed();
        m_sleepPid = line.section(u' ', 0, 0).toInt();
        const QString address = line.section(u' ', 1);
        QVERIFY(!address.isEmpty());
        // Two named connections to the same bus: one owns the systemd name and serves the fake,
        // the other is the client. Calls therefore really cross the bus.
        QDBusConnection fake = QDBusConnection::connectToBus(address, u"fake-systemd"_s);
        QVERIFY(fake.isConnected());
        // SubPath makes the virtual object also handle child paths, which the unit paths from
        // LoadUnit are.
        QVERIFY(fake.registerVirtualObject(u"/org/freedesktop/systemd1"_s, &m_systemd, QDBusConnection::SubPath));
        QVERIFY(fake.registerService(u"org.freedesktop.systemd1"_s));
        m_client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, u"tunnel-client"_s));
        QVERIFY(m_client->isConnected());
    }

    // Ending the sleep lets dbus-run-session close its bus. If it has not finished within ten
    // seconds, the process is killed.
    void cleanupTestCase()
    {
        if (m_session.state() == QProcess::NotRunning)
            return;
        if (m_sleepPid > 0)
            ::kill(m_sleepPid, SIGTERM);
        if (!m_session.waitForFinished(10000))
            m_session.kill();
    }

    // Checks that start and stop are sent with "replace" mode, and that a refusal's text comes
    // back as the error message.
    void startAndStopReplace()
    {
        SystemdTunnelBackend backend(*m_client);
        const QString unit = *SystemdTunnelController::unitName(u"alice"_s);
        m_systemd.calls.clear();
        QVERIFY(QCoro::waitFor(backend.startUnit(unit)).ok());
        QVERIFY(QCoro::waitFor(backend.stopUnit(unit)).ok());
        QCOMPARE(m_systemd.calls, (QStringList { u"StartUnit dev.palvex.Palvex.tunnel@alice.service replace"_s,
                                      u"StopUnit dev.palvex.Palvex.tunnel@alice.service replace"_s }));
        m_systemd.refusal = u"Interactive authentication required."_s;
        const ServiceResult<> refused = QCoro::waitFor(backend.startUnit(unit));
        // The refusal is cleared at once so that later calls in the case are not refused.
        m_systemd.refusal.clear();
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().message, u"Interactive authentication required."_s);
    }

    void unitStates_data()
    {
        // A failed unit maps to disconnected, with an error built from Service.Result and
        // ExecMainStatus. A not-found load state or a unit that does not load maps to invalid.
        QTest::addColumn<QVariantMap>("properties"); // empty: the unit does not load
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("active") << unitProperties(u"loaded"_s, u"active"_s, u"success"_s, 0)
                                << int(TunnelStatus::connected) << QString();
        QTest::newRow("activating") << unitProperties(u"loaded"_s, u"activating"_s, u"success"_s, 0)
                                    << int(TunnelStatus::connecting) << QString();
        QTest::newRow("reloading") << unitProperties(u"loaded"_s, u"reloading"_s, u"success"_s, 0)
                                   << int(TunnelStatus::connecting) << QString();
        QTest::newRow("deactivating") << unitProperties(u"loaded"_s, u"deactivating"_s, u"success"_s, 0)
                                      << int(TunnelStatus::disconnecting) << QString();
        QTest::newRow("inactive") << unitProperties(u"loaded"_s, u"inactive"_s, u"success"_s, 0)
                                  << int(TunnelStatus::disconnected) << QString();
        QTest::newRow("failed") << unitProperties(u"loaded"_s, u"failed"_s, u"exit-code"_s, 1)
                                << int(TunnelStatus::disconnected) << u"tunnel unit failed: exit-code (status 1)"_s;
        QTest::newRow("not found") << unitProperties(u"not-found"_s, u"inactive"_s, u"success"_s, 0)
                                   << int(TunnelStatus::invalid) << QString();
        QTest::newRow("does not load") << QVariantMap() << int(TunnelStatus::invalid) << QString();
    }
    void unitStates()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QString unit = *SystemdTunnelController::unitName(u"alice"_s);
        m_systemd.units.clear();
        if (!properties.isEmpty())
            m_systemd.units.insert(unit, properties);
        m_systemd.calls.clear();
        SystemdTunnelBackend backend(*m_client);
        const TunnelUnitState state = QCoro::waitFor(backend.unitState(unit));
        QCOMPARE(int(state.status), status);
        QCOMPARE(state.lastError.value_or(QString()), error);
        // Only LoadUnit is logged, because property reads go through the Properties interface,
        // which this fake does not log.
        QCOMPARE(m_systemd.calls, QStringList { u"LoadUnit "_s + unit });
    }

private:
    QProcess m_session;
    pid_t m_sleepPid = 0;
    FakeSystemd m_systemd;
    std::unique_ptr<QDBusConnection> m_client;
};

PALVEX_TEST_GUILESS_MAIN(SystemdTunnelBackendTest)
#include "tst_systemdtunnelbackend.moc"
