// The ways the application can route the machine's traffic through the core, and a switch between
// them that is waiting or being applied.
#pragma once

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

enum class TakeoverMode { off, system, enhanced };

namespace Takeover {
// "off", "system", "enhanced": the values stored under the settings key takeover.lastMode.
QString toString(TakeoverMode mode);
std::optional<TakeoverMode> fromString(const QString &text);
} // namespace Takeover

// Which control asked for the switch.
enum class TakeoverControl { systemProxy, enhancedMode };

struct PendingTakeover {
    QUuid id;
    TakeoverControl control = TakeoverControl::systemProxy;
    TakeoverMode target = TakeoverMode::off;
    bool keepCoreOnDisable = false; // a switch to off leaves the core running

    bool operator==(const PendingTakeover &) const = default;
};

// Replacement steps and system access a takeover request may carry; the takeover transition
// defines them. Core only keeps them for its takeover worker.
struct TakeoverActions;
struct TakeoverSystem;
using TakeoverActionsRef = std::shared_ptr<const TakeoverActions>;
using TakeoverSystemRef = std::shared_ptr<const TakeoverSystem>;
