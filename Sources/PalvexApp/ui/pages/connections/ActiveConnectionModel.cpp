#include "ActiveConnectionModel.h"

#include "ui/pages/lists/RequestApplicationGroup.h"
#include "ui/pages/lists/RequestApplicationHeader.h"

#include <utility>

ActiveConnectionModel::ActiveConnectionModel(const QList<ActiveConnection> &source,
    const LiveData::ConnectionRateMap &rates, AppNames &names, QObject *parent)
    : QAbstractItemModel(parent), m_source(&source), m_rates(&rates), m_names(names)
{
    m_sections = compute();
}

QModelIndex ActiveConnectionModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < m_sections.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || parent.row() >= m_sections.size())
        return {};
    const Section &section = m_sections.at(parent.row());
    return row < section.shown.size() ? createIndex(row, 0, quintptr(section.key + 1)) : QModelIndex();
}

QModelIndex ActiveConnectionModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    const int row = sectionRow(int(child.internalId()) - 1);
    return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(0));
}

int ActiveConnectionModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_sections.size());
    if (parent.internalId() != 0 || parent.row() >= m_sections.size())
        return 0;
    return int(m_sections.at(parent.row()).shown.size());
}

int ActiveConnectionModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ActiveConnectionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (isSection(index)) {
        const Section &section = m_sections.at(index.row());
        switch (role) {
        case Qt::DisplayRole: return RequestApplicationHeader::shownName(m_keys.at(section.key));
        case isSectionRole: return true;
        case keyRole: return m_keys.at(section.key);
        default: return {};
        }
    }
    const ActiveConnection *c = connection(index);
    switch (role) {
    case Qt::DisplayRole: return c ? QVariant(c->target) : QVariant();
    case isSectionRole: return false;
    case idRole: {
        // The id the row stands for, also while the source already moved on.
        const int s = sectionRow(int(index.internalId()) - 1);
        return s < 0 || index.row() >= m_sections.at(s).shown.size() ? QVariant()
                                                                   : QVariant(m_sections.at(s).shown.at(index.row()).id);
    }
    case keyRole: return m_keys.value(int(index.internalId()) - 1);
    case selectedRole: return c && m_selection == c->id;
    default: return {};
    }
}

void ActiveConnectionModel::setSource(const QList<ActiveConnection> &source, const LiveData::ConnectionRateMap &rates)
{
    m_source = &source;
    m_rates = &rates;
    update({}, true);
}

void ActiveConnectionModel::apply(const ConnectionsDelta &delta)
{
    update(QSet<quint64>(delta.changed.cbegin(), delta.changed.cend()), false);
}

void ActiveConnectionModel::ratesChanged()
{
    for (int s = 0; s < m_sections.size(); ++s) {
        const qsizetype rows = m_sections.at(s).shown.size();
        if (rows > 0)
            Q_EMIT dataChanged(index(0, 0, index(s, 0)), index(int(rows) - 1, 0, index(s, 0)), { ratesRole });
    }
}

void ActiveConnectionModel::setFilter(const ActiveConnectionsRules::Filter &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    update({}, false);
}

void ActiveConnectionModel::toggleCollapsed(const QString &key)
{
    if (!m_collapsed.remove(key))
        m_collapsed.insert(key);
    update({}, false);
}

void ActiveConnectionModel::setSelection(std::optional<quint64> id)
{
    if (id == m_selection)
        return;
    const std::optional<quint64> before = std::exchange(m_selection, id);
    for (const std::optional<quint64> &changed : { before, id })
        if (changed)
            if (const QModelIndex at = indexOf(*changed); at.isValid())
                Q_EMIT dataChanged(at, at, { selectedRole });
}

const ActiveConnection *ActiveConnectionModel::connection(const QModelIndex &index) const
{
    if (!index.isValid() || index.internalId() == 0)
        return nullptr;
    const int s = sectionRow(int(index.internalId()) - 1);
    if (s < 0 || index.row() >= m_sections.at(s).shown.size())
        return nullptr;
    const Row &row = m_sections.at(s).shown.at(index.row());
    if (row.position < 0 || row.position >= m_source->size() || m_source->at(row.position).id != row.id)
        return nullptr; // on its way out of a changed source
    return &m_source->at(row.position);
}

DisplayedRates ActiveConnectionModel::rates(quint64 id) const
{
    return m_rates->value(id);
}

ActiveConnectionModel::Header ActiveConnectionModel::header(const QModelIndex &section) const
{
    if (!isSection(section) || section.row() >= m_sections.size())
        return {};
    const Section &s = m_sections.at(section.row());
    return { m_keys.at(s.key), s.process, s.count, s.collapsed };
}

QModelIndex ActiveConnectionModel::indexOf(quint64 id) const
{
    for (int s = 0; s < m_sections.size(); ++s) {
        const QList<Row> &rows = m_sections.at(s).shown;
        for (int r = 0; r < rows.size(); ++r)
            if (rows.at(r).id == id)
                return createIndex(r, 0, quintptr(m_sections.at(s).key + 1));
    }
    return {};
}

QModelIndex ActiveConnectionModel::sectionOf(const QString &key) const
{
    const auto found = m_keyIndex.constFind(key);
    if (found == m_keyIndex.cend())
        return {};
    const int row = sectionRow(*found);
    return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(0));
}

int ActiveConnectionModel::keyIndex(const QString &key)
{
    const auto found = m_keyIndex.constFind(key);
    if (found != m_keyIndex.cend())
        return *found;
    m_keys.append(key);
    m_keyIndex.insert(key, int(m_keys.size()) - 1);
    return int(m_keys.size()) - 1;
}

int ActiveConnectionModel::sectionRow(int key) const
{
    for (int s = 0; s < m_sections.size(); ++s)
        if (m_sections.at(s).key == key)
            return s;
    return -1;
}

QList<ActiveConnectionModel::Section> ActiveConnectionModel::compute()
{
    const QList<qsizetype> shown = ActiveConnectionsRules::displayed(*m_source, m_filter, m_names);
    m_displayedIds.clear();
    m_displayedIds.reserve(shown.size());
    for (const qsizetype at : shown)
        m_displayedIds.append(m_source->at(at).id);
    QList<Section> sections;
    const auto groups = RequestApplicationGroup<qsizetype>::group(
        shown, [this](const qsizetype &at) { return m_source->at(at).process; }, m_names);
    for (const auto &group : groups) {
        Section section;
        section.key = keyIndex(group.id);
        section.process = m_source->at(group.rows.first()).process;
        section.count = group.rows.size();
        section.collapsed = m_collapsed.contains(group.id);
        if (!section.collapsed) {
            section.shown.reserve(group.rows.size());
            for (const qsizetype at : group.rows)
                section.shown.append({ m_source->at(at).id, at });
        }
        sections.append(std::move(section));
    }
    return sections;
}

void ActiveConnectionModel::update(const QSet<quint64> &changed, bool allChanged)
{
    sync(compute(), changed, allChanged);
}

void ActiveConnectionModel::sync(QList<Section> next, const QSet<quint64> &changed, bool allChanged)
{
    // Where every section and row goes.
    QHash<int, int> nextSection;
    QHash<quint64, qsizetype> nextPosition;
    for (int s = 0; s < next.size(); ++s) {
        nextSection.insert(next.at(s).key, s);
        for (const Row &row : next.at(s).shown)
            nextPosition.insert(row.id, row.position);
    }
    // Rows that stay read their new source position at once.
    for (Section &section : m_sections)
        for (Row &row : section.shown)
            if (const auto found = nextPosition.constFind(row.id); found != nextPosition.cend())
                row.position = *found;

    // Count the places that change; too many make a reset.
    int ranges = 0;
    bool ordered = true;
    int last = -1;
    for (const Section &section : std::as_const(m_sections)) {
        const int to = nextSection.value(section.key, -1);
        if (to < 0) {
            ++ranges;
            continue;
        }
        ordered = ordered && to > last;
        last = to;
        QSet<quint64> ids;
        for (const Row &row : next.at(to).shown)
            ids.insert(row.id);
        for (const Row &row : section.shown)
            if (!ids.contains(row.id))
                ++ranges;
        ranges += int(std::max<qsizetype>(0, next.at(to).shown.size() - section.shown.size()));
    }
    if (!ordered || ranges > maxChangeRanges) {
        beginResetModel();
        m_sections = std::move(next);
        endResetModel();
        ++m_resets;
        return;
    }

    // Sections that go, from the back.
    for (int s = int(m_sections.size()) - 1; s >= 0; --s) {
        if (nextSection.contains(m_sections.at(s).key))
            continue;
        beginRemoveRows({}, s, s);
        m_sections.remove(s);
        endRemoveRows();
    }
    // Rows of the sections that stay: removals from the back, then insertions from the front.
    for (int s = 0; s < m_sections.size(); ++s) {
        const Section &target = next.at(nextSection.value(m_sections.at(s).key));
        QSet<quint64> keep;
        for (const Row &row : target.shown)
            keep.insert(row.id);
        const QModelIndex parent = createIndex(s, 0, quintptr(0));
        QList<Row> &rows = m_sections[s].shown;
        for (int end = int(rows.size()) - 1; end >= 0;) {
            if (keep.contains(rows.at(end).id)) {
                --end;
                continue;
            }
            int first = end;
            while (first > 0 && !keep.contains(rows.at(first - 1).id))
                --first;
            beginRemoveRows(parent, first, end);
            rows.remove(first, end - first + 1);
            endRemoveRows();
            end = first - 1;
        }
        for (int first = 0; first < target.shown.size();) {
            if (first < rows.size() && rows.at(first).id == target.shown.at(first).id) {
                ++first;
                continue;
            }
            int end = first;
            const quint64 anchor = first < rows.size() ? rows.at(first).id : 0;
            while (end + 1 < target.shown.size() && !(first < rows.size() && target.shown.at(end + 1).id == anchor))
                ++end;
            beginInsertRows(parent, first, end);
            rows.insert(first, end - first + 1, Row());
            std::copy(target.shown.cbegin() + first, target.shown.cbegin() + end + 1, rows.begin() + first);
            endInsertRows();
            first = end + 1;
        }
    }
    // Sections that come, from the front.
    for (int s = 0; s < next.size(); ++s) {
        if (s < m_sections.size() && m_sections.at(s).key == next.at(s).key)
            continue;
        beginInsertRows({}, s, s);
        m_sections.insert(s, next.at(s));
        endInsertRows();
    }

    // Headers that count or fold differently, and rows whose values changed.
    for (int s = 0; s < next.size(); ++s) {
        Section &section = m_sections[s];
        const Section &target = next.at(s);
        const QModelIndex at = createIndex(s, 0, quintptr(0));
        const bool headerChanged = section.count != target.count || section.collapsed != target.collapsed
            || section.process != target.process;
        section = target;
        if (headerChanged)
            Q_EMIT dataChanged(at, at);
        if (section.shown.isEmpty())
            continue;
        bool any = allChanged;
        for (qsizetype r = 0; !any && r < section.shown.size(); ++r)
            any = changed.contains(section.shown.at(r).id);
        if (any)
            Q_EMIT dataChanged(index(0, 0, at), index(int(section.shown.size()) - 1, 0, at));
    }
}
