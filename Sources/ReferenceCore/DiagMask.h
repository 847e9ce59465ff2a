// Masking for the diagnostics archive, which users are asked to share: a value is hidden unless it
// is known to carry no secret. Every byte a mask does not replace stays exactly as it was (line
// ends, quotes, spaces, any Unicode), and each pass is linear in its input.
#pragma once

#include <string>
#include <string_view>

namespace refcore {

// One URL whose extent is known, "<scheme>://…": scheme, host and port stay; the user information,
// the path, the query and the fragment each become "***" (an empty path "/", query "?" or
// fragment "#" stays). User information is everything before the last "@", also when it holds an
// unencoded "/", "?" or "#". A host or port that is not plainly one ("a.example", "[::1]",
// "localhost", digits) may be an encoded credential: then all after "://" becomes "***".
std::string maskUrl(std::string_view url);

// Free text (the log, crash reports, the network snapshot): every URL masked as by maskUrl,
// and the value of every `key=value` whose key names a credential (password, token, key, …).
std::string maskText(std::string_view text);

// A profile: [General] values outside a short list of settings, node parameters outside a list
// of flags, numbers and fixed words, and header values become "***"; in a section the core only
// carries, the value of a "key = value" line and every field after a line's pattern (rewrites,
// mapped answers) but fixed words and keys; URLs everywhere (rules, groups, subscriptions,
// patterns, comments) as by maskUrl. Comment lines are masked as entries of their section, and a
// commented-out node as a node in any section: it still holds its password.
std::string maskProfile(std::string_view text);

} // namespace refcore
