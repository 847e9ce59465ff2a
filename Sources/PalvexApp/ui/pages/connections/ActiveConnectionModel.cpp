/*
 * Keeps a sectioned, filterable view of a borrowed connection list. computeSections builds, from
 * scratch, a cached Entry per id (application key, filter pass, start time) and a sorted Member
 * list per section. apply() updates only the ids a ConnectionsDelta names, through unplace and
 * then place. sync() flattens the sections into rows and pairs them with the current rows in one
 * ordered merge, so SectionedListModel can send out removals and insertions followed by one
 * dataChanged span. m_position maps ids to source indexes and is rebuilt whenever it is found
 * stale.
 */
#include "ActiveConnectionModel.h"
#include "engine/LiveData.h"

#include "ui/pages/lists/ApplicationRequestFilter.h"
#include "ui/pages/lists/RequestApplicationHeader.h"
#include "ui/pages/lists/OutboundTag.h"

#include "Platform/Localization.h"

#include "Platform/Text.h"

#include <algorithm>
#include <limits>
#include <utility>

ActiveConnectionModel::ActiveConnectionModel(const QList<ActiveConnection> &source,
    const LiveData::ConnectionRateMap &rates, AppNames &names, QObject *parent)
    : SectionedListModel(parent), m_source(&source), m_rates(&rates), m_names(names)
{
    computeSections();
    m_items = flatten();
}

QVariant ActiveConnectionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    // The accessible name is the display text, which rowText gives as the target for a connection
    // row.
    case Qt::AccessibleTextRole: return SectionedListModel::data(index, Qt::DisplayRole); // data, as reported
    case Qt::AccessibleDescriptionRole: return accessibleDescription(m_items.at(index.row()));
    default: return SectionedListModel::data(index, role);
    }
}

QString ActiveConnectionModel::rowText(int row) const
{
    const ActiveConnection *c = connection(index(row));
    return c ? c->target : QString();
}

QString ActiveConnectionModel::accessibleDescription(const Item &item) const
{
    if (item.header) {
        // A header whose section has just vanished (s < 0) is described as unfolded.
        const int s = sectionAt(item.key);
        return RequestApplicationHeader::stateText(s >= 0 && m_sections.at(s).collapsed);
    }
    const ActiveConnection *c = byId(item.id);
    if (!c)
        return {};
    // The route, then each traffic cell as one sentence.
    const DisplayedRates shown = rates(c->id);
    return QStringList { OutboundTag::shownText(c->outbound), c->network.toUpper(),
        Localization::translate(ActiveConnectionsRules::trafficAccessibleText(true, shown, c->up)),
        Localization::translate(ActiveConnectionsRules::trafficAccessibleText(false, shown, c->down)) }
        .join(u'\n');
}

void ActiveConnectionModel::setSource(const QList<ActiveConnection> &source, const LiveData::ConnectionRateMap &rates)
{
    m_source = &source;
    m_rates = &rates;
    // Every entry is rebuilt for the new list. everyRow repaints all surviving rows, since the
    // same ids may now carry other values; mayReset lets a large reorder become a reset.
    computeSections();
    sync({}, {}, true, true);
}

void ActiveConnectionModel::apply(const ConnectionsDelta &delta)
{
    // The source has already changed, so positions from before the change would point at the wrong
    // rows.
    indexSource();
    QSet<int> touched;
    QList<quint64> changed;
    changed.reserve(delta.changed.size());
    // Removed ids are no longer in the source, so the cached Entry (old key and start) is what
    // locates their member to take out.
    for (const quint64 id : delta.removed) {
        const auto found = m_entries.constFind(id);
        if (found == m_entries.cend())
            continue;
        unplace(id, *found, touched);
        m_entries.erase(found);
    }
    for (const quint64 id : delta.changed) {
        const qsizetype at = m_position.value(id, -1);
        // An id the delta names but the source no longer holds is skipped.
        if (at < 0)
            continue;
        const Entry next = entryFor(m_source->at(at));
        const auto found = m_entries.find(id);
        if (found == m_entries.end()) {
            m_entries.insert(id, next);
            place(id, next, touched);
        } else if (found->key == next.key && found->passes == next.passes && found->startMs == next.startMs) {
            if (next.passes)
                changed.append(id);
        } else {
            // Now in another place, or no longer (or newly) displayed.
            unplace(id, *found, touched);
            *found = next;
            // For example, an entry in key 3 whose process now maps to key 5 leaves section 3 and
            // joins section 5; both headers are repainted for their new counts.
            place(id, next, touched);
        }
    }
    for (const quint64 id : delta.added) {
        const qsizetype at = m_position.value(id, -1);
        if (at < 0)
            continue;
        const Entry next = entryFor(m_source->at(at));
        // An id reported as added while already known is taken out first, so it never appears
        // twice.
        if (const auto found = m_entries.constFind(id); found != m_entries.cend())
            unplace(id, *found, touched);
        m_entries.insert(id, next);
        place(id, next, touched);
    }
    // No reset here: a tick only ever moves, inserts, removes and repaints rows.
    sync(changed, touched, false, false);
}

void ActiveConnectionModel::ratesChanged(const QList<quint64> &ids)
{
    for (const quint64 id : ids)
        if (const QModelIndex row = indexOf(id); row.isValid())
            Q_EMIT dataChanged(row, row, { ratesRole });
}

void ActiveConnectionModel::setFilter(const ActiveConnectionsRules::Filter &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    // A new search starts with nothing kept.
    m_search = TextSearch(Text::trimWhitespace(filter.search).toString());
    computeSections();
    sync({}, {}, false, true);
}

void ActiveConnectionModel::toggleCollapsed(const QString &key)
{
    // flipCollapsed returns the new state. If no section shows the key, only that recorded state
    // changes; sections created later read it from collapsed().
    const bool collapse = flipCollapsed(key);
    const int k = keyIndex(key);
    const int s = sectionAt(k);
    if (s < 0)
        return;
    m_sections[s].collapsed = collapse;
    // The key is touched so its header repaints with the new folded state.
    sync({}, { k }, false, false);
}

const QList<quint64> &ActiveConnectionModel::displayedIds() const
{
    // Rebuilt lazily by merging every section's members. For example, sections [(5,2)] and [(3,9)]
    // yield ids [9, 2], ordered by start time across applications.
    if (m_displayedIdsStale) {
        QList<Member> all;
        all.reserve(m_displayedCount);
        for (const Section &section : m_sections)
            all.append(section.members);
        std::sort(all.begin(), all.end());
        m_displayedIds.clear();
        m_displayedIds.reserve(all.size());
        for (const Member &member : std::as_const(all))
            m_displayedIds.append(member.id);
        m_displayedIdsStale = false;
    }
    return m_displayedIds;
}

bool ActiveConnectionModel::isDisplayed(quint64 id) const
{
    const auto found = m_entries.constFind(id);
    // passes is true for connections in folded sections too, so folding does not hide them here.
    return found != m_entries.cend() && found->passes;
}

const ActiveConnection *ActiveConnectionModel::byId(quint64 id) const
{
    qsizetype at = m_position.value(id, -1);
    if (at < 0)
        return nullptr;
    // A cached position is trusted only if it still holds the same id; otherwise the index is
    // rebuilt once before giving up.
    if (at >= m_source->size() || m_source->at(at).id != id) {
        // The source was reordered without a change to tell (or is on its way to one).
        indexSource();
        at = m_position.value(id, -1);
        if (at < 0)
            return nullptr;
    }
    return &m_source->at(at);
}

const ActiveConnection *ActiveConnectionModel::connection(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_items.size())
        return nullptr;
    const Item &item = m_items.at(index.row());
    // A row on its way out of a changed source finds nothing.
    return item.header ? nullptr : byId(item.id);
}

DisplayedRates ActiveConnectionModel::rates(quint64 id) const
{
    return m_rates->value(id);
}

bool ActiveConnectionModel::isSection(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && index.row() < m_items.size() && m_items.at(index.row()).header;
}

ActiveConnectionModel::Header ActiveConnectionModel::header(const QModelIndex &section) const
{
    if (!isSection(section))
        return {};
    const int key = m_items.at(section.row()).key;
    const int s = sectionAt(key);
    if (s < 0)
        return { keyAt(key), std::nullopt, 0, collapsed().contains(keyAt(key)) };
    const Section &at = m_sections.at(s);
    // Members are sorted by (startMs, id) and empty sections are removed, so first() exists and is
    // the oldest.
    const ActiveConnection *oldest = byId(at.members.first().id);
    return { keyAt(key), oldest ? oldest->process : std::nullopt, at.members.size(), at.collapsed };
}

QModelIndex ActiveConnectionModel::indexOf(quint64 id) const
{
    const auto found = m_entries.constFind(id);
    if (found == m_entries.cend() || !found->passes)
        return {};
    const int s = sectionAt(found->key);
    if (s < 0 || m_sections.at(s).collapsed)
        return {};
    // rowOf binary-searches the member inside its section and offsets from that section's header
    // row.
    const int row = rowOf(s, { found->startMs, id }, headerRows());
    // m_sections may already be ahead of m_items during a sync, so the row is checked against what
    // the view actually holds.
    if (row < 0 || row >= m_items.size() || m_items.at(row).header || m_items.at(row).id != id)
        return {}; // the rows are on their way to the new order
    return index(row);
}

QModelIndex ActiveConnectionModel::sectionOf(const QString &key) const
{
    const std::optional<int> found = findKey(key);
    if (!found)
        return {};
    const int s = sectionAt(*found);
    if (s < 0)
        return {};
    const int row = headerRows().at(s);
    // As with indexOf, the header row must match the shown items before it is returned.
    if (row >= m_items.size() || !m_items.at(row).header || m_items.at(row).key != *found)
        return {};
    return index(row);
}

int ActiveConnectionModel::keyOf(const std::optional<QString> &process)
{
    // Application names are kept for the life of the process, so each name's key is asked once.
    if (!process) {
        if (!m_keyOfAbsent)
            m_keyOfAbsent = keyIndex(ApplicationRequestFilter::key(process, m_names));
        return *m_keyOfAbsent;
    }
    const auto found = m_keyOfName.constFind(*process);
    // Each process name is resolved through ApplicationRequestFilter::key once, and the result is
    // reused for every later connection.
    if (found != m_keyOfName.cend())
        return *found;
    const int key = keyIndex(ApplicationRequestFilter::key(process, m_names));
    m_keyOfName.insert(*process, key);
    return key;
}

ActiveConnectionModel::Entry ActiveConnectionModel::entryFor(const ActiveConnection &c)
{
    Entry entry;
    entry.key = keyOf(c.process);
    entry.startMs = c.startMs;
    // A connection is displayed only if it passes all three: the outbound kind, the chosen
    // application's key when one is set, and the trimmed search.
    entry.passes = RequestsRules::passesKind(m_filter.kind, c.outbound)
        && (!m_filter.application || keyAt(entry.key) == *m_filter.application) && c.matches(m_search);
    return entry;
}

void ActiveConnectionModel::indexSource() const
{
    m_position.clear();
    m_position.reserve(m_source->size());
    // From the back, so the first of two equal ids wins.
    for (qsizetype at = m_source->size() - 1; at >= 0; --at)
        m_position.insert(m_source->at(at).id, at);
}

void ActiveConnectionModel::computeSections()
{
    indexSource();
    m_entries.clear();
    m_entries.reserve(m_source->size());
    QHash<int, QList<Member>> byKey;
    for (qsizetype at = 0; at < m_source->size(); ++at) {
        const ActiveConnection &c = m_source->at(at);
        // Only the first occurrence of a repeated id gets an entry and a row.
        if (m_position.value(c.id) != at)
            continue; // a repeated id
        const Entry entry = entryFor(c);
        m_entries.insert(c.id, entry);
        if (entry.passes)
            byKey[entry.key].append({ entry.startMs, c.id });
    }
    m_sections.clear();
    m_displayedCount = 0;
    // QHash iteration order is arbitrary, hence each section's members are sorted here and the
    // sections are sorted afterwards.
    for (auto it = byKey.begin(); it != byKey.end(); ++it) {
        std::sort(it->begin(), it->end());
        m_displayedCount += it->size();
        m_sections.append({ it.key(), collapsed().contains(keyAt(it.key())), std::move(*it) });
    }
    std::sort(m_sections.begin(), m_sections.end(),
        [this](const Section &a, const Section &b) { return m_order.less(keyAt(a.key), keyAt(b.key)); });
    m_displayedIdsStale = true;
}

int ActiveConnectionModel::sectionAt(int key) const
{
    for (int s = 0; s < m_sections.size(); ++s)
        if (m_sections.at(s).key == key)
            return s;
    return -1;
}

void ActiveConnectionModel::place(quint64 id, const Entry &entry, QSet<int> &touched)
{
    if (!entry.passes)
        return;
    int s = sectionAt(entry.key);
    if (s < 0) {
        const QString &key = keyAt(entry.key);
        // A new section is inserted at its localized position, so m_sections stays ordered without
        // a full sort.
        const auto at = std::lower_bound(m_sections.begin(), m_sections.end(), key,
            [this](const Section &section, const QString &k) { return m_order.less(keyAt(section.key), k); });
        s = int(at - m_sections.begin());
        m_sections.insert(s, { entry.key, collapsed().contains(key), {} });
    }
    QList<Member> &members = m_sections[s].members;
    const Member member { entry.startMs, id };
    const auto at = std::lower_bound(members.begin(), members.end(), member);
    // A member already present is not inserted again, which keeps m_displayedCount exact.
    if (at != members.end() && *at == member)
        return;
    members.insert(at, member);
    ++m_displayedCount;
    m_displayedIdsStale = true;
    touched.insert(entry.key);
}

void ActiveConnectionModel::unplace(quint64 id, const Entry &entry, QSet<int> &touched)
{
    if (!entry.passes)
        return;
    const int s = sectionAt(entry.key);
    if (s < 0)
        return;
    QList<Member> &members = m_sections[s].members;
    const Member member { entry.startMs, id };
    const auto at = std::lower_bound(members.begin(), members.end(), member);
    // Nothing to remove when the member is absent; count and touched are left as they are.
    if (at == members.end() || !(*at == member))
        return;
    members.erase(at);
    --m_displayedCount;
    m_displayedIdsStale = true;
    touched.insert(entry.key);
    // A section is removed as soon as it has no members, so no header is left with a count of
    // zero.
    if (members.isEmpty())
        m_sections.remove(s);
}

// Matches flatten's order: sections by localized key, the header before its members, then members
// by (startMs, id) taken from the item's place.
bool ActiveConnectionModel::itemLess(const Item &a, const Item &b)
{
    if (a.key != b.key)
        return m_order.less(keyAt(a.key), keyAt(b.key));
    if (a.header != b.header)
        return a.header;
    return memberOf(a) < memberOf(b);
}

QList<ActiveConnectionModel::Item> ActiveConnectionModel::flatten() const
{
    QList<Item> items;
    items.reserve(m_displayedCount + m_sections.size());
    for (const Section &section : m_sections) {
        items.append({ true, section.key, 0, 0, 0 });
        // A folded section contributes only its header row.
        if (section.collapsed)
            continue;
        for (const Member &member : section.members)
            items.append({ false, section.key, 0, member.id, qint64(member.startMs) });
    }
    return items;
}

QList<int> ActiveConnectionModel::headerRows() const
{
    QList<int> rows;
    rows.reserve(m_sections.size());
    int row = 0;
    for (const Section &section : m_sections) {
        rows.append(row);
        // For sections of 2 (open), 3 (folded) and 1 (open) members, the header rows are 0, 3 and
        // 4.
        row += 1 + (section.collapsed ? 0 : int(section.members.size()));
    }
    return rows;
}

int ActiveConnectionModel::rowOf(int section, const Member &member, const QList<int> &headers) const
{
    const QList<Member> &members = m_sections.at(section).members;
    const auto at = std::lower_bound(members.cbegin(), members.cend(), member);
    if (at == members.cend() || !(*at == member))
        return -1;
    // For example, the second member of a section whose header is row 3 is at row 3 + 1 + 1 = 5.
    return headers.at(section) + 1 + int(at - members.cbegin());
}

void ActiveConnectionModel::sync(const QList<quint64> &changed, const QSet<int> &touched, bool everyRow, bool mayReset)
{
    QList<Item> next = flatten();

    // Both lists are in one order (sections by key, the header first, then by start and id):
    // one pass pairs the rows that stay.
    QList<bool> keep(m_items.size(), false);
    QList<bool> present(next.size(), false);
    // Items equal under itemLess in both directions are the same row and are kept; the others are
    // removed from the old list or inserted from the new one.
    for (qsizetype i = 0, j = 0; i < m_items.size() && j < next.size();) {
        if (itemLess(m_items.at(i), next.at(j))) {
            ++i;
        } else if (itemLess(next.at(j), m_items.at(i))) {
            ++j;
        } else {
            keep[i++] = true;
            present[j++] = true;
        }
    }
    // Only setSource and setFilter pass mayReset; apply and toggleCollapsed pass -1. When
    // moveRowsTo returns true, no repaint follows.
    if (moveRowsTo(std::move(next), keep, present, mayReset ? maxChangeRanges : -1))
        return;

    // One span over the rows whose values changed and the headers that count differently.
    if (everyRow) {
        allChanged();
        return;
    }
    const QList<int> headers = headerRows();
    int first = std::numeric_limits<int>::max();
    int last = -1;
    const auto cover = [&](int row) {
        if (row < 0)
            return;
        first = std::min(first, row);
        last = std::max(last, row);
    };
    for (const int key : touched)
        if (const int s = sectionAt(key); s >= 0)
            cover(headers.at(s));
    for (const quint64 id : changed) {
        const auto found = m_entries.constFind(id);
        if (found == m_entries.cend())
            continue;
        const int s = sectionAt(found->key);
        // Members of a folded section have no row.
        if (s >= 0 && !m_sections.at(s).collapsed)
            cover(rowOf(s, { found->startMs, id }, headers));
    }
    // One span from the smallest to the largest covered row, which also repaints the unchanged
    // rows between them.
    if (last >= 0)
        Q_EMIT dataChanged(index(first), index(last));
}
