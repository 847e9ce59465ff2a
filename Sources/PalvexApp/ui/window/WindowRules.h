// What the main window's frame shows for a state of Core: which banners, the system proxy pill,
// the sidebar's help texts and the footer's state text. Pure functions, tested as tables.
#pragma once

#include "engine/CoreState.h"
#include "engine/Pane.h"

#include <QString>

#include <optional>

namespace WindowRules {

// The other program's proxy entries out of Core's description "其他代理 (" + entries + ")":
// only that exact prefix and one final ")" go, so an entry's own brackets stay.
QString otherProxyDetail(const QString &description);
// Shown while another program's proxy is set and ours is not (nor about to be).
bool otherProxyShown(const std::optional<QString> &description, bool displayedSystemProxyOn);
// Our proxy is on while no core serves it, and nothing is under way that would change that.
bool coreStoppedShown(bool systemProxyOn, bool takeoverBusy, CoreState::Kind state);

// "正在切换到「name」…", translated as a whole.
QString switchingText(const QString &profile);

struct ProxyPillInputs {
    bool displayedOn = false;
    bool pending = false; // a takeover request waits or is applied
    bool systemProxyOn = false;
    // The daemon's connection that held it ended, and nothing has read it since.
    bool unconfirmed = false;
    CoreState::Kind state = CoreState::Kind::stopped;
    bool attached = false;
    bool workerRunning = false;
    bool canToggleTakeover = false;
    bool hasListener = false; // the profile has an HTTP or SOCKS5 listener
    bool desktopHasSystemProxy = true;
};

struct ProxyPillLook {
    bool on = false;
    bool warning = false;
    bool enabled = false;
    QString help; // the untranslated key
    bool operator==(const ProxyPillLook &) const = default;
};

ProxyPillLook proxyPill(const ProxyPillInputs &in);

// The help key of a sidebar row: "设置  ⌘," or the title, "  ⌘" and the pane's number.
QString sidebarHelp(Pane pane);
// The run state in the footer, untranslated: a failure shows "出错" whatever its message.
QString stateText(CoreState::Kind state);

struct UpdateBannerLook {
    QString message; // translated, version in place
    QString button;  // untranslated
    bool operator==(const UpdateBannerLook &) const = default;
};
// None while nothing was found or the found version is the dismissed one.
std::optional<UpdateBannerLook> updateBanner(const std::optional<QString> &version, bool ready, const QString &dismissed);

} // namespace WindowRules
