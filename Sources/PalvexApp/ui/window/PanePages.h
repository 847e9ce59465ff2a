// The page of each pane of the main window, built afresh on every pane change. Each pane has one
// line here.
#pragma once

#include "engine/Pane.h"
#include "engine/SharedEnums.h"
#include "ui/window/MaintenanceModels.h"

#include <functional>
#include <optional>

class ConfigDraft;
class ConfigPageFlows;
class HelperSettings;
class QWidget;
class TrayHostWatch;
class Updater;
struct UiContext;

// What the pages are built with: Core and the views' operations, the window's draft, its pane and
// nodes-intent bindings, and the models of the settings page.
struct PaneContext {
    UiContext &ui;
    ConfigDraft &draft;
    ConfigPageFlows &configFlows; // the configuration page's save, check and switch
    std::function<std::optional<Pane>()> pane;
    std::function<void(std::optional<Pane>)> setPane;
    std::function<std::optional<NodesIntent>()> nodesIntent;
    std::function<void(std::optional<NodesIntent>)> setNodesIntent;
    HelperSettings *helperSettings = nullptr;
    bool trayAvailable = false;
    MaintenanceModels maintenance {};
    Updater *updater = nullptr;
    TrayHostWatch *trayHost = nullptr; // the tray host, for the tray settings
};

namespace PanePages {

// The page of `pane` (none shows the activity page), owned by the caller.
QWidget *build(std::optional<Pane> pane, PaneContext &context);

} // namespace PanePages
