#include "DashboardRequestModel.h"

#include "DashboardRequestsTexts.h"

#include "engine/FormatBytes.h"
#include "ui/kit/BoundedElide.h"
#include "ui/pages/lists/OutboundTag.h"

#include "Platform/Localization.h"

#include <QHash>

#include <algorithm>

namespace {

// The first and last column whose cell (text or tooltip) differs between two values of a row; an
// empty range when none does.
std::pair<int, int> changedColumns(const DashboardRequest &a, const DashboardRequest &b)
{
    using C = DashboardRequestModel::Column;
    const bool differs[] = {
        a.target != b.target,
        a.application != b.application || a.process != b.process,
        a.outbound != b.outbound || a.policy != b.policy,
        a.up != b.up,
        a.down != b.down,
        a.time != b.time || a.sortTime != b.sortTime,
        a.number != b.number,
    };
    int from = C::columnCount_;
    int to = -1;
    for (int c = 0; c < C::columnCount_; ++c)
        if (differs[c]) {
            from = std::min(from, c);
            to = c;
        }
    return { from, to };
}

} // namespace

DashboardRequestModel::DashboardRequestModel(AppNames &names, QObject *parent)
    : QAbstractTableModel(parent), m_names(names)
{
}

int DashboardRequestModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_gap.size(m_rows));
}

int DashboardRequestModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant DashboardRequestModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DashboardRequest &r = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (Column(index.column())) {
        case target: return r.target;
        case application: return Localization::translate(r.application);
        case policy: return Localization::translate(OutboundTag::shownText(r.outbound));
        case upload: return formatBytes(double(r.up));
        case download: return formatBytes(double(r.down));
        case time: return r.time;
        case number: return QString::number(r.number);
        case columnCount_: break;
        }
        return {};
    case Qt::ToolTipRole:
        if (index.column() == application)
            return r.process.value_or(QString());
        if (index.column() == policy)
            return BoundedElide::words(r.policy, BoundedElide::nameLimit);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() >= upload && index.column() != time)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case rawRole:
        switch (Column(index.column())) {
        case target: return r.target;
        case application: return r.application;
        case policy: return r.outbound;
        case upload: return r.up;
        case download: return r.down;
        case time: return r.sortTime;
        case number: return r.number;
        case columnCount_: break;
        }
        return {};
    case idRole: return r.id;
    default: return {};
    }
}

QVariant DashboardRequestModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount_)
        return {};
    using namespace DashboardRequestsTexts;
    static const QString titles[] = { targetColumn, applicationColumn, policyColumn, uploadColumn, downloadColumn,
        timeColumn, numberColumn };
    switch (role) {
    case Qt::DisplayRole: return Localization::translate(titles[section]);
    case Qt::InitialSortOrderRole:
        // Texts and times start ascending; counters and numbers with the largest first.
        return section == upload || section == download || section == number ? Qt::DescendingOrder : Qt::AscendingOrder;
    case Qt::TextAlignmentRole:
        if (section >= upload && section != time)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

const DashboardRequest *DashboardRequestModel::find(const QString &id) const
{
    for (const DashboardRequest &r : m_rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

void DashboardRequestModel::reset(QList<DashboardRequest> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    ++m_resets;
}

void DashboardRequestModel::setRows(QList<DashboardRequest> rows)
{
    reset(std::move(rows));
}

void DashboardRequestModel::setActive(const QList<ActiveConnection> &connections)
{
    QList<DashboardRequest> rows;
    rows.reserve(connections.size());
    for (const ActiveConnection &c : connections)
        rows.append(DashboardRequest::active(c, m_names));
    reset(std::move(rows));
}

void DashboardRequestModel::setRecent(const QList<Connection> &connections)
{
    QList<DashboardRequest> rows;
    rows.reserve(connections.size());
    for (const Connection &c : connections)
        rows.append(DashboardRequest::recent(c, m_names));
    reset(std::move(rows));
}

void DashboardRequestModel::apply(const ConnectionsDelta &delta, const QList<ActiveConnection> &after)
{
    if (delta.isEmpty())
        return;
    // The rows are Core's list before the change, in its order, and the delta names closed ids in
    // that order and new and changed ids in the order of `after`: each pass below meets them by
    // walking along, not by a lookup per row. Ids that are not met where the walk expects them
    // (another order, an unknown id) leave the list to be read anew.

    // Closed connections leave in runs, in one pass from the front: each row that stays moves
    // down once, where removing runs one by one would move the rows after each run again.
    if (!delta.removed.isEmpty()) {
        qsizetype closed = 0;
        qsizetype asked = -1;
        bool leaves = false;
        m_gap.removeRuns(
            m_rows,
            [&](qsizetype i) {
                if (i != asked) { // asked in order, some rows twice
                    asked = i;
                    leaves = closed < delta.removed.size() && m_rows.at(i).number == delta.removed.at(closed);
                    closed += leaves;
                }
                return leaves;
            },
            [this](qsizetype first, qsizetype last) { beginRemoveRows({}, int(first), int(last)); },
            [this] { endRemoveRows(); });
        Q_EMIT removalsEnded();
        if (closed != delta.removed.size()) {
            setActive(after);
            return;
        }
    }
    // What stayed keeps Core's order; new connections go in where Core lists them. The walk notes
    // the rows of changed connections on its way.
    if (m_rows.size() + delta.added.size() != after.size()) {
        setActive(after);
        return;
    }
    qsizetype added = 0;
    qsizetype changed = 0;
    QList<qsizetype> changedRows;
    changedRows.reserve(delta.changed.size());
    const auto isAdded = [&](qsizetype i) { return added < delta.added.size() && after.at(i).id == delta.added.at(added); };
    for (qsizetype i = 0; i < after.size();) {
        if (!isAdded(i)) {
            if (m_rows.at(i).number != after.at(i).id) {
                // Core's order changed in a way a delta does not say: read the list again.
                setActive(after);
                return;
            }
            if (changed < delta.changed.size() && after.at(i).id == delta.changed.at(changed)) {
                changedRows.append(i);
                ++changed;
            }
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < after.size() && isAdded(end))
            ++added, ++end;
        beginInsertRows({}, int(i), int(end - 1));
        QList<DashboardRequest> inserted;
        inserted.reserve(end - i);
        for (qsizetype j = i; j < end; ++j)
            inserted.append(DashboardRequest::active(after.at(j), m_names));
        m_rows.insert(i, inserted.size(), DashboardRequest());
        std::move(inserted.begin(), inserted.end(), m_rows.begin() + i);
        endInsertRows();
        i = end;
    }
    if (added != delta.added.size() || changed != delta.changed.size()) {
        setActive(after);
        return;
    }
    // Changed values, one dataChanged per run of neighbouring rows over the columns that show a
    // change: a table sorted by a column that did not change keeps its order without a re-sort.
    int first = -1;
    int last = -1;
    int left = columnCount_;
    int right = -1;
    const auto flush = [&] {
        if (first >= 0 && right >= 0)
            Q_EMIT dataChanged(index(first, left), index(last, right));
        first = last = right = -1;
        left = columnCount_;
    };
    qsizetype previous = -2;
    for (const qsizetype i : std::as_const(changedRows)) {
        if (i != previous + 1)
            flush();
        previous = i;
        DashboardRequest next = DashboardRequest::active(after.at(i), m_names, &m_rows.at(i));
        const auto [from, to] = changedColumns(m_rows.at(i), next);
        m_rows[i] = std::move(next);
        if (from > to)
            continue;
        if (first < 0)
            first = int(i);
        last = int(i);
        left = std::min(left, from);
        right = std::max(right, to);
    }
    flush();
}

void DashboardRequestModel::apply(const RequestsDelta &delta, const QList<Connection> &after)
{
    if (delta.replaced || delta.trimmed > m_rows.size() || m_rows.size() - delta.trimmed + delta.appended != after.size()) {
        setRecent(after);
        return;
    }
    if (delta.trimmed > 0) {
        beginRemoveRows({}, 0, int(delta.trimmed - 1));
        m_rows.remove(0, delta.trimmed);
        endRemoveRows();
        Q_EMIT removalsEnded();
    }
    // Rows that stayed with new values (an open connection's counters), met in list order: one
    // dataChanged per row over the columns that differ, never a reset.
    const qsizetype stayed = m_rows.size();
    qsizetype next = 0;
    for (qsizetype i = 0; i < stayed && next < delta.changed.size(); ++i) {
        if (after.at(i).id != delta.changed.at(next))
            continue;
        ++next;
        DashboardRequest row = DashboardRequest::recent(after.at(i), m_names);
        const auto [from, to] = changedColumns(m_rows.at(i), row);
        m_rows[i] = std::move(row);
        if (from <= to)
            Q_EMIT dataChanged(index(int(i), from), index(int(i), to));
    }
    if (delta.appended > 0) {
        const qsizetype first = m_rows.size();
        beginInsertRows({}, int(first), int(after.size() - 1));
        m_rows.reserve(after.size());
        for (qsizetype i = first; i < after.size(); ++i)
            m_rows.append(DashboardRequest::recent(after.at(i), m_names));
        endInsertRows();
    }
}
