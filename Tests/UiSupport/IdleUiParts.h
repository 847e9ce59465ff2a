// Core actions and a clipboard that do nothing, for views that are only drawn or whose test
// watches Core rather than the calls.
#pragma once

#include "ui/context/UiContext.h"

struct IdleCoreActions : CoreActions {
    void setSystemProxy(bool) override { }
    void requestTakeover(TakeoverMode, TakeoverControl, bool) override { }
    void testAll() override { }
    void selectOption(const QString &, const QString &) override { }
    void testGroup(const QString &) override { }
    void testNode(const QString &) override { }

    // The profile, edit and subscription commands views get; none does anything unless a test
    // points this at its own.
    NoConfigCommands *config = nullptr;
    EngineCommands commands() override
    {
        const EngineCommands base = CoreActions::commands();
        if (!config)
            return base;
        return { base.takeover, base.routing, base.latency, base.publicIP, base.live, *config, *config, *config };
    }
};

struct IdleClipboard : Clipboard {
    void setText(const QString &) override { }
};
