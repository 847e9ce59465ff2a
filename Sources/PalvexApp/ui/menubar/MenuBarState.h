// One comparable snapshot of everything the tray menu shows about Core and the diagnostics export.
#pragma once

#include "api/PolicyGroup.h"
#include "api/RouteModels.h"
#include "engine/CoreState.h"
#include "engine/SharedEnums.h"

#include <QSet>
#include <QString>

#include <optional>

class Core;
class Defaults;

struct MenuBarState {
    static inline const QString showOutboundModeKey = QStringLiteral("menuBarShowOutboundMode");

    CoreState state;
    QString profileName;
    std::optional<QString> otherSystemProxy;
    bool isActive = false; // a core is at hand (tunnel, attached, child or root)
    OutboundMode mode = OutboundMode::rule;
    QList<PolicyGroup> groups; // without the relays
    // The groups are what a core run reported and that core no longer runs: its selections and
    // latencies hold no more (a profile's own groups, from the catalog, are no run's report).
    bool groupsOfEndedRun = false;
    GlobalRoute globalRoute;
    QSet<QString> testingGroups;
    bool systemProxyOn = false;
    bool canSetSystemProxy = false;
    bool enhancedMode = false;
    bool reloading = false;
    MenuBarDisplayMode displayMode = MenuBarDisplayMode::iconAndSpeed;
    bool showOutboundMode = true;
    bool isExporting = false;

    bool operator==(const MenuBarState &) const = default;

    static MenuBarState make(const Core &core, bool isExporting);
};
