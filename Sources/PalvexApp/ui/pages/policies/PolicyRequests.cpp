/*
 * Builds the two requests the policies page opens its sheets with. Each one reads the active
 * profile's text at that moment. A read that throws FileError makes no request: its message goes
 * to Core's lastActionError instead.
 */
#include "PolicyRequests.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Routing.h"

#include "Platform/FileOps.h"

std::optional<PolicyEditRequest> PolicyEditRequest::make(Core &core, ConfigGroup group,
                                                         std::optional<QString> originalName)
{
    PolicyEditRequest request;
    request.path = core.config().configPath();
    try {
        request.text = core.config().readActiveProfile();
    } catch (const FileError &error) {
        // An empty snapshot would let the save replace the whole profile with one group.
        core.setLastActionError(error.message);
        return std::nullopt;
    }
    request.group = std::move(group);
    request.originalName = std::move(originalName);
    // Copied at this moment, so later routing changes do not reach a sheet that is already open.
    request.knownGroups = core.routing().groups();
    return request;
}

std::optional<PolicyReferenceRequest> PolicyReferenceRequest::make(Core &core, QString name,
                                                                   PolicyOrganization organization, bool linkRule)
{
    QString text;
    try {
        text = core.config().readActiveProfile();
    } catch (const FileError &error) {
        core.setLastActionError(error.message);
        return std::nullopt;
    }
    // Brace order follows the struct's fields: id, name, organization, linkRule, path, text.
    return PolicyReferenceRequest{QUuid::createUuid(), std::move(name), std::move(organization), linkRule,
                                  core.config().configPath(), std::move(text)};
}
