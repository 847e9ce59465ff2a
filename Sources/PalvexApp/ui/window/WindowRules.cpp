#include "WindowRules.h"

#include "WindowTexts.h"
#include "ui/kit/AppTexts.h"

#include "Platform/Localization.h"

using namespace Qt::StringLiterals;

namespace WindowRules {

QString otherProxyDetail(const QString &description)
{
    QString detail = description;
    if (detail.startsWith(WindowTexts::otherProxyPrefix)) {
        detail.remove(0, WindowTexts::otherProxyPrefix.size());
        if (detail.endsWith(u')'))
            detail.chop(1);
    }
    return detail;
}

bool otherProxyShown(const std::optional<QString> &description, bool displayedSystemProxyOn)
{
    return description.has_value() && !displayedSystemProxyOn;
}

bool coreStoppedShown(bool systemProxyOn, bool takeoverBusy, CoreState::Kind state)
{
    return systemProxyOn && !takeoverBusy && (state == CoreState::Kind::stopped || state == CoreState::Kind::failed);
}

QString switchingText(const QString &profile)
{
    return Localization::translate(WindowTexts::switchingOpen + profile + WindowTexts::switchingClose);
}

ProxyPillLook proxyPill(const ProxyPillInputs &in)
{
    const bool notRunning = in.state != CoreState::Kind::running;
    const bool down = in.state == CoreState::Kind::stopped || in.state == CoreState::Kind::failed;
    ProxyPillLook look;
    look.on = in.displayedOn;
    look.warning = !in.pending && in.systemProxyOn && down;
    look.enabled = !in.attached && (in.workerRunning || in.canToggleTakeover) && in.hasListener;
    // While the core starts the help already warns; the tint waits for a stopped or failed core.
    look.help = !in.pending && in.systemProxyOn && notRunning ? WindowTexts::systemProxyFailingHelp
                                                             : WindowTexts::systemProxyHelp;
    // Neither on nor off until it is read again: a warning that says so.
    if (!in.pending && in.unconfirmed) {
        look.warning = true;
        look.help = WindowTexts::systemProxyUnconfirmedHelp;
    }
    // The switch ran the core, yet nothing on this desktop points at it: never shown as taken over.
    if (!in.desktopHasSystemProxy && in.displayedOn) {
        look.warning = true;
        look.help = WindowTexts::systemProxyNoDesktopHelp;
    }
    return look;
}

QString sidebarHelp(Pane pane)
{
    const std::optional<int> number = Panes::number(pane);
    if (pane == Pane::overview || !number)
        return WindowTexts::settingsHelp;
    // The title stays Chinese inside the key.
    return Panes::title(pane) + WindowTexts::shortcutSeparator + QString::number(*number);
}

QString stateText(CoreState::Kind state)
{
    switch (state) {
    case CoreState::Kind::stopped:
        return AppTexts::stateStopped;
    case CoreState::Kind::starting:
        return AppTexts::stateStarting;
    case CoreState::Kind::running:
        return AppTexts::stateRunning;
    case CoreState::Kind::failed:
        return AppTexts::stateFailed;
    }
    return AppTexts::stateStopped;
}

std::optional<UpdateBannerLook> updateBanner(const std::optional<QString> &version, bool ready, const QString &dismissed)
{
    if (!version || *version == dismissed)
        return std::nullopt;
    // The version goes in as it is: a "%2" in it is text, not a placeholder.
    QString message = Localization::translate(ready ? WindowTexts::updateReady : WindowTexts::updateAvailable);
    const qsizetype at = message.indexOf(u"%@"_s);
    if (at >= 0)
        message.replace(at, 2, *version);
    return UpdateBannerLook { Localization::translate(message), ready ? WindowTexts::installNow : WindowTexts::viewUpdate };
}

} // namespace WindowRules
