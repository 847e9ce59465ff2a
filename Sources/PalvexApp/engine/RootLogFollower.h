// Follows the log file the daemon writes for a root core: each read returns what was appended
// since the last one.
#pragma once

#include <QString>

#include <optional>

namespace RootLogFollower {

// The text appended to the file at `path` since `offset`, which moves past what was used. A
// character cut at the end of the file is left for the next read (the offset stops before it); a
// file shorter than the offset (recreated by a new run) is read from its start. None when the file
// cannot be opened, nothing complete was added, or the bytes are not valid UTF-8 (they are skipped
// all the same).
std::optional<QString> readNew(const QString &path, quint64 &offset);

} // namespace RootLogFollower
