// Small text helpers of the core: trimming, splitting, UTF-8 and percent escapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refcore {

std::string_view trimSpaces(std::string_view s); // spaces and tabs
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

bool isValidUtf8(std::string_view s);
// The first byte that is not part of valid UTF-8 on each line that has one: its 1-based line
// number (lines end at LF) and the byte, in line order.
std::vector<std::pair<int, unsigned char>> invalidUtf8Bytes(std::string_view s);
// Replaces every byte that is not part of valid UTF-8 with U+FFFD. Applied to finished JSON text,
// whose escapes are ASCII, so the result stays the same JSON: a client's odd host name must not
// make a whole reply or event undecodable for the application.
std::string toValidUtf8(std::string s);

// Splits at `sep` outside double quotes; fields trimmed; empty fields kept.
std::vector<std::string> splitOutsideQuotes(std::string_view s, char sep);
// Splits at commas outside parentheses; fields trimmed.
std::vector<std::string> splitOutsideParens(std::string_view s);
// Removes one pair of outer double (or, when `single`, single) quotes.
std::string unquote(std::string_view s, bool single = false);

// Decodes %XX escapes once; '+' stays '+'. Fails on a malformed escape or invalid UTF-8.
std::optional<std::string> percentDecode(std::string_view s);
// The escaping of subscription node references: see Profile.h.
std::string encodeReferencePart(std::string_view s);

std::optional<std::uint64_t> parseU64(std::string_view s); // ASCII digits only, no sign
std::string jsonQuote(std::string_view s);
std::string isoTimeUtc(std::int64_t epochSeconds);
std::int64_t nowMs();

} // namespace refcore
