/*
 * Builds the page widget for a chosen pane of the main window, each from the parts of PaneContext
 * it needs. Callers own the returned widget, and every call creates a new one.
 */
#include "PanePages.h"

#include "OverviewView.h"

#include "ui/pages/config/ConfigView.h"
#include "ui/pages/activity/ActivityView.h"
#include "ui/pages/logs/LogsView.h"
#include "ui/pages/nodes/NodesView.h"
#include "ui/pages/dns/DNSView.h"
#include "ui/pages/requests/RequestsView.h"
#include "ui/pages/rules/RuleView.h"
#include "ui/pages/policies/PolicyView.h"
#include "ui/pages/subscriptions/SubscriptionsView.h"
#include "engine/AppNames.h"

namespace PanePages {

QWidget *build(std::optional<Pane> pane, PaneContext &context)
{
    Q_UNUSED(context);
    // An empty pane falls back to the activity page, so a window with no selection still shows a
    // page.
    switch (pane.value_or(Pane::activity)) {
    case Pane::activity: return new ActivityView(context.ui, { context.setPane, context.setNodesIntent });
    case Pane::overview: {
        SettingsPageServices services { context.helperSettings, context.trayAvailable, context.maintenance.diagnostics,
            context.maintenance.reveal, context.updater };
        // Set after the brace initialisation because trayHost is not one of the members it fills
        // in.
        services.trayHost = context.trayHost;
        return new OverviewView(context.ui, std::move(services));
    }
    case Pane::requests: return new RequestsView(context.ui, AppNames::shared());
    case Pane::policy: return new PolicyView(context.ui, context.draft);
    case Pane::subscriptions: return new SubscriptionsView(context.ui, context.setPane);
    case Pane::nodes: return new NodesView(context.ui, { context.nodesIntent, context.setNodesIntent });
    case Pane::rule: return new RuleView(context.ui, context.draft, context.setPane);
    case Pane::logs: return new LogsView(context.ui, false);
    case Pane::dns: return new DNSView(context.ui);
    case Pane::profile: return new ConfigView(context.configFlows, context.maintenance.reveal);
    }
    // Each listed pane returns above, so control gets here only with a value outside those cases.
    Q_UNREACHABLE();
    return nullptr;
}

} // namespace PanePages
