// What the daemon accepts from a user for a core it runs as that user: the user's own files and
// directories, reached without links. A first filter: the kernel guards what the core opens.
#pragma once

#include <QString>

#include <sys/types.h>

namespace UserFiles {

// An absolute path to a regular file owned by `uid`, opened without following a link.
bool isUsersRegularFile(const QString &path, uid_t uid);
// An absolute path that is missing or a real directory (not a link) owned by `uid`.
bool isUsersDirectory(const QString &path, uid_t uid);

} // namespace UserFiles
