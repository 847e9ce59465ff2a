/*
 * Checks a relay group against the chain rules, lists what in a profile text still names a policy,
 * takes one relay group out of the text and picks a free chain name. Each function parses the text
 * afresh with StructuredConfig and keeps no state. removing calls references, so a chain is taken
 * out only when no group or rule uses it.
 */
#include "config/ProxyChainChanges.h"

#include "Platform/Localization.h"
#include "api/APIError.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace ProxyChainChanges {

void validate(const StructuredConfig::Group &group)
{
    // Every check throws the same message, so the caller cannot tell which rule failed.
    const auto refuse = [] { throw APIError { invalidChainMessage, std::nullopt }; };
    if (group.type.toLower() != u"relay"_s)
        refuse();
    // Both bounds are inclusive: 2 and 16 members pass, while 1 or 17 members are refused.
    if (group.members.size() < 2 || group.members.size() > 16)
        refuse();
    if (!group.sources().isEmpty() || group.parameter(u"policy-path"))
        refuse();
    QSet<QString> seen;
    for (const QString &member : group.members) {
        if (member.isEmpty() || member == u"DIRECT"_s || member == u"REJECT"_s)
            refuse();
        // Members compare with exact case, so "Proxy" and "proxy" count as distinct, but a second
        // "Proxy" is refused.
        if (seen.contains(member))
            refuse();
        seen.insert(member);
    }
}

QStringList references(const QString &name, const QString &text, const std::optional<QString> &globalSelection)
{
    const StructuredConfig document(text);
    QStringList result;
    for (const StructuredConfig::GroupEntry &entry : document.groups())
        if (entry.value.referencedPolicies().contains(name))
            result.append(entry.value.name);
    for (const StructuredConfig::RuleEntry &entry : document.rules()) {
        // The rule's policy must equal the name exactly; a name differing only in case is not
        // reported.
        if (entry.value.policy != name)
            continue;
        if (entry.value.type.toUpper() == u"FINAL"_s)
            result.append(u"FINAL"_s);
        else
            result.append(entry.value.type + u' ' + entry.value.value);
    }
    if (globalSelection && *globalSelection == name)
        result.append(Localization::translate(u"全局出口"_s));
    return result;
}

QString removing(const QString &name, const QString &text)
{
    StructuredConfig document(text);
    std::optional<int> line;
    // The first entry from chainNodes with that exact name wins, and its id is the one entry later
    // removed.
    for (const StructuredConfig::GroupEntry &entry : document.chainNodes()) {
        if (entry.value.name == name) {
            line = entry.id;
            break;
        }
    }
    if (!line)
        throw APIError { chainGoneMessage, std::nullopt };
    // No global selection is passed, so only groups and rules block the removal. The sentence
    // lists them, joined by "、".
    const QStringList uses = references(name, text, std::nullopt);
    if (!uses.isEmpty())
        throw APIError { chainReferencedMessage + uses.join(u"、"_s), std::nullopt };
    document.removeEntries({ *line });
    return document.serialise();
}

QString uniqueName(const QString &text)
{
    const QStringList taken = StructuredConfig(text).policies();
    const QString base = u"Chain"_s;
    if (!taken.contains(base))
        return base;
    // Counting starts at 2: with "Chain" and "Chain 2" taken, the answer is "Chain 3". The loop
    // ends because the taken list is finite.
    for (qint64 counter = 2;; ++counter) {
        const QString candidate = base + u' ' + QString::number(counter);
        if (!taken.contains(candidate))
            return candidate;
    }
}

} // namespace ProxyChainChanges
