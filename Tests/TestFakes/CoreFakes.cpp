/*
 * Copies each fake's shared pointer and the plain settings into a CoreServices value, so a Core
 * built from it shares the very fakes the test keeps scripting and inspecting afterwards.
 */
#include "CoreFakes.h"

CoreServices CoreFakes::services() const
{
    CoreServices services;
    services.helper = helper;
    services.helperPrompt = helperPrompt;
    services.tunnel = tunnel;
    services.privileged = privileged;
    services.tools = tools;
    services.processes = processes;
    services.portOwners = portOwners;
    services.proxyReader = proxyReader;
    services.takeoverSystem = takeoverSystem;
    services.clock = clock;
    services.files = files;
    services.notifier = notifier;
    services.durations = durations;
    services.paths = paths;
    services.resourcesDirectory = resourcesDirectory;
    return services;
}
