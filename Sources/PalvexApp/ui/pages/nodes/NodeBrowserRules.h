// What the node page lists and how: the profile's own records, the catalogue's, the search texts
// of each, the categories, the sections, the latency a row shows and which empty state covers the
// list. Pure functions over copies, so the page and its tests share one reading.
#pragma once

#include "config/NodeRecord.h"

#include "api/PolicyGroup.h"
#include "api/SubscriptionModels.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace NodeBrowserRules {

inline const QString proxySection = QStringLiteral("Proxy");
inline const QString chainSection = QStringLiteral("Chain");
inline const QString importedSection = QStringLiteral("Imported");

enum class Category { all = 0, manual = 1, imported = 2, chains = 3 };
// Any value outside the four counts as imported.
Category category(int value);
bool inCategory(const NodeRecord &record, Category category);

// The [Proxy] nodes (subscriptions left out) with the ids "Proxy:" + name, then the relay groups.
QList<NodeRecord> localRecords(const QString &text);

// A record with the six texts a search looks in, built once per refresh.
struct Entry {
    NodeRecord record;
    std::array<QString, 6> searchTexts; // name, short label, label, kind, endpoint, transport
};
Entry entry(NodeRecord record);
QList<Entry> entries(const QList<NodeRecord> &local, const QList<SubscriptionNode> &catalogue);

// The query trimmed; empty matches everything. Case-insensitive.
QString query(const QString &search);
bool matches(const Entry &entry, const QString &query);
// Indices into `entries` of the visible ones, in order.
QList<int> visible(const QList<Entry> &entries, const QString &query, Category category);

struct Section {
    QString title; // untranslated: "手动添加", "链路节点", or "订阅 · %@" with the source
    QString source; // the subscription's name of an imported section, else empty
    bool local = true;
    QList<int> rows; // indices into the entries
};
// Manual nodes, then chains, then one section per subscription in order of first appearance.
QList<Section> sections(const QList<Entry> &entries, const QList<int> &visible);
// The shown section title.
QString sectionTitle(const Section &section);

enum class RecordKind { local, chain, imported };
RecordKind kindOf(const NodeRecord &record);

// The latency of the first option of each name that has one, scanning the groups and their
// options in order: built once per change of the groups, not per row.
using OptionLatencies = QHash<QString, qint64>;
OptionLatencies optionLatencies(const QList<PolicyGroup> &groups);
// The measurement of the reference, else the first group option of that name with a latency.
std::optional<qint64> latency(const QString &reference, const QHash<QString, int> &measurements,
    const OptionLatencies &options);

// "尚未添加代理节点" once the profile was read and there is nothing at all, "没有匹配的节点" when
// nothing is visible, the progress line before the first read.
enum class Cover { none, loading, noMatch, empty };
Cover cover(bool loaded, bool loadFailed, int allCount, int visibleCount);

bool canTestAll(bool canTestNodes, int allCount, bool anyNodeTesting, bool anyGroupTesting);

// The row's title, subtitle and tooltip key argument.
QString title(const NodeRecord &record);
QString subtitle(const NodeRecord &record);
// The kind, translated when it is one of the interface's own words (a protocol never is).
QString shownKind(const NodeRecord &record);

} // namespace NodeBrowserRules
