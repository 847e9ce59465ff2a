// The one state the pictures and the widget tests show: Tests/fixtures/ui/showcase, set on a Core
// that runs nothing (no clearing up at launch), through the state injector.
#pragma once

#include "engine/Core.h"

#include "CoreFakes.h"

#include <QDateTime>

#include <memory>

namespace Showcase {

QString fixtureDirectory();

// The moment the showcase's traffic ends: its newest rate sample, in local time. Views that show
// today or a window of time up to now take it as their clock.
QDateTime now();

// Copies Work.conf into `profilesDirectory` and publishes the fixture's profile, policies and
// latencies, subscriptions, connections, traffic, rates, the running state and the system proxy;
// the live traffic (60 rate samples), the statistics of stats.json (600 samples over four
// policies) with the application's own samples, a ledger of three subscriptions' days, and the
// log (appendLogs).
// Also the node catalogue of Work.conf (catalog.json): its subscriptions' nodes and its groups.
// Throws DecodingError when a fixture file does not decode.
void apply(Core &core, const QString &profilesDirectory);

// Publishes the open connections of active.json (loaded), as Core holds them while a view reads them.
// Throws DecodingError when the file does not decode.
void applyActive(Core &core);

// catalog.json decoded: what the pictures' subscriptionCatalog answers for Work.conf.
SubscriptionCatalog catalog();

// Forty log lines of a running core and of the application, published at once: warnings, errors
// (one with a lower-case level), the application's own lines and a message of two lines.
void appendLogs(Core &core);

// A detached Core in the current (throw-away) home, with the showcase applied.
struct ShowcaseCore {
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Core> core;
    // `noSystemProxyStore`: a session whose desktop keeps no system proxy setting (Xfce).
    explicit ShowcaseCore(bool noSystemProxyStore = false);
};

} // namespace Showcase
