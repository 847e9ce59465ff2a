// Reader of the translation table's text form: `"key" = "value";` entries, in UTF-8.
//
// Accepted: an optional UTF-8 byte-order mark, white space, `/* … */` and `// …` comments, and in
// quoted strings the escapes \\ \" \' \n \r \t \a \b \f \v, \UXXXX / \uXXXX (four hex digits,
// a surrogate pair as two escapes) and \ooo (one to three octal digits). Anything else (a
// bare word, a missing "=" or ";", an unknown escape, a lone surrogate, invalid UTF-8, a key
// given twice, an unterminated string or comment) makes the whole file unreadable.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace StringsFile {

using Entries = std::vector<std::pair<QString, QString>>; // in file order

struct Error {
    qsizetype offset; // in UTF-16 units of the decoded text
    QString message;
};

std::optional<Entries> parse(const QByteArray &bytes, Error *error = nullptr);

} // namespace StringsFile
