// Region codes and their names in the interface languages, from the ICU locale data.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace RegionNames {

// Every two-letter ISO region code ICU lists, plus "XK" (Kosovo), which some lists lack.
const QSet<QString> &supportedCodes();
// The English or Simplified Chinese name of an upper-case region code; none when the locale data
// has no name for it (ICU then answers with the code itself) or the text is no region code.
std::optional<QString> name(const QString &code, bool english);

} // namespace RegionNames
