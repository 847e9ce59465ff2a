// Core's commands that hand the work to the concern object that does it.
#include "engine/Core.h"

// Each command returns what its concern object returns for the same arguments, with the by-value
// arguments moved along: the takeover commands go to m_takeoverOps and the run commands to
// m_runHelpers.
std::optional<TaskHandle> Core::requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable, TakeoverActionsRef actions, TakeoverSystemRef system)
{
    return m_takeoverOps->requestTakeover(target, control, keepCoreOnDisable, std::move(actions), std::move(system));
}

QCoro::Task<ServiceResult<>> Core::writeSystemProxy(bool enabled, TakeoverSystemRef system)
{
    return m_takeoverOps->writeSystemProxy(enabled, std::move(system));
}

QCoro::Task<ServiceResult<>> Core::ensureCoreRunning(CancelToken token)
{
    return m_runHelpers->ensureCoreRunning(std::move(token));
}

QCoro::Task<> Core::startValidated(bool resetProblemHistory, RunHelpers::StartCheck check)
{
    return m_runHelpers->startValidated(resetProblemHistory, std::move(check));
}
