// The pieces of the profile mask that its comment reader shares with the line readers; only the
// two mask files include this.
#pragma once

#include <string>
#include <string_view>

namespace refcore::diagmask {

inline constexpr std::string_view kMask = "***";

// Other: a section the core only carries, of settings or of patterns; Patterns: one of patterns
// whatever its lines look like (rewrites and mapped answers, whose patterns may hold a "=").
enum class Section { None, General, Proxy, Group, Rule, Subscription, Other, Patterns };

// "***" for each run of bytes between double quotes, the quotes kept.
void appendMaskedRuns(std::string &out, std::string_view v);
// What follows "://" in a URL whose extent is known.
void appendMaskedUrlRest(std::string &out, std::string_view rest);
// Where a URL that starts at `from` (after "://") ends in a line.
std::size_t urlEnd(std::string_view s, std::size_t from, bool fields, bool quoted);
bool isKeyChar(char c);
// Whether the word right before the "=" at `eq` names a credential.
bool credentialKeyBefore(std::string_view s, std::size_t eq);
// v[lead, trail) masked, what stands before and after it kept; a single-quoted value keeps its quotes.
void appendMaskedBetween(std::string &out, std::string_view v, std::size_t lead, std::size_t trail);
// A rewrite's or mapped answer's line: its pattern read as a URL, its fields but fixed words masked.
void appendPatternLine(std::string &out, std::string_view line);
// A commented-out node or group line, read as one.
bool nodeLine(std::string_view line);
bool groupLine(std::string_view line);
void appendDefinition(std::string &out, std::string_view line, Section section);

// A comment's text (after its "#", ";" or "//"), read alike in every section.
void appendComment(std::string &out, std::string_view c);

} // namespace refcore::diagmask
