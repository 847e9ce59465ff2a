#include "RequestListModel.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// Marks the longest subsequence of `target` that rises strictly, skipping entries below 0: the
// rows that can stay while the others move.
QList<bool> longestIncreasing(const QList<int> &target)
{
    QList<int> tails; // index into target of the smallest last entry of a run of each length
    QList<int> previous(target.size(), -1);
    for (int at = 0; at < target.size(); ++at) {
        if (target.at(at) < 0)
            continue;
        const auto place = std::lower_bound(tails.cbegin(), tails.cend(), target.at(at),
            [&target](int index, int value) { return target.at(index) < value; });
        const qsizetype length = place - tails.cbegin();
        if (length > 0)
            previous[at] = tails.at(length - 1);
        if (length == tails.size())
            tails.append(at);
        else
            tails[length] = at;
    }
    QList<bool> kept(target.size(), false);
    for (int at = tails.isEmpty() ? -1 : tails.last(); at >= 0; at = previous.at(at))
        kept[at] = true;
    return kept;
}

} // namespace

RequestListModel::RequestListModel(const QList<Connection> &source, AppNames &names, QObject *parent)
    : SectionedListModel(parent), m_source(&source), m_names(names)
{
    m_items = computeItems(m_headers);
}

QString RequestListModel::rowText(int row) const
{
    const Connection *request = connection(row);
    return request ? request->target : QString();
}

void RequestListModel::setSource(const QList<Connection> &source)
{
    m_source = &source;
    update(true);
}

void RequestListModel::apply(const RequestsDelta &delta)
{
    // Appended and trimmed rows move every position; the identities say which rows stay.
    update(delta.replaced);
    if (delta.replaced || delta.changed.isEmpty())
        return;
    // Rows that stayed with new values (an open connection's counters) are redrawn, and only they.
    const QSet<qint64> changed(delta.changed.cbegin(), delta.changed.cend());
    for (int row = 0; row < m_items.size(); ++row)
        if (!m_items.at(row).header && changed.contains(m_items.at(row).id))
            Q_EMIT dataChanged(index(row), index(row));
}

void RequestListModel::setFilter(const RequestsRules::Filter &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    update(false);
}

void RequestListModel::toggleCollapsed(const QString &key)
{
    flipCollapsed(key);
    update(false);
}

const Connection *RequestListModel::connection(int row) const
{
    if (row < 0 || row >= m_items.size() || m_items.at(row).header)
        return nullptr;
    const Item &item = m_items.at(row);
    if (item.place < 0 || item.place >= m_source->size() || m_source->at(item.place).id != item.id)
        return nullptr; // a row on its way out of a changed source
    return &m_source->at(item.place);
}

bool RequestListModel::isHeader(int row) const
{
    return row >= 0 && row < m_items.size() && m_items.at(row).header;
}

RequestListModel::Header RequestListModel::header(int row) const
{
    if (!isHeader(row))
        return {};
    const Item &item = m_items.at(row);
    const HeaderInfo info = m_headers.value(item.key);
    return { keyAt(item.key), info.process, info.count, info.collapsed };
}

std::optional<int> RequestListModel::rowOf(qint64 id) const
{
    for (int row = 0; row < m_items.size(); ++row)
        if (!m_items.at(row).header && m_items.at(row).id == id)
            return row;
    return std::nullopt;
}

std::optional<int> RequestListModel::headerRow(const QString &key) const
{
    for (int row = 0; row < m_items.size(); ++row)
        if (m_items.at(row).header && keyAt(m_items.at(row).key) == key)
            return row;
    return std::nullopt;
}

std::optional<int> RequestListModel::headerRowAbove(int row) const
{
    for (int at = std::min<int>(row, int(m_items.size()) - 1); at >= 0; --at)
        if (m_items.at(at).header)
            return at;
    return std::nullopt;
}

void RequestListModel::update(bool sourceReplaced)
{
    QHash<int, HeaderInfo> headers;
    QList<Item> items = computeItems(headers);
    sync(std::move(items), std::move(headers), sourceReplaced);
}

QList<RequestListModel::Item> RequestListModel::computeItems(QHash<int, HeaderInfo> &headers)
{
    const QList<qsizetype> shown = RequestsRules::shownRows(*m_source, m_filter, m_names);
    m_shownIds.clear();
    m_shownIds.reserve(shown.size());
    for (const qsizetype at : shown)
        m_shownIds.append(m_source->at(at).id);

    QList<Item> items;
    items.reserve(shown.size() + 64);
    QHash<qint64, int> seen;
    for (const auto &group : RequestsRules::groups(*m_source, shown, m_names)) {
        Item header;
        header.header = true;
        header.key = keyIndex(group.id);
        const bool collapsed = this->collapsed().contains(group.id);
        headers.insert(header.key, { m_source->at(group.rows.first()).process, group.rows.size(), collapsed });
        items.append(header);
        for (const qsizetype at : group.rows) {
            Item row;
            row.key = header.key;
            row.id = m_source->at(at).id;
            row.duplicate = seen[row.id]++;
            row.place = at;
            if (!collapsed)
                items.append(row);
        }
    }
    return items;
}

void RequestListModel::sync(QList<Item> items, QHash<int, HeaderInfo> headers, bool sourceReplaced)
{
    QHash<int, int> newHeaders;
    QHash<std::pair<qint64, int>, int> newRows;
    for (int at = 0; at < items.size(); ++at) {
        const Item &item = items.at(at);
        if (item.header)
            newHeaders.insert(item.key, at);
        else
            newRows.insert({ item.id, item.duplicate }, at);
    }
    // A row stays where it is only in the same application: a request whose program was named
    // late leaves its old section and comes into the new one.
    const auto newIndex = [&](const Item &item) {
        if (item.header)
            return newHeaders.value(item.key, -1);
        const int to = newRows.value({ item.id, item.duplicate }, -1);
        return to >= 0 && items.at(to).key == item.key ? to : -1;
    };

    // Where each old row goes. Of those that stay, the longest run in the same order keeps its
    // place and the others leave and come in again at their new places (a section that moved
    // moves that way), so no change of order resets the list.
    QList<int> target(m_items.size(), -1);
    for (int at = 0; at < m_items.size(); ++at)
        target[at] = newIndex(m_items.at(at));
    const QList<bool> keep = longestIncreasing(target);
    QList<bool> present(items.size(), false);
    for (int at = 0; at < m_items.size(); ++at) {
        if (!keep.at(at))
            continue;
        // Surviving rows read their new source position at once, so the rows still shown while
        // the others leave read the right requests.
        present[target.at(at)] = true;
        m_items[at].place = items.at(target.at(at)).place;
    }

    const QHash<int, HeaderInfo> before = std::exchange(m_headers, std::move(headers));
    // The same identities in the same order after the move; headers may count differently.
    QList<int> changedHeaders;
    for (int at = 0; at < items.size(); ++at) {
        const Item &item = items.at(at);
        if (item.header && before.value(item.key) != m_headers.value(item.key))
            changedHeaders.append(at);
    }
    if (moveRowsTo(std::move(items), keep, present, maxChangeRanges))
        return;
    if (sourceReplaced) {
        allChanged();
        return;
    }
    for (const int at : std::as_const(changedHeaders))
        Q_EMIT dataChanged(index(at), index(at));
}
