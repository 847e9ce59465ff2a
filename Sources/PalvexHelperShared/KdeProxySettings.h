// The Plasma proxy settings: group "Proxy Settings" of the user's kioslaverc, in the form
// kwriteconfig5/6 write it, mapped onto the same model as the GNOME settings. Shared by the
// daemon's kde backend and the application's reading of the state.
#pragma once

#include "GnomeProxySettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

namespace KdeProxySettings {

inline const QString file = QStringLiteral("kioslaverc");
inline const QString group = QStringLiteral("Proxy Settings");
// The keys this backend writes, in the order a change writes them (ProxyType goes last).
inline const QStringList keys = { QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"),
    QStringLiteral("socksProxy"), QStringLiteral("Proxy Config Script"), QStringLiteral("ProxyType") };

// ProxyType 0 (none), 1 (manual: "http://host port" entries), 2 (the script's URL), 3 (discovery).
QMap<QString, QString> toValues(const GnomeProxySettings &settings);
// Any other ProxyType (4: the environment's variables) reads as none.
GnomeProxySettings fromValues(const QMap<QString, QString> &values);

// The group's values in a kioslaverc text (KConfig escapes undone; a key's last line wins).
QMap<QString, QString> readGroup(QByteArrayView ini);
// The text with the group's `values` set: lines that set them are replaced in place, missing ones
// are added at the group's end (the group at the file's end), every other byte is kept.
QByteArray withValues(QByteArrayView ini, const QMap<QString, QString> &values);

} // namespace KdeProxySettings
