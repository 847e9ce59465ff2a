// Who holds a port the core could not listen on, for the message that names them.
#pragma once

#include "Platform/PortOwners.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ListenConflict {

using Owner = PortOwner;

// The core's process name, as the kernel gives it.
inline const QString coreName = QStringLiteral("palvex");

// The listeners of a TCP port, looked up off the main thread.
QCoro::Task<QList<Owner>> owners(const PortOwners &portOwners, quint16 port);

// The port of a core error such as "error: listen on 127.0.0.1:6252: AddrInUse", or none.
std::optional<quint16> port(const QString &coreError);

// One line per owner, "端口 6252 已被 nginx(812) 占用", another user's named as such ("端口 6252 已被
// 另一位用户 bob (uid 1001) 的 Palvex 内核占用（进程 812）"); none when the text is no address-in-use
// failure or nobody listens on that port any more.
QCoro::Task<std::optional<QString>> message(const PortOwners &portOwners, QString coreError);

// The lines of `message` for owners already known; `self` is this process's uid.
std::optional<QString> describe(quint16 port, const QList<Owner> &owners, uint self);
std::optional<QString> describe(quint16 port, const QList<Owner> &owners);

} // namespace ListenConflict
