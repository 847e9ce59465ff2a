/*
 * Builds what the chain editor's hop pickers offer. local reads a profile snapshot: it keeps the
 * policies that are not group names, DIRECT or REJECT, and tags each with the kind of its first
 * [Proxy] line. catalogue turns subscription nodes into choices in catalogue order. A caller can
 * join both lists and pass them through firstOfEachId, so each id appears once with its earliest
 * source. menu then filters that list for one hop so no node sits in two hops, while insertIndex
 * and role depend only on hop positions and the count.
 */
#include "ChainNodeChoices.h"

#include "ChainEditorTexts.h"

#include "api/NodeReference.h"
#include "api/SubscriptionModels.h"
#include "config/ConfigText.h"
#include "config/NodeRecord.h"
#include "config/StructuredConfig.h"

#include "Platform/Localization.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

QString ChainNodeChoice::label() const
{
    QStringList parts;
    // Pointers keep the fixed order source, protocol, title without copying the strings; for
    // example source "Local", empty protocol and title "A" give "Local · A".
    for (const QString *part : { &source, &protocolName, &title })
        if (!part->isEmpty())
            parts.append(*part);
    return parts.join(u" · "_s);
}

QList<ChainNodeChoice> ChainNodeChoices::local(const QString &snapshot)
{
    const StructuredConfig document(snapshot);
    QSet<QString> groups;
    for (const StructuredConfig::GroupEntry &entry : document.groups())
        groups.insert(entry.value.name);
    // Two lines of one name: the first line's kind.
    QHash<QString, QString> kinds;
    // The map keeps only the first kind seen per name, because a later line of the same name is
    // skipped by the contains check.
    for (const QString &line : ConfigText::lines(u"Proxy", snapshot)) {
        const NodeRecord record = NodeRecord::fromLine(line, line, std::nullopt);
        if (!kinds.contains(record.name))
            kinds.insert(record.name, record.kind);
    }
    // Translated once outside the loop and shared by every local choice.
    const QString source = Localization::translate(ChainEditorTexts::localNode);
    QList<ChainNodeChoice> choices;
    for (const QString &name : document.policies()) {
        // A policy with no [Proxy] line still becomes a choice, and kinds.value gives it an empty
        // kind that label then leaves out.
        if (groups.contains(name) || name == u"DIRECT" || name == u"REJECT")
            continue;
        // For a local node the id and the title are both the policy name.
        choices.append({ name, name, source, kinds.value(name) });
    }
    return choices;
}

QList<ChainNodeChoice> ChainNodeChoices::catalogue(const SubscriptionCatalog &catalog)
{
    QList<ChainNodeChoice> choices;
    choices.reserve(catalog.nodes.size());
    for (const SubscriptionNode &node : catalog.nodes)
        choices.append({ node.id, node.name, node.source, node.kind ? node.kind->toUpper() : QString() });
    return choices;
}

QList<ChainNodeChoice> ChainNodeChoices::firstOfEachId(const QList<ChainNodeChoice> &choices)
{
    QSet<QString> seen;
    QList<ChainNodeChoice> kept;
    for (const ChainNodeChoice &choice : choices) {
        // The first occurrence wins, so the order in which callers join local and catalogue lists
        // decides which source a duplicated id shows.
        if (seen.contains(choice.id))
            continue;
        seen.insert(choice.id);
        kept.append(choice);
    }
    return kept;
}

QList<ChainNodeChoices::MenuItem> ChainNodeChoices::menu(
    const QList<ProxyChainHop> &hops, qsizetype index, const QList<ChainNodeChoice> &choices)
{
    // QList::value returns a default-constructed hop for an index out of range instead of failing.
    const QString own = hops.value(index).node;
    QSet<QString> taken;
    for (qsizetype i = 0; i < hops.size(); ++i)
        if (i != index)
            taken.insert(hops.at(i).node);
    // The leading item stores an empty node, so choosing it clears the hop.
    QList<MenuItem> items { { Localization::translate(ChainEditorTexts::chooseNode), QString() } };
    bool ownListed = false;
    for (const ChainNodeChoice &choice : choices) {
        // The hop's own node stays listed even when another hop also uses it; only other hops'
        // nodes are hidden.
        if (choice.id == own)
            ownListed = true;
        else if (taken.contains(choice.id))
            continue;
        items.append({ choice.label(), choice.id });
    }
    // Keeps a node the hop still stores but no choice offers selectable under its reference's
    // label.
    if (!own.isEmpty() && !ownListed)
        items.append({ subscriptionNodeLabel(own), own });
    return items;
}

qsizetype ChainNodeChoices::insertIndex(qsizetype count)
{
    // Worked values: 0 gives 0, 1 gives 1, 2 gives 1, 3 gives 2, 5 gives 4, so from three hops up
    // the new hop lands just before the last.
    return count < 3 ? std::min<qsizetype>(1, count) : count - 1;
}

QString ChainNodeChoices::role(qsizetype index, qsizetype count)
{
    // Index 0 is the entry even when it is the only hop; with two hops index 1 is the exit and no
    // relay exists.
    if (index == 0)
        return ChainEditorTexts::entry;
    return index == count - 1 ? ChainEditorTexts::exit : ChainEditorTexts::relay;
}
