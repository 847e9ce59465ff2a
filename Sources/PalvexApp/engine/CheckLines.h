// The line references of a failed check ("line 12: …", one fault a line, as the core prints them
// once "error: " is taken off): moved to the numbering of another text, and the line of a fault
// that names a policy the text no longer has.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace CheckLines {

// From a line of the checked text to the same line of the text the user knows.
using LineMap = std::function<qint64(qint64)>;

// Every fault line's number put through `map`; the rest comes back as it was. An empty map, or a
// number that does not parse, changes nothing.
QString renumbered(const QString &faults, const LineMap &map);

// The line of the first fault `unknown policy "<name>"`, or none.
std::optional<qint64> unknownPolicyLine(const QString &faults, const QString &name);

} // namespace CheckLines
