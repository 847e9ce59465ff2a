// The takeover of end-to-end tests: the system proxy lives in the daemon's file backend at a path of
// the test's own, read back through the backend like the daemon's, and written here as the daemon's
// `set` would write it (the daemon itself is not run).
#pragma once

#include "system/Takeover.h"

#include <QString>

#include <optional>

struct CoreFakes;

namespace FileBackendTakeover {

// What the daemon's `set` does to the file backend: both entries at the listeners, or none.
QCoro::Task<ServiceResult<>> write(QString document, bool enabled, std::optional<TakeoverEndpoint> http,
    std::optional<TakeoverEndpoint> socks);

// Points `fakes`' takeover at the file backend at `document`, with nothing to prepare.
void install(CoreFakes &fakes, const QString &document);

} // namespace FileBackendTakeover
