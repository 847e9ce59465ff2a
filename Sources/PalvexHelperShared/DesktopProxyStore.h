// Which store holds the system proxy of a desktop session, from its XDG_CURRENT_DESKTOP: the
// application sends its session's value with each request, and the daemon takes it as outside
// input, matched against a fixed table of names and never used as a path or a command.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

enum class DesktopProxyStore {
    gnome, // gsettings org.gnome.system.proxy: GNOME, Cinnamon, MATE, Budgie, Unity
    kde, // kioslaverc: Plasma 5 and 6
    none, // a desktop with no system proxy setting (Xfce, LXQt, a bare window manager)
};

namespace DesktopProxyStores {

// The daemon's refusal of a system proxy request from a desktop of store none.
inline const QString noStoreMessage = QStringLiteral("this desktop has no system proxy setting");

// The longest value accepted from a peer.
inline constexpr qsizetype maxLength = 256;

// The store of the first name in the colon-separated list that the table knows; none when no
// name is known (or the list is empty). No value when the text is not a desktop list at all
// (too long, or characters no desktop name has).
std::optional<DesktopProxyStore> fromCurrentDesktop(QStringView currentDesktop);

QString name(DesktopProxyStore store); // "gnome", "kde", "none"

} // namespace DesktopProxyStores
