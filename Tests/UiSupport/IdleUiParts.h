// Core actions and a clipboard that do nothing, for views that are only drawn or whose test
// watches Core rather than the calls.
#pragma once

#include "ui/context/UiContext.h"

struct IdleCoreActions : CoreActions {

    // The profile, edit and subscription commands views get; none does anything unless a test
    // points this at its own.
    NoConfigCommands *config = nullptr;
    EngineCommands commands() override
    {
        const EngineCommands base = CoreActions::commands();
        if (!config)
            return base;
        return { base.takeover, base.routing, base.latency, base.publicIP, base.live, *config, *config, *config,
            base.run };
    }
};

struct IdleClipboard : Clipboard {
    void setText(const QString &) override { }
};
