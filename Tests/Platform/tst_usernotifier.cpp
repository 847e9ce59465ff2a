// Desktop notifications over a private session bus: the notifier calls the notification service's
// Notify as "Palvex" with the title and body; without a bus it does nothing.
#include "Platform/UserNotifier.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QVariantMap>

using namespace Qt::StringLiterals;

// Stands for the desktop's notification service.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One entry per Notify call, joining app name, summary and body with "|".
    QStringList received; // "app|summary|body"

public Q_SLOTS:
    // The slot's arguments follow the freedesktop Notify method so the exported object answers the
    // notifier's call; the return value is the notification id.
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
        const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        received.append(app + u'|' + summary + u'|' + body);
        return 1;
    }
};

class UserNotifierTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void postsToTheSessionService()
    {
        // Without dbus-daemon no private bus can be started.
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess daemon;
        // --print-address=1 writes the new bus's address to the daemon's stdout, read back as its
        // first line.
        daemon.start(u"dbus-daemon"_s, { u"--session"_s, u"--nofork"_s, u"--print-address=1"_s });
        QVERIFY(daemon.waitForStarted());
        QVERIFY(daemon.waitForReadyRead(10000));
        const QByteArray address = daemon.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before the first use of the session bus in this process.
        const TestSupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);

        // sessionBus() connects to the address just set in the environment.
        QDBusConnection session = QDBusConnection::sessionBus();
        QVERIFY(session.isConnected());
        NotificationService service;
        // The object sits at the standard path and claims the well-known name, the two things the
        // notifier's call targets.
        QVERIFY(session.registerObject(u"/org/freedesktop/Notifications"_s, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(session.registerService(u"org.freedesktop.Notifications"_s));

        DBusUserNotifier notifier;
        notifier.post(u"订阅「Sub」已更新"_s, u"新增 1 个节点"_s);
        // QTRY_COMPARE keeps the event loop running, since the call arrives asynchronously.
        QTRY_COMPARE(service.received, QStringList { u"Palvex|订阅「Sub」已更新|新增 1 个节点"_s });

        // The name and the connection are released before the daemon is stopped.
        session.unregisterService(u"org.freedesktop.Notifications"_s);
        QDBusConnection::disconnectFromBus(session.name());
        daemon.terminate();
        daemon.waitForFinished();
    }
};

PALVEX_TEST_GUILESS_MAIN(UserNotifierTest)
#include "tst_usernotifier.moc"
