#include "ConfigErrorLine.h"

#include "Platform/Text.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

std::optional<qint64> configErrorLine(const QString &text)
{
    // \d takes every decimal digit, not only ASCII; those others do not parse, so a foreign number
    // after the first "line " gives none rather than a later match. One per thread: explanations
    // are made on any thread.
    thread_local const QRegularExpression pattern(
        u"line (\\d+)"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return Text::parseInteger<qint64>(match.capturedView(1));
}
