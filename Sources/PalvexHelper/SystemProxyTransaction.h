// Changes the proxy settings of every network service in one locked backend session, and takes
// the daemon's own changes back later without disturbing what somebody else changed meanwhile.
// Called only from the daemon's system-proxy queue: two calls never overlap.
#pragma once

#include "ProxySnapshot.h"
#include "SystemProxyPlan.h"

#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <sys/types.h>

#include <optional>

namespace HelperSystemProxy {

// The failure of a transaction: the finished message.
struct Failure {
    QString message;
};

// Turning on points HTTP and HTTPS of every enabled service at the HTTP endpoint and SOCKS at the
// SOCKS endpoint, and switches automatic configuration and discovery off; turning off puts back,
// group by group, what still equals what the daemon applied. The backup is saved before the
// settings change when turning on and after they change when turning off; a failure after the
// first change rolls the settings and the backup back. `peerUid` is the requesting client's user
// (none for restores). Throws Failure; the backend's lock is released in every case.
void applyPreferences(ProxySettingsBackend &backend, ProxySnapshotStore &store, bool enabled,
                      const Endpoints &endpoints, std::optional<uid_t> peerUid);

} // namespace HelperSystemProxy
