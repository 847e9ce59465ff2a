// Which rule of a profile a target would hit, decided without the core from the target's text
// alone: DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD, IPv4 IP-CIDR and FINAL. Every other type is passed
// over (no names are resolved, no rule sets or address databases read), so the answer previews
// the profile's order rather than the core's routing. Pure functions.
#pragma once

#include "RuleRow.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace RuleMatcher {

// The first row that takes `target` (trimmed by the caller, never empty), or none.
std::optional<RuleRow> match(QStringView target, const QList<RuleRow> &rows);

// The steps of match, open for their tests.
// The host of a target, before lower-casing: spaces and tabs trimmed; "[name]…" gives name as
// it stands; otherwise a single ":" followed by a decimal integer is cut off, then dots are
// stripped from both ends.
QString hostPart(QStringView target);
// A dotted quad of four decimal numbers up to 255 (leading zeros stay decimal).
std::optional<quint32> ipv4(QStringView text);
// "address/prefix" with empty pieces between slashes ignored; the prefix is not range-checked.
std::optional<std::pair<quint32, quint32>> cidr(QStringView text);

} // namespace RuleMatcher
