// What a concern object is given instead of Core to reach the core itself: the control API client
// of the current run and the core executable, both decided by Core and asked anew at every call,
// and the one banner that reports what failed last.
#pragma once

#include "api/APIClient.h"

#include <QString>

#include <functional>
#include <optional>

struct CoreAccess {
    // The control API of the current core; none without a usable api-listen.
    std::function<std::optional<APIClient>()> api;
    // The core executable; none when there is none to run.
    std::function<std::optional<QString>()> binary;
};

// Core's lastActionError, as the operations that report a failure (or clear it) see it.
struct ErrorSink {
    std::function<void(std::optional<QString>)> set;
    std::function<std::optional<QString>()> current;
};

// Core's commands on the run, for operations that stop or start the core on their way.
struct RunControl {
    std::function<void(bool resetProblemHistory)> start;
    std::function<void()> stop;
    std::function<void()> restart;
    // Lets every recent problem headline be shown again.
    std::function<void()> clearRecentProblems;
};
