// The digest of a peer's executable, read by a child of the daemon and never by a daemon thread.
// Whatever the file lies on, a user may make its read wait for good: their own FUSE mount, an
// overlay or a loop device over one, and nothing in the mount table tells every such case apart
// (an overlay's layers are strings of the mounter's, and a layer's own mount may be detached
// meanwhile). A child that waits holds nothing of the daemon's: at the deadline, or at the
// daemon's end, it is killed, and reaped later when the kernel lets it go. Any thread; the
// calling one waits for the child, bounded.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace ExecutableDigest {

struct Result {
    std::optional<QString> digest; // as PalvexHelperInfo::fileDigest gives it
    QString why; // without a digest: why, for the log
    // Whether the answer holds for this version of the file: not when the read did not end (a
    // slow disk may answer next time), the file changed meanwhile, or the daemon stops.
    bool lasting = true;
    // A child killed that did not go (stuck in the kernel): a pidfd of it, readable once it
    // went, for the caller to count and close; else -1.
    int stuck = -1;
};

// The digest of /proc/<pid>/exe when it is still the file of `device` and `inode`, at most
// `limit` bytes long.
Result of(pid_t pid, dev_t device, ino_t inode, off_t limit, std::chrono::milliseconds deadline);

} // namespace ExecutableDigest
