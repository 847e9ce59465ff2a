// The daemon installed by the application itself, with administrator rights: the only way on Linux.
#pragma once

#include "Platform/ServiceResult.h"

#include <qcoro/qcorotask.h>

class CompatibilityHelper {
public:
    virtual ~CompatibilityHelper() = default;
    // Whether this build must install the daemon itself (always, on Linux).
    virtual bool needed() const = 0;
    // The installed daemon, its core and its units are in place and protected.
    virtual bool installed() const = 0;
    // Installs or reinstalls, then checks that the daemon answers.
    virtual QCoro::Task<ServiceResult<>> install() = 0;
    // Removes an installation; asks for nothing when there is none.
    virtual QCoro::Task<ServiceResult<>> uninstall() = 0;
};
