// Tray icon and taskbar entry: the user may hide either, never both. Without a system tray the
// taskbar entry is always shown and the stored choice is left alone.
#pragma once

#include <QString>

class Defaults;

// How the application appears: `regular` with a taskbar entry, `accessory` without (its windows
// become tool windows). The widget layer implements it; tests record the calls.
class ActivationPolicy {
public:
    enum class Kind { regular, accessory };
    virtual ~ActivationPolicy() = default;
    virtual Kind current() const = 0;
    virtual void set(Kind kind) = 0;
    virtual bool isActive() const = 0;
    virtual void activate() = 0;
};

struct ApplicationVisibility {
    static inline const QString menuBarIconKey = QStringLiteral("showMenuBarIcon");
    static inline const QString dockIconKey = QStringLiteral("showDockIcon");

    bool menuBarIconShown = true; // the tray icon
    bool dockIconShown = true;    // the taskbar entry

    bool operator==(const ApplicationVisibility &) const = default;

    // A stored value that is not a Boolean counts as absent (true). Without a tray the taskbar
    // entry is forced on and the tray icon off.
    static ApplicationVisibility read(const Defaults &defaults, bool trayAvailable = true);

    // At launch and after each defaults change: rewrites two stored falses (tray back on), then
    // sets the wanted policy when it differs, re-activating an application that was active.
    static void apply(Defaults &defaults, ActivationPolicy &policy, bool trayAvailable);
};

// The settings card's two switches.
namespace VisibilitySwitches {

struct Writes {
    bool menuBarIcon;
    bool dockIcon;
    bool operator==(const Writes &) const = default;
};

// What a new switch value writes, computed from the store before either write.
Writes forMenuBarSwitch(const Defaults &defaults, bool on);
Writes forDockSwitch(const Defaults &defaults, bool on);
void write(Defaults &defaults, const Writes &writes);

struct Row {
    QString icon;
    QString title;
    QString detail;
    bool on;
    bool enabled;
};

// The rows as the card shows them; without a tray the tray switch is off, disabled and explains why.
Row menuBarRow(const Defaults &defaults, bool trayAvailable);
Row dockRow(const Defaults &defaults, bool trayAvailable);

} // namespace VisibilitySwitches
