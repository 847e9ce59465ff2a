/*
 * Supplies the node page's data pipeline as free functions. localRecords parses profile text into
 * records, and entries pairs those with catalogue records and their search texts. visible filters
 * entries into indices by category and query, and sections groups those indices for display. The
 * two costly steps keep a function-local LastAnswer keyed on their inputs, shared by every caller.
 * The remaining functions decide a row's latency, title, subtitle, kind text and which cover hides
 * the list.
 */
#include "NodeBrowserRules.h"

#include "NodesTexts.h"

#include "api/NodeReference.h"
#include "config/ConfigText.h"
#include "config/StructuredConfig.h"

#include "Platform/LastAnswer.h"
#include "Platform/Localization.h"

using namespace Qt::StringLiterals;

namespace NodeBrowserRules {

Category category(int value)
{
    // Value 2 and anything unexpected, such as -1 or 7, fall to imported.
    switch (value) {
    case 0: return Category::all;
    case 1: return Category::manual;
    case 3: return Category::chains;
    default: return Category::imported;
    }
}

bool inCategory(const NodeRecord &record, Category category)
{
    switch (category) {
    case Category::all: return true;
    // Manual is defined by exclusion, so a record of any section other than imported or chain
    // counts as manual.
    case Category::manual: return record.section != importedSection && record.section != chainSection;
    case Category::chains: return record.section == chainSection;
    case Category::imported: return record.section == importedSection;
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

QList<NodeRecord> localRecords(const QString &text)
{
    // The page is built anew at each visit and reads every [Proxy] line of a long profile.
    static LastAnswer<QString, QList<NodeRecord>> kept;
    return kept.get(text, [&] {
        QList<NodeRecord> records;
        for (const QString &line : ConfigText::lines(proxySection, text)) {
            // The id uses the line's first piece, or the whole line when splitting yields nothing.
            const QStringList pieces = NodeRecord::splitOnce(line);
            const QString name = pieces.isEmpty() ? line : pieces.first();
            NodeRecord record = NodeRecord::fromLine(line, u"Proxy:"_s + name, proxySection);
            // Subscription lines are parsed but not listed here.
            if (!record.isSubscription)
                records.append(std::move(record));
        }
        const StructuredConfig config(text);
        // Chains go after every [Proxy] record, so they always follow the manual nodes in the
        // list.
        for (const StructuredConfig::GroupEntry &chain : config.chainNodes())
            records.append(NodeRecord::fromChain(chain.value));
        return records;
    });
}

Entry entry(NodeRecord record)
{
    Entry made;
    // This order must match the six slots documented on searchTexts.
    made.searchTexts = { record.name, subscriptionShortLabel(record.reference),
        subscriptionNodeLabel(record.reference), record.kind, record.endpoint, record.transport };
    made.record = std::move(record);
    return made;
}

QList<Entry> entries(const QList<NodeRecord> &local, const QList<SubscriptionNode> &catalogue)
{
    // Likewise the entries (lists shared with the kept records and Core's catalogue compare at once).
    static LastAnswer<std::pair<QList<NodeRecord>, QList<SubscriptionNode>>, QList<Entry>> kept;
    // The key holds both lists, so a change in either one builds the entries anew.
    return kept.get({ local, catalogue }, [&] {
        QList<Entry> all;
        // Local records come first, so every local index is lower than every catalogue index.
        all.reserve(local.size() + catalogue.size());
        for (const NodeRecord &record : local)
            all.append(entry(record));
        for (const SubscriptionNode &node : catalogue)
            all.append(entry(NodeRecord::fromCatalog(node)));
        return all;
    });
}

QString query(const QString &search)
{
    return search.trimmed();
}

bool matches(const Entry &entry, const QString &query)
{
    // The page passes the trimmed query, so a search of only spaces becomes empty and shows
    // everything.
    if (query.isEmpty())
        return true;
    for (const QString &text : entry.searchTexts) {
        if (text.contains(query, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QList<int> visible(const QList<Entry> &entries, const QString &query, Category category)
{
    QList<int> shown;
    shown.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        // Indices into the unfiltered list are kept, so sections and rows can refer back to the
        // full entries.
        if (inCategory(entries.at(i).record, category) && matches(entries.at(i), query))
            shown.append(i);
    }
    return shown;
}

QList<Section> sections(const QList<Entry> &entries, const QList<int> &visible)
{
    // Fields are title, source, local and rows; the two local sections carry no source.
    Section manual { NodesTexts::manual, QString(), true, {} };
    Section chains { NodesTexts::chains, QString(), true, {} };
    QList<Section> imported;
    QHash<QString, qsizetype> bySource;
    for (int index : visible) {
        const NodeRecord &record = entries.at(index).record;
        if (record.section == importedSection) {
            // Imported records are grouped by transport, which holds the subscription name;
            // visible transports A, B, A give section A with two rows, then B with one.
            auto found = bySource.constFind(record.transport);
            if (found == bySource.constEnd()) {
                found = bySource.insert(record.transport, imported.size());
                imported.append(Section { NodesTexts::subscriptionSection, record.transport, false, {} });
            }
            imported[*found].rows.append(index);
        } else if (record.section == chainSection) {
            chains.rows.append(index);
        } else {
            manual.rows.append(index);
        }
    }
    QList<Section> all;
    // Empty local sections are dropped; an imported section exists only once it has a row.
    if (!manual.rows.isEmpty())
        all.append(std::move(manual));
    if (!chains.rows.isEmpty())
        all.append(std::move(chains));
    all.append(imported);
    return all;
}

QString sectionTitle(const Section &section)
{
    if (section.local)
        return Localization::translate(section.title);
    // Translated as a template, then the name put in: a name is never translated.
    QString shown = Localization::translate(section.title);
    // The template is translated first and every "%@" then replaced, so the source name itself
    // never passes through translation.
    return shown.replace(u"%@"_s, section.source);
}

RecordKind kindOf(const NodeRecord &record)
{
    if (record.section == chainSection)
        return RecordKind::chain;
    if (record.section == importedSection)
        return RecordKind::imported;
    return RecordKind::local;
}

OptionLatencies optionLatencies(const QList<PolicyGroup> &groups)
{
    OptionLatencies first;
    for (const PolicyGroup &group : groups) {
        for (const GroupOption &option : group.options) {
            // Options without a latency are skipped, and for a repeated name the earliest group's
            // value stays.
            if (option.latencyMs && !first.contains(option.name))
                first.insert(option.name, *option.latencyMs);
        }
    }
    return first;
}

std::optional<qint64> latency(const QString &reference, const QHash<QString, int> &measurements,
    const OptionLatencies &options)
{
    // A direct measurement takes precedence over a group option's latency; the int is widened to
    // qint64.
    const auto measured = measurements.constFind(reference);
    if (measured != measurements.constEnd())
        return *measured;
    const auto option = options.constFind(reference);
    if (option != options.constEnd())
        return *option;
    return std::nullopt;
}

Cover cover(bool loaded, bool loadFailed, int allCount, int visibleCount)
{
    // Before any read finishes, loading shows. A failed read with nothing visible shows noMatch,
    // not empty, and a loaded profile with no records at all shows empty.
    if (!loaded && !loadFailed)
        return Cover::loading;
    if (!loaded || allCount > 0)
        return visibleCount == 0 ? Cover::noMatch : Cover::none;
    return Cover::empty;
}

bool canTestAll(bool canTestNodes, int allCount, bool anyNodeTesting, bool anyGroupTesting)
{
    // Blocked while any node or group test runs, and when there is nothing to test.
    return canTestNodes && allCount > 0 && !anyNodeTesting && !anyGroupTesting;
}

QString title(const NodeRecord &record)
{
    return subscriptionShortLabel(record.reference);
}

QString subtitle(const NodeRecord &record)
{
    if (kindOf(record) == RecordKind::imported)
        return record.transport + u" · "_s + record.endpoint;
    return record.endpoint;
}

QString shownKind(const NodeRecord &record)
{
    // Only these four interface words are translated; any other kind, such as a protocol, is shown
    // as stored.
    for (const QString &own : { NodeRecord::subscriptionKind, NodeRecord::chainKind, NodeRecord::importedKind,
             NodeRecord::unknownKind }) {
        if (record.kind == own)
            return Localization::translate(own);
    }
    return record.kind;
}

} // namespace NodeBrowserRules
