#include "ui/app/CoreCommandActions.h"

#include "engine/Core.h"

namespace {

// The takeover commands come with the takeover operations; until Core has them the switches
// only log that they cannot act.
template <typename C>
void forwardSystemProxy(C &core, bool on)
{
    if constexpr (requires { core.setSystemProxy(on); })
        core.setSystemProxy(on);
    else
        qWarning("Palvex: this build cannot switch the system proxy yet");
}

template <typename C>
void forwardTakeover(C &core, TakeoverMode target, TakeoverControl control, bool keep)
{
    if constexpr (requires { core.requestTakeover(target, control, keep); })
        core.requestTakeover(target, control, keep);
    else
        qWarning("Palvex: this build cannot switch the takeover yet");
}

} // namespace

void CoreCommandActions::setSystemProxy(bool on)
{
    forwardSystemProxy(m_core, on);
}

void CoreCommandActions::requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable)
{
    forwardTakeover(m_core, target, control, keepCoreOnDisable);
}

void CoreCommandActions::testAll()
{
    m_core.testAll();
}
