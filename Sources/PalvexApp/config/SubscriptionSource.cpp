/*
 * Reads the subscriptions a profile declares and attaches the core's status to each. all gathers
 * lines from [Subscription] and then [Proxy Group] through ConfigText::lines and hands each to
 * parse. parse keeps a line only if it has a "=", a non-empty name and a policy-path parameter.
 * Parameter keys are lower-cased, and values are trimmed and stripped of quotes.
 */
#include "config/SubscriptionSource.h"

#include "config/ConfigGroup.h"
#include "config/ConfigText.h"

#include "Platform/Text.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// Removes every leading and trailing quote, not just one balanced pair: "\"\"a\"" becomes "a".
QStringView stripQuotes(QStringView value)
{
    while (value.startsWith(u'"'))
        value = value.sliced(1);
    while (value.endsWith(u'"'))
        value.chop(1);
    return value;
}

// A decimal integer with an optional "+" or "-"; out of range or anything else is not one.
std::optional<qint64> readInterval(QStringView text)
{
    // "+30" reads as 30, but "+-30" is refused rather than passed on as a negative number.
    if (text.startsWith(u'+')) {
        text = text.sliced(1);
        if (text.startsWith(u'-'))
            return std::nullopt;
    }
    return Text::parseInteger<qint64>(text);
}

} // namespace

std::optional<SubscriptionSource> SubscriptionSource::parse(QStringView line, bool legacy)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    const QStringView name = Text::trimWhitespace(line.first(eq));

    QHash<QString, QString> parameters;
    // Commas inside double quotes do not split (a quoted address may hold commas).
    for (const QString &part : ConfigGroup::splitParts(line.sliced(eq + 1))) {
        const qsizetype split = part.indexOf(u'=');
        if (split < 0)
            continue;
        // A key that appears twice keeps its last value, since QHash::insert overwrites.
        const QString key = Text::trimWhitespace(QStringView(part).first(split)).toString().toLower();
        parameters.insert(key, stripQuotes(Text::trimWhitespace(QStringView(part).sliced(split + 1))).toString());
    }

    const auto path = parameters.constFind(u"policy-path"_s);
    if (path == parameters.cend() || name.isEmpty())
        return std::nullopt;
    SubscriptionSource source;
    source.name = name.toString();
    source.url = *path;
    source.filter = parameters.value(u"policy-regex-filter"_s);
    source.userAgent = parameters.value(u"user-agent"_s);
    // A missing update-interval keeps the default. One that does not read as a number also falls
    // back to 86400.
    if (const auto interval = parameters.constFind(u"update-interval"_s); interval != parameters.cend())
        source.intervalSeconds = readInterval(*interval).value_or(defaultIntervalSeconds);
    source.isLegacy = legacy;
    return source;
}

QList<SubscriptionSource> SubscriptionSource::all(const QString &text, const QList<SubscriptionStatus> &statuses)
{
    QList<SubscriptionSource> out;
    const auto collect = [&](QStringView section, bool legacy) {
        for (const QString &line : ConfigText::lines(section, text)) {
            if (auto source = parse(line, legacy))
                out.append(std::move(*source));
        }
    };
    collect(u"Subscription", false);
    collect(u"Proxy Group", true);
    // Each source takes the first status with its name; a source with no matching status keeps
    // none.
    for (SubscriptionSource &source : out) {
        for (const SubscriptionStatus &status : statuses) {
            if (status.group == source.name) {
                source.status = status;
                break;
            }
        }
    }
    return out;
}
