// What the daemon accepts from a user for a core it runs as that user. Root never opens a user's
// path: a file is read by a child that has become the user, so the kernel resolves every
// component with the user's rights (a directory swapped for a link to /dev reaches nothing root
// could open).
#pragma once

#include "CoreLaunch.h"
#include "UserWait.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace UserFiles {

// At most this much of a profile is read to learn its mode; [General] comes first in practice.
inline constexpr qint64 kProfileReadLimit = 16 * 1024 * 1024;

struct ReadOptions {
    // The child has this long in all; then it is killed (it may be stopped by its user, or wait
    // on the user's FUSE mount for ever).
    std::chrono::milliseconds limit = UserWait::kUserChildLimit;
    // Test hook: the child stops itself once it is the user, as its user could stop it.
    bool stopChild = false;
};

struct ReadResult {
    std::optional<QByteArray> content; // none: refused, or no answer
    // Set when the child did not answer: what became of the wait.
    std::optional<UserWait::Outcome> unanswered;
};

// The first `limit` bytes of an absolute path to a regular file owned by the account's uid, the
// last component not a link, opened and read by a child running as that account (it dies with
// the calling thread). No content when any of that fails.
ReadResult readAsUser(const QString &path, const CoreLaunch::Account &account, qint64 limit, const ReadOptions &options = {});
// An absolute path that is missing or a real directory (not a link) owned by `uid` (lstat only).
bool isUsersDirectory(const QString &path, uid_t uid);
// Whether a profile's [General] turns enhanced mode on, read as the core reads it.
bool enhancedMode(QByteArrayView profile);

} // namespace UserFiles
