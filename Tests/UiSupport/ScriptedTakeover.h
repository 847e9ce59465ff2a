// The takeover's commands as ScriptedCoreActions records them, in its `calls`.
#pragma once

#include "engine/TakeoverCommands.h"

#include <QStringList>

class ScriptedTakeover final : public TakeoverCommands {
public:
    explicit ScriptedTakeover(QStringList &calls) : m_calls(calls) { }

    void setSystemProxy(bool on) override
    {
        m_calls << QStringLiteral("setSystemProxy ") + (on ? QStringLiteral("on") : QStringLiteral("off"));
    }
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable) override
    {
        m_calls << QStringLiteral("requestTakeover ") + Takeover::toString(target)
                + (control == TakeoverControl::enhancedMode ? QStringLiteral(" enhancedMode") : QStringLiteral(" systemProxy"))
                + (keepCoreOnDisable ? QStringLiteral(" keep") : QString());
    }

private:
    QStringList &m_calls;
};

// The takeover's commands handed to a fake's own methods of the same names, for fakes that
// record them in their own words.
template <class Owner> class TakeoverCommandsOf final : public TakeoverCommands {
public:
    explicit TakeoverCommandsOf(Owner &owner) : m_owner(owner) { }
    void setSystemProxy(bool on) override { m_owner.setSystemProxy(on); }
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable) override
    {
        m_owner.requestTakeover(target, control, keepCoreOnDisable);
    }

private:
    Owner &m_owner;
};
