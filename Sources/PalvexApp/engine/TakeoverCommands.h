// What a view may ask of the takeover: the system proxy and enhanced mode.
#pragma once

#include "system/Takeover.h"

class TakeoverCommands {
public:
    virtual ~TakeoverCommands() = default;
    virtual void setSystemProxy(bool on) = 0;
    virtual void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable) = 0;
};
