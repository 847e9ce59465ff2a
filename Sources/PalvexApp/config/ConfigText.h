// Small, stateless edits of a profile's text, line by line. Each takes the whole text and gives back
// a new whole text (or a list): lines an operation does not name come back byte for byte, and an
// edit that changes nothing returns the very text it was given.
//
// The text is cut at line feeds; a carriage return in front of a line feed belongs to the line end,
// so CR LF profiles are read like LF ones and every line keeps its own ending. A byte-order mark at
// the start of the text is invisible to every operation and stays in front of the text it returns.
// Trimming takes off
// spaces and tabs only. Headers, sections and comments are recognised slightly differently by each
// operation (see each function); those differences are intended and callers rely on them.
//
// The edits that write text (a line, a key, a value, a member, a source) throw APIError with the
// fields' format sentence when that text holds a carriage return or a line feed (OneLineField.h).
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace ConfigText {

// The trimmed entry lines of every section of that name, in text order. A header is a trimmed line
// in brackets, named by the text between them as written; blank lines and lines beginning with "#"
// or ";" are skipped. Lines before the first header belong to the section with the empty name.
QStringList lines(QStringView section, const QString &text);

// Adds the line, exactly as given, after the last non-blank line of the first section headed
// exactly "[section]" (that section ends at the next line beginning with "["). A missing section is
// appended after a blank line.
QString insert(const QString &line, QStringView section, const QString &text);

// Sets "key = value" in [General], rewriting the first line with that key or adding one.
QString setGeneral(QStringView key, QStringView value, const QString &text);

// Entry keys of [Proxy], [Proxy Group] and [Subscription]; ";" lines count, "#" lines do not.
QSet<QString> names(const QString &text);

// Appends the member to the select group that the last FINAL rule names. Only [Proxy Group] entry
// lines that parse as select groups are considered; otherwise the text comes back unchanged.
QString addToFinalGroup(QStringView member, const QString &text);

// Adds the subscription to the `use` sources of that same group; unchanged when it is already there
// or when there is no such group.
QString addSourceToFinalGroup(QStringView source, const QString &text);

// Removes one entry line of that name from the section (the `occurrence`-th, 0-based, of the lines
// with that name there), and the references to it from every [Proxy Group] line unless another
// line of that name is left to answer them. Rules that name it are left alone.
QString remove(QStringView name, QStringView section, const QString &text, int occurrence = 0);

// Replaces the first entry line of that name in the section by the new line (which keeps the old
// line's ending); nullopt when there is no such line.
std::optional<QString> replace(QStringView name, QStringView section, const QString &newLine,
                               const QString &text);

} // namespace ConfigText
