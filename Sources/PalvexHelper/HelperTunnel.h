// `PalvexHelper tunnel <user>`: the main process of the user's enhanced-mode tunnel unit. It reads
// the configuration the user's application saved, checks it as the daemon checks a start request,
// and replaces itself with the core, so that the unit's main process is the core.
#pragma once

#include "HelperSettings.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace HelperTunnel {

inline constexpr qint64 kMaxConfigSize = 64 * 1024;

// What the user's application saved for the unit: one JSON object with a text `configPath` and
// optional texts `tokenDir` and `stateHome` (null or absent: none). Whether each names a file or
// folder of the user is checked after.
struct TunnelConfig {
    QString configPath;
    std::optional<QString> tokenDir;
    std::optional<QString> stateHome;
};
// nullopt for anything else, and for an empty text or one holding a NUL.
std::optional<TunnelConfig> parseConfig(QByteArrayView bytes);

// The instance name of the unit: a user name of [A-Za-z0-9._-] only.
bool isValidUserName(const QString &name);

// /run/user/<uid>/palvex/tunnel.json, or PALVEX_HELPER_TUNNEL_CONFIG.
QString configPath(const QProcessEnvironment &env, uid_t uid);

// Execs the core and never returns on success; otherwise writes one line on stderr and returns 1.
int run(const QString &user, const HelperSettings &settings);

} // namespace HelperTunnel
