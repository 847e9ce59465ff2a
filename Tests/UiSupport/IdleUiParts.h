// Core actions and a clipboard that do nothing, for views that are only drawn or whose test
// watches Core rather than the calls.
#pragma once

#include "IdleCommands.h"

#include "ui/context/UiContext.h"

// Every concern's commands do nothing; a fake overrides the concerns it watches (each accessor
// below), or commands() whole.
struct IdleCoreActions : CoreActions {

    // The profile, edit and subscription commands views get; none does anything unless a test
    // points this at its own.
    NoConfigCommands *config = nullptr;
    EngineCommands commands() override
    {
        NoConfigCommands &profiles = config ? *config : m_noConfig;
        return { takeoverCommands(), routingCommands(), latencyCommands(), publicIPCommands(), liveCommands(), profiles,
            profiles, profiles, runCommands() };
    }

    virtual TakeoverCommands &takeoverCommands() { return m_idleTakeover; }
    virtual LiveCommands &liveCommands() { return m_idleLive; }
    virtual RunCommands &runCommands() { return m_idleRun; }
    virtual RoutingCommands &routingCommands() { return m_idleRouting; }
    virtual LatencyCommands &latencyCommands() { return m_idleLatency; }
    virtual PublicIPCommands &publicIPCommands() { return m_idlePublicIP; }

private:
    NoConfigCommands m_noConfig;
    IdleTakeover m_idleTakeover;
    IdleLive m_idleLive;
    IdleRun m_idleRun;
    IdleRouting m_idleRouting;
    IdleLatency m_idleLatency;
    IdlePublicIP m_idlePublicIP;
};

struct IdleClipboard : Clipboard {
    void setText(const QString &) override { }
};
