#include "Platform/UserNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

using namespace Qt::StringLiterals;

void DBusUserNotifier::post(const QString &title, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_s,
        u"/org/freedesktop/Notifications"_s, u"org.freedesktop.Notifications"_s, u"Notify"_s);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (server default).
    call << u"Palvex"_s << quint32(0) << QString() << title << body << QStringList() << QVariantMap() << qint32(-1);
    // No reply is awaited: a missing service simply shows nothing.
    call.setAutoStartService(true);
    bus.asyncCall(call);
}
