/*
 * Checks subscription names and renames a subscription everywhere in a profile's text. rename
 * first validates the new name, finds the old one among SubscriptionSource::all, and refuses a
 * name the profile already uses. It then rewrites the declaration line through ConfigText and
 * parses the result into a StructuredConfig. Group `use` lists, group members and rule policies
 * that point into the subscription are updated there. Every failure throws APIError before any
 * text is returned.
 */
#include "config/SubscriptionChanges.h"

#include "config/ConfigText.h"
#include "config/EditMessages.h"
#include "config/StructuredConfig.h"
#include "config/SubscriptionSource.h"

#include "api/APIError.h"
#include "api/NodeReference.h"

#include "Platform/Text.h"

#include <algorithm>

namespace SubscriptionChanges {

// Refused: names that are empty or padded, the built-in DIRECT and REJECT, names starting like a
// comment ("#", ";", "//") or a header ("["), and names holding a separator used by the lines they
// go into ("|" joins `use`, "," splits parts, "=" ends the declared name), a quote or a line
// break.
void validateName(QStringView name)
{
    const bool refused = name.isEmpty() || Text::trimWhitespace(name) != name || name == u"DIRECT"
        || name == u"REJECT" || name.startsWith(u'@') || name.startsWith(u'#') || name.startsWith(u';')
        || name.startsWith(u"//") || name.startsWith(u'[') || name.contains(u'|') || name.contains(u',')
        || name.contains(u'=') || name.contains(u'"') || name.contains(u'\r') || name.contains(u'\n');
    if (refused)
        throw APIError{EditMessages::invalidSubscriptionName, std::nullopt};
}

namespace {

// The entry line that declares the subscription, renamed: the new name, one space, and the line
// from its first "=" on as it was.
std::optional<QString> renamedDeclaration(const QString &from, const QString &to, QStringView section,
                                          const QString &text)
{
    // Only the first line whose name matches counts; if it has no "=", there is nothing to rename.
    // Example: "Old = policy-path=x" renamed to "New" gives "New" + " " + "= policy-path=x", that
    // is "New = policy-path=x".
    for (const QString &line : ConfigText::lines(section, text)) {
        const qsizetype eq = line.indexOf(u'=');
        const QStringView name = Text::trimWhitespace(eq < 0 ? QStringView(line) : QStringView(line).first(eq));
        if (name != from)
            continue;
        if (eq < 0)
            return std::nullopt;
        return ConfigText::replace(from, section, to + u' ' + QStringView(line).sliced(eq), text);
    }
    return std::nullopt;
}

QString movedReference(const QString &value, const QString &oldPrefix, const QString &newPrefix)
{
    // The caller has checked that value starts with oldPrefix, so only that leading part is
    // swapped.
    return newPrefix + QStringView(value).sliced(oldPrefix.size());
}

} // namespace

QString rename(const QString &from, const QString &to, const QString &text)
{
    validateName(to);
    // Validation comes first, so an invalid name throws even when it equals the old one.
    if (to == from)
        return text;
    const QList<SubscriptionSource> sources = SubscriptionSource::all(text, {});
    const auto source = std::find_if(sources.cbegin(), sources.cend(),
                                     [&](const SubscriptionSource &s) { return s.name == from; });
    if (source == sources.cend())
        throw APIError{EditMessages::subscriptionChanged, std::nullopt};
    if (ConfigText::names(text).contains(to))
        throw APIError{EditMessages::nameInUse(to), std::nullopt};

    const bool legacy = source->isLegacy;
    const auto replaced = renamedDeclaration(from, to, legacy ? u"Proxy Group" : u"Subscription", text);
    if (!replaced)
        throw APIError{EditMessages::subscriptionNotFound, std::nullopt};

    // Both prefixes are built with an empty node part, so a startsWith test finds every reference
    // into the subscription.
    const QString oldPrefix = subscriptionNodeReference(from, u"");
    const QString newPrefix = subscriptionNodeReference(to, u"");
    // Changed lines are rewritten in place, which keeps every listed id valid; setGroup and setRule
    // would list the whole section again for each line.
    StructuredConfig document(*replaced);
    for (const auto &entry : document.groups()) {
        ConfigGroup group = entry.value;
        QStringList used = group.sources();
        for (QString &name : used) {
            if (name == from)
                name = to;
        }
        // The list is always written back, joined with "|".
        group.setParameter(QStringLiteral("use"), used.join(u'|'));
        for (QString &member : group.members) {
            // A legacy group is also referenced by its bare name; other members change only
            // through the node-reference prefix.
            if (legacy && member == from)
                member = to;
            else if (member.startsWith(oldPrefix))
                member = movedReference(member, oldPrefix, newPrefix);
        }
        // Only changed groups are rewritten. replace keeps the number of lines, so the ids listed
        // above stay valid for the later replaces.
        if (group != entry.value)
            document.replace(group.serialised(), entry.id);
    }
    for (const auto &entry : document.rules()) {
        ConfigRule rule = entry.value;
        if (legacy && rule.policy == from)
            rule.policy = to;
        else if (rule.policy.startsWith(oldPrefix))
            rule.policy = movedReference(rule.policy, oldPrefix, newPrefix);
        if (rule != entry.value)
            document.replace(rule.serialised(), entry.id);
    }
    return document.serialise();
}

} // namespace SubscriptionChanges
