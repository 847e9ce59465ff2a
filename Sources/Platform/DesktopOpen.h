// Opens an address or a file with the desktop's preferred application (xdg-open), started with
// the environment this application gives its children.
#pragma once

class QUrl;

namespace DesktopOpen {

// Whether the opener started; what it opens, and whether that works, is the desktop's.
bool open(const QUrl &url);

} // namespace DesktopOpen
