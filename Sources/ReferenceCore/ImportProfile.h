// `palvex import-profile <source>|- <profile> [<name>]`: a new profile text from a remote or local
// source, with the source's nodes as a subscription and the active profile's listeners.
#pragma once

#include <string>
#include <string_view>

namespace refcore {

// Whether `name` may name a subscription (what the application lets a user type).
bool isValidSubscriptionName(std::string_view name);

// The profile text for an imported `source` whose downloaded text is `body`, on the base profile
// `baseText`, the nodes going to subscription `name` (made unique when the source uses it).
// `hasNodes` says whether the body holds nodes of its own. Empty with `error` when it cannot.
struct ImportedProfile {
    std::string text;
    std::string subscription; // the name used; empty when the source brought no nodes
};
ImportedProfile buildImportedProfile(std::string_view source, std::string_view body, std::string_view baseText,
                                     std::string name, bool hasNodes, std::string &error);

int runImportProfileCommand(int argc, char **argv);

} // namespace refcore
