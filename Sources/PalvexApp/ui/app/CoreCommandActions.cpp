#include "ui/app/CoreCommandActions.h"

#include "engine/Core.h"

void CoreCommandActions::setSystemProxy(bool on)
{
    m_core.setSystemProxy(on);
}

void CoreCommandActions::requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable)
{
    m_core.requestTakeover(target, control, keepCoreOnDisable);
}

void CoreCommandActions::testAll()
{
    m_core.testAll();
}
