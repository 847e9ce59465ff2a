// What the daemon and its clients agree on: names, the protocol version, default paths, the
// pinned-client rule, the executable digest and where the socket lives.
#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace PalvexHelperInfo {

inline const QString serviceName = QStringLiteral("dev.palvex.Palvex.helper");
inline const QString socketUnitName = QStringLiteral("dev.palvex.Palvex.helper.socket");
inline const QString serviceUnitName = QStringLiteral("dev.palvex.Palvex.helper.service");
// Reported by hello; a client compares it with its own copy.
inline const QString version = QStringLiteral("5");
inline const QString logPath = QStringLiteral("/var/log/palvex/core.log");
inline const QString daemonSocketPath = QStringLiteral("/run/palvex/helper.sock");
inline const QString stageDirectory = QStringLiteral("/var/lib/palvex/helper");
inline const QString proxyStateDirectory = QStringLiteral("/var/lib/palvex/proxy-state");

// Frames larger than this are refused on both sides.
constexpr qsizetype maxFramePayload = 1024 * 1024;

// The pinned client digest when `value` is exactly 40 lower-case hexadecimal digits, else none.
std::optional<QString> pinnedRequirement(const QString &value);

// The digest of an executable: the first 20 bytes of the SHA-256 of its content, as 40 lower-case
// hexadecimal digits. Reads the open descriptor from offset 0 without moving its file position.
std::optional<QString> fileDigest(int fd);
std::optional<QString> fileDigest(const QString &path);

// PALVEX_HELPER_SOCKET when set, else $XDG_RUNTIME_DIR/palvex/helper.sock when
// PALVEX_HELPER_USER_DOMAIN is "1" (a daemon of the user's own), else the system daemon's socket.
QString socketPath(const QProcessEnvironment &env);
bool isUserDomain(const QProcessEnvironment &env);

} // namespace PalvexHelperInfo
