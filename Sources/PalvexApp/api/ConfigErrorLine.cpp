#include "ConfigErrorLine.h"

#include "Platform/Text.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

std::optional<qint64> configErrorLine(const QString &text)
{
    // \d takes every decimal digit, as the core's own matcher does; only ASCII ones then parse, so
    // "line ٣" ends the search instead of falling through to a later ASCII match.
    static const QRegularExpression pattern(u"line (\\d+)"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return Text::parseInteger<qint64>(match.capturedView(1));
}
