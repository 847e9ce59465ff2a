// The daemon's descriptors: it raises its soft limit to the hard one at start, so that the people
// sharing it are bounded by what it can hold rather than by a default meant for one program, and
// sizes what all non-root persons may make it hold from that limit. The children it starts get
// back the soft limit it was given: a core or a desktop tool is an ordinary program of its user.
#pragma once

#include <sys/resource.h>

namespace DescriptorLimit {

// What one connection holds at most: its socket, a pidfd of its peer, and the peer's executable
// while it is being checked.
inline constexpr int kPerConnection = 3;
// What one worker holds beside its connections: its thread's wake-up, a core's pidfd and the
// watch on the app that owns it, and a launch's or a reader's pipes while they run.
inline constexpr int kPerWorker = 8;
// The daemon's own: standard descriptors, the listening socket, the signal pipe, the event loop,
// the system bus, the proxy state, the capture device, with room to spare.
inline constexpr int kOwn = 96;
// What the shared totals never pass however high the limit (each place also costs memory).
inline constexpr int kMaxSharedConnections = 4096;
inline constexpr int kMaxSharedWorkers = 128;

// The totals all non-root persons share; root's own places come on top of them.
struct Budget {
    rlim_t limit = 0; // the soft limit in force
    int sharedConnections = 0;
    int sharedWorkers = 0;
};

// The totals for a soft limit of `limit`, keeping back the daemon's own descriptors and root's
// places (`rootConnections` connections and one worker). Never below one person's own places.
Budget budgetFor(rlim_t limit, int rootConnections, int personConnections, int personWorkers);

// At the daemon's start: raises the soft limit to the hard one and remembers the soft limit it
// was given, for its children. Returns the limit now in force.
rlim_t raise();

// In a forked child, before its exec (system calls only): the soft limit the daemon was given,
// where raise() changed it. False when the kernel refused.
bool restoreForChild() noexcept;

} // namespace DescriptorLimit
