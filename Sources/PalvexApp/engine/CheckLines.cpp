/*
 * Both functions walk the "line N:" references at the starts of the lines of a check's output. One
 * rewrites their numbers, the other finds a fault naming a given policy.
 */
#include "engine/CheckLines.h"

#include "Platform/Text.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace CheckLines {

namespace {

// A fault starts its own line; anything later on it (a quoted name holding "line 3") is no number
// of ours. Only ASCII digits: the core prints no others.
const QRegularExpression &faultLine()
{
    static const QRegularExpression pattern(u"^line ([0-9]+):"_s, QRegularExpression::MultilineOption);
    return pattern;
}

} // namespace

QString renumbered(const QString &faults, const LineMap &map)
{
    if (!map)
        return faults;
    QString out;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = faultLine().globalMatch(faults);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const std::optional<qint64> line = Text::parseInteger<qint64>(match.capturedView(1));
        // A number too long for qint64 is left in place, because `copied` does not move past it.
        if (!line)
            continue;
        out += QStringView(faults).sliced(copied, match.capturedStart(1) - copied);
        out += QString::number(map(*line));
        copied = match.capturedEnd(1);
    }
    out += QStringView(faults).sliced(copied);
    return out;
}

std::optional<qint64> unknownPolicyLine(const QString &faults, const QString &name)
{
    const QString fault = u": unknown policy \""_s + name + u'"';
    const QString inGroup = fault + u" in group \""_s;
    QRegularExpressionMatchIterator it = faultLine().globalMatch(faults);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        qsizetype end = faults.indexOf(u'\n', match.capturedEnd(0));
        if (end < 0)
            end = faults.size();
        const QStringView rest = QStringView(faults).sliced(match.capturedEnd(1), end - match.capturedEnd(1));
        const QStringView said = rest.trimmed();
        if (said != fault && !said.startsWith(inGroup))
            continue;
        return Text::parseInteger<qint64>(match.capturedView(1));
    }
    return std::nullopt;
}

} // namespace CheckLines
