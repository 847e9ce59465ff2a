// Share links (`ss://…`, `trojan://…`, …) and the loose base64 that carries them in subscription
// bodies. Never touches the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace refcore {

// Standard or URL-safe alphabet, padding optional, white space and line breaks ignored.
std::optional<std::string> decodeBase64Loose(std::string_view text);

// One share link as one proxy line "<name> = <type>, <server>, <port>[, key=value…]". On failure
// nullopt and `reason` says why (without the "unsupported link: " prefix).
std::optional<std::string> shareLinkToProxyLine(std::string_view link, std::string &reason);

// True when `text` starts with "<scheme>://".
bool looksLikeShareLink(std::string_view text);

// `palvex convert <link>` and `palvex convert -` (the link on standard input).
int runConvertCommand(int argc, char **argv);

} // namespace refcore
