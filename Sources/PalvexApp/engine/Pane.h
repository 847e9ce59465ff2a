// The pages of the main window; Core asks the window to show one through requestedPane.
#pragma once

#include <QString>

#include <optional>

enum class Pane { activity, overview, requests, policy, subscriptions, nodes, rule, logs, dns, profile };

namespace Panes {
// The case name, which is also the page's text value.
QString toString(Pane pane);
std::optional<Pane> fromString(const QString &text);
} // namespace Panes
