// Text helpers of the data plane: the control side's own (Text.h) under the names used here,
// plus a bounded number parse.
#pragma once

#include "Text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvex::dataplane {

// Spaces and tabs only: a profile field never loses other characters.
using refcore::trimSpaces;
// Splits at commas outside parentheses; fields are trimmed and kept even when empty.
using refcore::splitOutsideParens;

inline std::string asciiLower(std::string_view text) { return refcore::toLower(text); }
inline std::string asciiUpper(std::string_view text) { return refcore::toUpper(text); }
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) { return refcore::iequals(a, b); }

// Strict decimal parse: ASCII digits only, no sign, no spaces, in range.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max);

} // namespace palvex::dataplane
