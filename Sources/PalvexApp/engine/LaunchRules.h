// The small decisions of a launch and of the poll loop, kept apart from Core so that their tables
// can be tested on their own.
#pragma once

#include "system/Takeover.h"

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

namespace LaunchRules {

// The executable name of the core, against which a found process is compared.
inline const QString coreExecutableName = QStringLiteral("palvex");

// The pid a core left in its process-identifier file: UTF-8 text, white space and line breaks
// around one decimal signed 32-bit number of at least 1. Anything else is none.
std::optional<qint32> pidFromFile(QByteArrayView content);

// Whether a process's command, given as a name or a path, is the core: the last path component
// must equal the core's name exactly.
bool isCoreCommand(const QString &command);

// The takeover that automatic start switches on: the stored last mode ("off" counts as the system
// proxy), or with none stored, enhanced mode when the profile turns it on.
TakeoverMode autoStartTarget(const std::optional<QString> &storedLastMode, bool profileEnhancedMode);

// What one tick of the poll loop refreshes, by the loop's own counters and flags.
struct TickInputs {
    int tick = 0;
    bool running = false; // the state is running (readiness is asked while starting, regardless)
    bool windowVisible = true;
    bool eventsConnected = false;
    bool eventTaskRunning = false;
    bool activeConnectionObservers = false;
    std::chrono::milliseconds sinceSubscriptionPoll { 0 };
    std::optional<std::chrono::milliseconds> sinceStatsSample; // none: not sampled in this run
};

struct TickIntervals {
    std::chrono::milliseconds subscriptions { 60000 };
    std::chrono::milliseconds stats { 5000 };
    std::chrono::milliseconds statsHidden { 30000 };
};

struct TickPlan {
    bool refreshes = false; // a window is visible, or every tenth tick
    bool policiesAndMode = false;
    bool startEventStream = false;
    bool traffic = false;
    bool recentConnections = false;
    bool activeConnections = false;
    bool subscriptions = false;
    bool stats = false;

    bool operator==(const TickPlan &) const = default;
};

TickPlan planTick(const TickInputs &inputs, const TickIntervals &intervals = {});

} // namespace LaunchRules
