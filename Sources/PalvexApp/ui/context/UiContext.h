// What every view is handed: Core to read, the engine's commands, and the clipboard.
#pragma once

#include "engine/EngineCommands.h"
#include "engine/LatencyCommands.h"
#include "engine/LiveCommands.h"
#include "engine/ProfileCommands.h"
#include "engine/ProfileEditCommands.h"
#include "engine/PublicIPCommands.h"
#include "engine/RoutingCommands.h"
#include "engine/RunCommands.h"
#include "engine/SubscriptionCommands.h"
#include "engine/TakeoverCommands.h"

#include "Platform/Clipboard.h"

class Core;

// Where the views' commands go: Core's concern objects in the application (CoreCommands), a
// test's fakes otherwise. No default: every command a view can reach is one that acts.
class CoreActions {
public:
    virtual ~CoreActions() = default;
    virtual EngineCommands commands() = 0;
};

// The commands as Core runs them: its concern objects themselves.
class CoreCommands final : public CoreActions {
public:
    explicit CoreCommands(Core &core) : m_core(core) { }
    EngineCommands commands() override;

private:
    Core &m_core;
};

// The system clipboard.
class SystemClipboard final : public Clipboard {
public:
    void setText(const QString &text) override;
};

struct UiContext {
    UiContext(Core &core, CoreActions &actions, Clipboard &clipboard)
        : core(core), actions(actions), commands(actions.commands()), clipboard(clipboard) { }
    UiContext(Core &core, CoreActions &actions, EngineCommands commands, Clipboard &clipboard)
        : core(core), actions(actions), commands(commands), clipboard(clipboard) { }

    Core &core;
    CoreActions &actions;
    EngineCommands commands;
    Clipboard &clipboard;
};
