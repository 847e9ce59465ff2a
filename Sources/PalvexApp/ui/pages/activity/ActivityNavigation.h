// How the activity page moves the user to another page: by writing the main window's nodes intent
// (always first) and its selected pane.
#pragma once

#include "engine/Pane.h"
#include "engine/SharedEnums.h"

#include <functional>
#include <optional>

struct ActivityNavigation {
    std::function<void(std::optional<Pane>)> setPane;
    std::function<void(std::optional<NodesIntent>)> setNodesIntent;

    void show(Pane pane) const
    {
        if (setPane)
            setPane(pane);
    }
    // The nodes page, opening the add sheet of `intent`.
    void add(NodesIntent intent) const
    {
        if (setNodesIntent)
            setNodesIntent(intent);
        show(Pane::nodes);
    }
};
