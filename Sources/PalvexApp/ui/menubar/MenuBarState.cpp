/*
 * Fills one MenuBarState in a single pass from Core's config, routing, latency, takeover and
 * defaults, so that two snapshots compare equal exactly when nothing the menu shows has changed.
 */
#include "ui/menubar/MenuBarState.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"

#include "Platform/Defaults.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

MenuBarState MenuBarState::make(const Core &core, bool isExporting)
{
    MenuBarState s;
    s.state = core.state();
    s.profileName = QFileInfo(core.config().configPath()).completeBaseName();
    s.otherSystemProxy = core.takeover().otherSystemProxy();
    s.isActive = core.coreRunning();
    // A mode text that OutboundModes does not recognise counts as rule.
    s.mode = OutboundModes::fromString(core.routing().mode()).value_or(OutboundMode::rule);
    s.groups = core.routing().strategyGroups();
    // Groups still held while the core is not running are an ended run's report.
    s.groupsOfEndedRun = s.state.kind() != CoreState::Kind::running && !core.routing().groups().isEmpty();
    s.globalRoute = core.routing().menuGlobalRoute();
    s.testingGroups = core.latency().testingGroups();
    s.systemProxyOn = core.takeoverOperations().displayedSystemProxyOn();
    const ConfigSummary &summary = core.config().summary();
    // Setting the system proxy needs no attached core, a running takeover worker or a takeover
    // that can be toggled, and an HTTP or SOCKS listener in the profile.
    s.canSetSystemProxy = !core.attachment() && (core.takeover().workerRunning() || core.takeoverOperations().canToggleTakeover())
        && (summary.httpListen || summary.socksListen);
    s.enhancedMode = core.takeoverOperations().displayedEnhancedModeOn();
    s.reloading = core.config().reloading() || core.takeover().busy();
    s.displayMode = MenuBarDisplayModes::stored(core.defaults());
    s.showOutboundMode = core.defaults().boolValue(showOutboundModeKey).value_or(true);
    s.isExporting = isExporting;
    return s;
}
