// The one state the pictures and the widget tests show: Tests/fixtures/ui/showcase, set on a Core
// that runs nothing (no clearing up at launch), through the state injector.
#pragma once

#include "engine/Core.h"

#include "CoreFakes.h"

#include <memory>

namespace Showcase {

QString fixtureDirectory();

// Copies Work.conf into `profilesDirectory` and publishes the fixture's profile, policies and
// latencies, subscriptions, connections, traffic, rates, the running state, the system proxy and
// the log (appendLogs).
// Throws DecodingError when a fixture file does not decode.
void apply(Core &core, const QString &profilesDirectory);

// Forty log lines of a running core and of the application, published at once: warnings, errors
// (one with a lower-case level), the application's own lines and a message of two lines.
void appendLogs(Core &core);

// A detached Core in the current (throw-away) home, with the showcase applied.
struct ShowcaseCore {
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Core> core;
    ShowcaseCore();
};

} // namespace Showcase
