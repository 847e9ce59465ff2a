/*
 * Builds an editor request from a snapshot of the active profile, taken now, and from either an
 * existing chain or a fresh one. A read failure yields nothing.
 */
#include "ChainEditorRequest.h"

#include "config/ProxyChainChanges.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"

#include "Platform/FileOps.h"

using namespace Qt::StringLiterals;

std::optional<ChainEditorRequest> ChainEditorRequest::make(Core &core, const std::optional<ConfigGroup> &group)
{
    ChainEditorRequest request;
    request.path = core.config().configPath();
    try {
        request.text = core.config().readActiveProfile();
    } catch (const FileError &error) {
        core.setLastActionError(error.message);
        return std::nullopt;
    }
    if (group) {
        request.group = *group;
        request.originalName = group->name;
    } else {
        // The name is derived from the profile text just read, so a new chain's name is checked
        // against that snapshot.
        request.group.name = ProxyChainChanges::uniqueName(request.text);
        request.group.type = u"relay"_s;
        // Two empty member names give the new chain two hops with no node chosen yet.
        request.group.members = { QString(), QString() };
    }
    return request;
}
