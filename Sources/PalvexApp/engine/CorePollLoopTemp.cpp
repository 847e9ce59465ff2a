/*
 * Starts no polling: the run only gets an empty task handle, and pollLoop ends at once.
 */
#include "engine/CoreStartup.h"
#include "engine/Core.h"
void CoreStartup::startPollRun(Core &core) { core.m_pollTask = TaskHandle {}; }
QCoro::Task<> Core::pollLoop() { co_return; }
