#include "ApplicationVisibility.h"

#include "ShellTexts.h"

#include "Platform/Defaults.h"

ApplicationVisibility ApplicationVisibility::read(const Defaults &defaults, bool trayAvailable)
{
    if (!trayAvailable)
        return {false, true};
    ApplicationVisibility v;
    v.dockIconShown = defaults.boolValue(dockIconKey).value_or(true);
    v.menuBarIconShown = defaults.boolValue(menuBarIconKey).value_or(true) || !v.dockIconShown;
    return v;
}

void ApplicationVisibility::apply(Defaults &defaults, ActivationPolicy &policy, bool trayAvailable)
{
    const ApplicationVisibility v = read(defaults, trayAvailable);
    // Without a tray the stored choice stays as the user left it for a desktop that has one.
    if (trayAvailable && defaults.boolValue(menuBarIconKey) == false && defaults.boolValue(dockIconKey) == false)
        defaults.setValues({ { menuBarIconKey, v.menuBarIconShown }, { dockIconKey, v.dockIconShown } });
    const auto wanted = v.dockIconShown ? ActivationPolicy::Kind::regular : ActivationPolicy::Kind::accessory;
    if (policy.current() == wanted)
        return;
    const bool wasActive = policy.isActive();
    policy.set(wanted);
    if (wasActive)
        policy.activate();
}

namespace VisibilitySwitches {

Writes forMenuBarSwitch(const Defaults &defaults, bool on)
{
    const auto v = ApplicationVisibility::read(defaults);
    return {on, v.dockIconShown || !on};
}

Writes forDockSwitch(const Defaults &defaults, bool on)
{
    const auto v = ApplicationVisibility::read(defaults);
    return {!on || v.menuBarIconShown, on};
}

void write(Defaults &defaults, const Writes &writes)
{
    // One change: a listener applying the rule must never see the first key written alone.
    defaults.setValues({ { ApplicationVisibility::menuBarIconKey, writes.menuBarIcon },
        { ApplicationVisibility::dockIconKey, writes.dockIcon } });
}

Row menuBarRow(const Defaults &defaults, bool trayAvailable)
{
    if (!trayAvailable)
        return {QStringLiteral("menubar.rectangle"), ShellTexts::menuBarTitle, ShellTexts::noTrayDetail, false, false};
    // Each switch shows its stored setting; the rule decides what is actually shown.
    return {QStringLiteral("menubar.rectangle"), ShellTexts::menuBarTitle, ShellTexts::menuBarDetail,
            defaults.boolValue(ApplicationVisibility::menuBarIconKey).value_or(true), true};
}

Row dockRow(const Defaults &defaults, bool trayAvailable)
{
    const bool on = !trayAvailable || defaults.boolValue(ApplicationVisibility::dockIconKey).value_or(true);
    return {QStringLiteral("dock.rectangle"), ShellTexts::dockTitle, ShellTexts::dockDetail, on, trayAvailable};
}

} // namespace VisibilitySwitches
