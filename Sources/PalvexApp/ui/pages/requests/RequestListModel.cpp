#include "RequestListModel.h"

#include "ui/pages/lists/RequestApplicationHeader.h"

#include <QHash>

#include <utility>

RequestListModel::RequestListModel(const QList<Connection> &source, AppNames &names, QObject *parent)
    : QAbstractListModel(parent), m_source(&source), m_names(names)
{
    m_items = computeItems(m_headers);
}

int RequestListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant RequestListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Item &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (item.header)
            return RequestApplicationHeader::shownName(m_keys.at(item.key));
        if (const Connection *row = connection(index.row()))
            return row->target;
        return {};
    case isHeaderRole: return item.header;
    case idRole: return item.header ? QVariant() : QVariant(item.id);
    case keyRole: return m_keys.at(item.key);
    case selectedRole: return !item.header && m_selection == item.id;
    default: return {};
    }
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
    if (!m_collapsed.remove(key))
        m_collapsed.insert(key);
    update(false);
}

void RequestListModel::setSelection(std::optional<qint64> id)
{
    if (id == m_selection)
        return;
    const std::optional<qint64> before = std::exchange(m_selection, id);
    for (int row = 0; row < m_items.size(); ++row) {
        const Item &item = m_items.at(row);
        if (!item.header && (item.id == before || item.id == id))
            Q_EMIT dataChanged(index(row), index(row), { selectedRole });
    }
}

const Connection *RequestListModel::connection(int row) const
{
    if (row < 0 || row >= m_items.size() || m_items.at(row).header)
        return nullptr;
    const Item &item = m_items.at(row);
    if (item.position < 0 || item.position >= m_source->size() || m_source->at(item.position).id != item.id)
        return nullptr; // a row on its way out of a changed source
    return &m_source->at(item.position);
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
    return { m_keys.at(item.key), info.process, info.count, info.collapsed };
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
        if (m_items.at(row).header && m_keys.at(m_items.at(row).key) == key)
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

int RequestListModel::keyIndex(const QString &key)
{
    const auto found = m_keyIndex.constFind(key);
    if (found != m_keyIndex.cend())
        return *found;
    m_keys.append(key);
    m_keyIndex.insert(key, int(m_keys.size()) - 1);
    return int(m_keys.size()) - 1;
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
        const bool collapsed = m_collapsed.contains(group.id);
        headers.insert(header.key, { m_source->at(group.rows.first()).process, group.rows.size(), collapsed });
        items.append(header);
        for (const qsizetype at : group.rows) {
            Item row;
            row.key = header.key;
            row.id = m_source->at(at).id;
            row.duplicate = seen[row.id]++;
            row.position = at;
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
    const auto newIndex = [&](const Item &item) {
        return item.header ? newHeaders.value(item.key, -1) : newRows.value({ item.id, item.duplicate }, -1);
    };

    // Where each old row goes; surviving rows read their new source position at once, so the
    // rows still shown while the others leave read the right requests.
    QList<int> target(m_items.size());
    QList<bool> present(items.size(), false);
    bool ordered = true;
    int last = -1;
    int ranges = 0;
    for (int at = 0; at < m_items.size(); ++at) {
        const int to = newIndex(m_items.at(at));
        target[at] = to;
        if (to < 0) {
            if (at == 0 || target[at - 1] >= 0)
                ++ranges;
            continue;
        }
        present[to] = true;
        if (!m_items.at(at).header)
            m_items[at].position = items.at(to).position;
        ordered = ordered && to > last;
        last = to;
    }
    for (int at = 0; at < items.size(); ++at)
        if (!present[at] && (at == 0 || present[at - 1]))
            ++ranges;

    const QHash<int, HeaderInfo> before = std::exchange(m_headers, std::move(headers));
    if (!ordered || ranges > maxChangeRanges) {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        ++m_resets;
        return;
    }

    for (int end = int(m_items.size()) - 1; end >= 0;) {
        if (target[end] >= 0) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && target[first - 1] < 0)
            --first;
        beginRemoveRows({}, first, end);
        m_items.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }
    for (int first = 0; first < items.size();) {
        if (present[first]) {
            ++first;
            continue;
        }
        int end = first;
        while (end + 1 < items.size() && !present[end + 1])
            ++end;
        beginInsertRows({}, first, end);
        m_items.insert(first, end - first + 1, Item());
        std::copy(items.cbegin() + first, items.cbegin() + end + 1, m_items.begin() + first);
        endInsertRows();
        first = end + 1;
    }

    // The same identities in the same order now; headers may count differently.
    QList<int> changedHeaders;
    for (int at = 0; at < items.size(); ++at) {
        const Item &item = items.at(at);
        if (item.header && before.value(item.key) != m_headers.value(item.key))
            changedHeaders.append(at);
    }
    m_items = std::move(items);
    if (sourceReplaced && !m_items.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1));
        return;
    }
    for (const int at : std::as_const(changedHeaders))
        Q_EMIT dataChanged(index(at), index(at));
}
