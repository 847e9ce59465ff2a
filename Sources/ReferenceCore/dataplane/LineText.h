// Small text helpers for profile lines: trimming, case folding and the two comma splitters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvex::dataplane {

// Spaces and tabs only: a profile field never loses other characters.
std::string_view trimSpaces(std::string_view text);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Splits at commas outside double quotes; fields are trimmed and empty ones dropped.
std::vector<std::string> splitOutsideQuotes(std::string_view text);
// Splits at commas outside parentheses; fields are trimmed and kept even when empty.
std::vector<std::string> splitOutsideParens(std::string_view text);
// Removes one pair of outer double or single quotes.
std::string unquote(std::string_view text);

// Strict decimal parse: ASCII digits only, no sign, no spaces, in range.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max);

} // namespace palvex::dataplane
