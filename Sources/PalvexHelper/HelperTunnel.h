// `PalvexHelper tunnel <user>`: the main process of the user's enhanced-mode tunnel unit. It reads
// the configuration the user's application saved, checks it as the daemon checks a start request,
// and replaces itself with the core, so that the unit's main process is the core.
#pragma once

#include "HelperSettings.h"

#include <QString>

#include <sys/types.h>

namespace HelperTunnel {

inline constexpr qint64 kMaxConfigSize = 64 * 1024;

// The instance name of the unit: a user name of [A-Za-z0-9._-] only.
bool isValidUserName(const QString &name);

// /run/user/<uid>/palvex/tunnel.json, or PALVEX_HELPER_TUNNEL_CONFIG.
QString configPath(const QProcessEnvironment &env, uid_t uid);

// Execs the core and never returns on success; otherwise writes one line on stderr and returns 1.
int run(const QString &user, const HelperSettings &settings);

} // namespace HelperTunnel
