/*
 * A filtered, sorted view over DashboardRequestModel that follows its inserts, removals and
 * changes row by row instead of re-sorting. Two index maps are kept in step: m_shown gives the
 * source row at each place, with -1 for a place marked to leave, and m_at gives the place of each
 * source row, with -1 for a hidden one. Source removals are only marked while they run and are
 * taken out together on removalsEnded, and every other change first calls removeMarked so that
 * neither map holds stale entries. Rows are placed by binary search with `before`, whose ties fall
 * to the connection number and then to the source index, so the order is total.
 */
#include "DashboardRequestTable.h"

#include "DashboardRequestModel.h"

#include "Platform/Text.h"

#include <algorithm>

namespace DashboardGrouping {

const QString &key(const DashboardRequest &row, Grouping grouping)
{
    // Returns a reference into the row: the application key for the application grouping, the host
    // for any other.
    return grouping == Grouping::application ? row.application : row.host;
}

} // namespace DashboardGrouping

DashboardRequestTable::DashboardRequestTable(DashboardRequestModel *rows, QObject *parent)
    : BatchedRemovalsModel(parent)
    , m_rows(rows)
    , m_column(DashboardRequestModel::number)
    , m_collation(std::make_unique<LocalizedOrder>())
{
    // A reset drops the pending source removals, since the rows they point at are replaced.
    connect(rows, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        beginResetModel();
        m_sourceLeaving.clear();
    });
    connect(rows, &QAbstractItemModel::modelReset, this, [this] {
        // A reset counts as a whole list's worth of new texts towards renewing the collation.
        renewOrderWhenLarge(m_rows->rowCount());
        rebuild();
        endResetModel();
    });
    connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex &, int first, int last) { sourceAboutToRemove(first, last); });
    connect(rows, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { sourceInserted(first, last); });
    connect(rows, &QAbstractItemModel::dataChanged, this, &DashboardRequestTable::sourceChanged);
    // All the removals of one change are taken out of the shown list in one batch here.
    connect(rows, &DashboardRequestModel::removalsEnded, this, &DashboardRequestTable::removeMarked);
    rebuild();
}

int DashboardRequestTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int DashboardRequestTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : DashboardRequestModel::columnCount_;
}

QVariant DashboardRequestTable::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_rows->data(mapToSource(index), role);
}

QVariant DashboardRequestTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    return m_rows->headerData(section, orientation, role);
}

QModelIndex DashboardRequestTable::mapToSource(const QModelIndex &index) const
{
    // A place marked to leave maps to no source row.
    if (!index.isValid() || index.model() != this || index.row() >= m_shown.size() || m_shown.at(index.row()) < 0)
        return {};
    return m_rows->index(m_shown.at(index.row()), index.column());
}

QModelIndex DashboardRequestTable::mapFromSource(const QModelIndex &index) const
{
    // A hidden source row maps to no place.
    if (!index.isValid() || index.model() != m_rows || index.row() >= m_at.size() || m_at.at(index.row()) < 0)
        return {};
    return this->index(m_at.at(index.row()), index.column());
}

void DashboardRequestTable::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= DashboardRequestModel::columnCount_ || (column == m_column && order == m_order))
        return;
    // Marked places are taken out first: `before` and the m_at lookups below need real source
    // rows, not -1.
    removeMarked();
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are remembered by their source rows, so after the sort each one is moved
    // to wherever its row went.
    const QModelIndexList before = persistentIndexList();
    QList<int> sources;
    sources.reserve(before.size());
    for (const QModelIndex &index : before)
        sources.append(m_shown.at(index.row()));
    m_column = column;
    m_order = order;
    // `before` breaks every tie, so the result is one strict order whichever equal rows it started
    // from.
    std::stable_sort(m_shown.begin(), m_shown.end(), [this](int a, int b) { return this->before(a, b); });
    reindex();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(this->index(m_at.at(sources.at(i)), before.at(i).column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DashboardRequestTable::renewOrderWhenLarge(int added)
{
    // The kept keys grow with every new text; past a few lists' worth they start over.
    m_seen += added;
    // E.g. with 1000 rows the collation is renewed once more than 8096 texts were counted, and the
    // count restarts at the row count.
    if (m_seen > 4 * m_rows->rowCount() + 4096) {
        m_collation = std::make_unique<LocalizedOrder>();
        m_seen = m_rows->rowCount();
    }
}

void DashboardRequestTable::setQuery(const QString &query)
{
    // Trimmed before comparing, so "abc " after "abc" does not refilter.
    const QString trimmed = Text::trimWhitespace(query).toString();
    if (trimmed == m_query)
        return;
    m_query = trimmed;
    m_search = TextSearch(trimmed);
    refilter();
}

void DashboardRequestTable::setGroup(DashboardGrouping::Grouping grouping, const std::optional<QString> &group)
{
    if (grouping == m_grouping && group == m_group)
        return;
    // A chosen group is refiltered even when only the grouping changed, since the same name is a
    // different key under the other grouping; with no group on either side a new grouping changes
    // nothing shown.
    const bool refilter = group != m_group || group.has_value();
    m_grouping = grouping;
    m_group = group;
    if (refilter)
        this->refilter();
}

bool DashboardRequestTable::matches(const DashboardRequest &row) const
{
    return row.matches(m_search);
}

const DashboardRequest &DashboardRequestTable::row(const QModelIndex &index) const
{
    // Marked places answer with this empty row, so callers always get a value.
    static const DashboardRequest leaving;
    const int source = m_shown.at(index.row());
    return source < 0 ? leaving : m_rows->row(source);
}

QStringList DashboardRequestTable::shownIds() const
{
    QStringList ids;
    ids.reserve(m_shown.size());
    for (const int source : m_shown)
        if (source >= 0)
            ids.append(m_rows->row(source).id);
    return ids;
}

int DashboardRequestTable::rowOf(const QString &id) const
{
    // A linear scan of the source rows; -1 when the id is absent or its row hidden.
    const QList<DashboardRequest> &rows = m_rows->rows();
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).id == id)
            return i < m_at.size() ? m_at.at(i) : -1;
    return -1;
}

bool DashboardRequestTable::accepts(int sourceRow) const
{
    const DashboardRequest &r = m_rows->row(sourceRow);
    if (!matches(r))
        return false;
    // The search is checked first, then the selected group's key, if a group is chosen.
    return !m_group || DashboardGrouping::key(r, m_grouping) == *m_group;
}

int DashboardRequestTable::compareValues(const DashboardRequest &a, const DashboardRequest &b) const
{
    const auto numbers = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (m_column) {
    case DashboardRequestModel::target: return m_collation->compare(a.target, b.target);
    case DashboardRequestModel::application: return m_collation->compare(a.application, b.application);
    // The policy column sorts by the raw outbound, not the label shown.
    case DashboardRequestModel::policy: return m_collation->compare(a.outbound, b.outbound);
    case DashboardRequestModel::upload: return numbers(a.up, b.up);
    case DashboardRequestModel::download: return numbers(a.down, b.down);
    case DashboardRequestModel::time: return numbers(a.sortTime, b.sortTime);
    // The number column compares equal here, so `before` orders it by the number tie-break.
    default: return 0;
    }
}

bool DashboardRequestTable::before(int a, int b) const
{
    const DashboardRequest &ra = m_rows->row(a);
    const DashboardRequest &rb = m_rows->row(b);
    int order = compareValues(ra, rb);
    if (order == 0)
        order = ra.number < rb.number ? -1 : ra.number > rb.number ? 1 : 0;
    if (order == 0)
        order = a < b ? -1 : a > b ? 1 : 0;
    // Descending flips the comparison; a full tie (only a row against itself) is never before.
    return m_order == Qt::AscendingOrder ? order < 0 : order > 0;
}

qsizetype DashboardRequestTable::placeOf(int sourceRow) const
{
    // Needs m_shown sorted by `before` and free of -1; a row's place is after every row not after
    // it.
    return std::upper_bound(m_shown.cbegin(), m_shown.cend(), sourceRow, [this](int a, int b) { return before(a, b); })
        - m_shown.cbegin();
}

void DashboardRequestTable::reindex()
{
    // m_at is refilled to the source size with -1, then each shown row gets its place.
    m_at.fill(-1, m_rows->rowCount());
    for (qsizetype place = 0; place < m_shown.size(); ++place)
        m_at[m_shown.at(place)] = int(place);
}

void DashboardRequestTable::rebuild()
{
    m_shown.clear();
    // Nothing is marked once m_shown is emptied.
    m_marked = 0;
    const int count = m_rows->rowCount();
    m_shown.reserve(count);
    for (int source = 0; source < count; ++source)
        if (accepts(source))
            m_shown.append(source);
    std::stable_sort(m_shown.begin(), m_shown.end(), [this](int a, int b) { return before(a, b); });
    reindex();
}

void DashboardRequestTable::refilter()
{
    // Rows failing the new filter leave, then the newly passing ones go in at their sorted places;
    // rows that stay keep their place.
    removeMarked();
    const int count = m_rows->rowCount();
    QList<bool> pass(count);
    for (int source = 0; source < count; ++source)
        pass[source] = accepts(source);
    QList<qsizetype> leaving;
    for (qsizetype place = 0; place < m_shown.size(); ++place)
        if (!pass.at(m_shown.at(place)))
            leaving.append(place);
    removeShown(leaving);
    QList<int> coming;
    for (int source = 0; source < count; ++source)
        if (pass.at(source) && m_at.at(source) < 0)
            coming.append(source);
    // Sorted so insertSorted gets places in non-decreasing order.
    std::sort(coming.begin(), coming.end(), [this](int a, int b) { return before(a, b); });
    insertSorted(coming);
}

void DashboardRequestTable::removeShown(const QList<qsizetype> &places)
{
    for (const qsizetype place : places) {
        // Both maps are marked before the single removeMarked that takes every marked place out.
        m_at[m_shown.at(place)] = -1;
        m_shown[place] = -1;
        ++m_marked;
    }
    removeMarked();
}

void DashboardRequestTable::removeMarked()
{
    // Pending source removals are settled first, so m_shown holds current source indexes before
    // anything is removed.
    settleSource();
    if (m_marked == 0)
        return;
    m_marked = 0;
    removeLeaving(
        m_shown, [this](qsizetype place) { return m_shown.at(place) < 0; },
        [this](qsizetype from, qsizetype to) {
            for (qsizetype place = from; place < to; ++place)
                m_at[m_shown.at(place)] = int(place);
        });
}

void DashboardRequestTable::insertSorted(const QList<int> &sources)
{
    // Places in the list as it is now; sorted sources give places in order, equal ones a run.
    QList<qsizetype> places;
    places.reserve(sources.size());
    for (const int source : sources)
        places.append(placeOf(source));
    qsizetype inserted = 0;
    for (qsizetype i = 0; i < sources.size();) {
        qsizetype end = i + 1;
        while (end < sources.size() && places.at(end) == places.at(i))
            ++end;
        // Earlier runs shift later places, e.g. places 2, 2 and 5 give a run of two at 2, then the
        // third at 5 + 2 = 7.
        const qsizetype at = places.at(i) + inserted;
        beginInsertRows({}, int(at), int(at + end - i - 1));
        // Room is made with zeros, then the run's sources are copied in.
        m_shown.insert(at, end - i, 0);
        std::copy(sources.cbegin() + i, sources.cbegin() + end, m_shown.begin() + at);
        endInsertRows();
        inserted += end - i;
        i = end;
    }
    // Renumbered once for all runs: nothing reads the places while the rows go in.
    if (!places.isEmpty())
        for (qsizetype place = places.first(); place < m_shown.size(); ++place)
            m_at[m_shown.at(place)] = int(place);
}

void DashboardRequestTable::sourceAboutToRemove(int first, int last)
{
    // Marked now, removed when the source's removals end: rows about to go are not looked at.
    if (!m_sourceLeaving.follows(first))
        settleSource();
    const int from = m_sourceLeaving.original(first);
    const int to = from + last - first;
    // Only m_shown is marked here; m_at and the source indexes are put right by settleSource.
    for (int source = from; source <= to; ++source)
        if (const int place = m_at.at(source); place >= 0) {
            m_shown[place] = -1;
            ++m_marked;
        }
    m_sourceLeaving.add(from, to);
}

void DashboardRequestTable::settleSource()
{
    // Each shown row's entry is rewritten to its source index after compaction.
    m_sourceLeaving.compact(m_at, [this](qsizetype source) {
        if (const int place = m_at.at(source); place >= 0)
            m_shown[place] = int(source);
    });
}

void DashboardRequestTable::sourceInserted(int first, int last)
{
    // Marks are cleared before the indexes shift, so no -1 is shifted.
    removeMarked();
    const int count = last - first + 1;
    renewOrderWhenLarge(count);
    // E.g. three rows inserted at 5 move source 7 to 10.
    for (int &source : m_shown)
        if (source >= first)
            source += count;
    // New source rows start hidden; the places of the others do not change.
    m_at.insert(first, count, -1);
    QList<int> coming;
    for (int source = first; source <= last; ++source)
        if (accepts(source))
            coming.append(source);
    std::sort(coming.begin(), coming.end(), [this](int a, int b) { return before(a, b); });
    insertSorted(coming);
}

void DashboardRequestTable::sourceChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    removeMarked();
    // A change can move rows only when its columns include the sort column.
    const bool reorders = topLeft.column() <= m_column && m_column <= bottomRight.column();
    const auto inPlace = [this](qsizetype place) {
        const int source = m_shown.at(place);
        // Only the two neighbours are compared, which is enough in a list that was sorted before
        // the change.
        return (place == 0 || !before(source, m_shown.at(place - 1)))
            && (place + 1 == m_shown.size() || !before(m_shown.at(place + 1), source));
    };
    // Rows the filter now turns away or lets in; the rest stay, and may be out of place.
    QList<qsizetype> leaving;
    QList<int> coming;
    QList<int> staying;
    for (int source = topLeft.row(); source <= bottomRight.row(); ++source) {
        const int place = m_at.at(source);
        const bool pass = accepts(source);
        if (place >= 0 && !pass)
            leaving.append(place);
        else if (place < 0 && pass)
            coming.append(source);
        else if (place >= 0)
            staying.append(source);
    }
    // Ascending, so the removals and the later renumbering go from front to back.
    std::sort(leaving.begin(), leaving.end());
    removeShown(leaving);
    bool ordered = true;
    if (reorders)
        for (const int source : std::as_const(staying))
            ordered = ordered && inPlace(m_at.at(source));
    if (!ordered && staying.size() == 1) {
        // One row whose value moved it: a move keeps its selection.
        const int source = staying.first();
        const qsizetype from = m_at.at(source);
        // Taken out for a moment, so placeOf does not compare the row with itself, then put back.
        m_shown.remove(from);
        const qsizetype to = placeOf(source);
        m_shown.insert(from, source);
        // The move's destination counts places before the move: moving down from 2 to 5 (counted
        // without the row) gives 6; 2 or 3 would leave the row where it is.
        const qsizetype destination = to < from ? to : to + 1;
        if (destination != from && destination != from + 1) {
            beginMoveRows({}, int(from), int(from), {}, int(destination));
            m_shown.remove(from);
            // The row is actually moved only inside begin/endMoveRows, and the places between the
            // two ends are renumbered.
            m_shown.insert(to, source);
            for (qsizetype place = std::min(from, to); place <= std::max(from, to); ++place)
                m_at[m_shown.at(place)] = int(place);
            endMoveRows();
        }
    } else if (!ordered) {
        // Neighbours changed together: out, then in where they now belong.
        QList<qsizetype> places;
        for (const int source : std::as_const(staying))
            places.append(m_at.at(source));
        std::sort(places.begin(), places.end());
        removeShown(places);
        coming.append(staying);
        staying.clear();
    }
    std::sort(coming.begin(), coming.end(), [this](int a, int b) { return before(a, b); });
    insertSorted(coming);
    // The rows that kept their place repaint, in runs of neighbours.
    QList<int> places;
    places.reserve(staying.size());
    for (const int source : std::as_const(staying))
        places.append(m_at.at(source));
    std::sort(places.begin(), places.end());
    // Neighbouring places repaint together, e.g. places 3, 4, 5 and 9 give two dataChanged
    // signals, over 3 to 5 and over 9, across the changed columns.
    for (qsizetype i = 0; i < places.size();) {
        qsizetype end = i + 1;
        while (end < places.size() && places.at(end) == places.at(end - 1) + 1)
            ++end;
        Q_EMIT dataChanged(index(places.at(i), topLeft.column()), index(places.at(end - 1), bottomRight.column()), roles);
        i = end;
    }
}
