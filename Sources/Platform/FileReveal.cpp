/*
 * Asks the session bus's file manager service to show the file selected, waiting at most three
 * seconds. When there is no bus connection, or the call returns an error or times out, the folder
 * holding the file is opened through DesktopOpen instead.
 */
#include "FileReveal.h"

#include "DesktopOpen.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

void DesktopFileReveal::reveal(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s,
            u"/org/freedesktop/FileManager1"_s, u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
        call << QStringList { QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) } << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    // The folder's path is passed as one argument; no shell sees it.
    DesktopOpen::open(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
