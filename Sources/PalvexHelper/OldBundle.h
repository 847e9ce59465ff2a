// The bundle an update replaced stays beside the install prefix as "<prefix>.old" until the
// updated daemon starts; the daemon then removes it.
#pragma once

#include <QString>

#include <sys/types.h>

namespace OldBundle {

// Removes "<bundle>.old" when it is a real directory (not a link) owned by `owner`; links inside
// are removed, not followed. True when nothing of it is left (also when there was none).
bool removeBeside(const QString &bundle, uid_t owner);

// At the daemon's start: only the system daemon, as root, running from the install prefix.
void removeAtStart(const QString &selfDir, bool userDomain);

} // namespace OldBundle
