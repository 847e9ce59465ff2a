#include "DescriptorLimit.h"

#include <algorithm>

namespace DescriptorLimit {

namespace {

// Written once before any thread or child exists; read by forked children.
rlimit g_given {};
bool g_raised = false;

} // namespace

Budget budgetFor(rlim_t limit, int rootConnections, int personConnections, int personWorkers)
{
    Budget budget;
    budget.limit = limit;
    const long long total = (long long)std::min<rlim_t>(limit, rlim_t(1) << 30); // RLIM_INFINITY included
    const long long root = (long long)rootConnections * kPerConnection + kPerWorker;
    const long long left = std::max(0LL, total - kOwn - root);
    // A quarter for the workers (each with its core), the rest for connections.
    const long long workers = std::clamp(left / 4 / kPerWorker, (long long)personWorkers, (long long)kMaxSharedWorkers);
    const long long connections = std::max(0LL, left - workers * kPerWorker) / kPerConnection;
    budget.sharedWorkers = int(workers);
    budget.sharedConnections = int(std::clamp(connections, (long long)personConnections, (long long)kMaxSharedConnections));
    return budget;
}

rlim_t raise()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    g_given = limit;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            g_raised = true;
            return raised.rlim_cur;
        }
    }
    return limit.rlim_cur;
}

bool restoreForChild() noexcept
{
    return !g_raised || ::setrlimit(RLIMIT_NOFILE, &g_given) == 0;
}

} // namespace DescriptorLimit
