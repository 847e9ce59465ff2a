// A table model over rows kept in one sorted order. A new list in that order is merged into the
// rows: keys in only the old list are removed, keys in only the new one inserted, and a row whose
// key stays but whose values changed is a dataChanged (runs of them reported together). The model
// is never reset, so a view keeps its scroll position and selection across updates.
//
// A table view pays for each insertion or removal with a pass over all its rows (its row
// header's), so scattered rows come and go in batches: the new rows are appended in one insertion,
// one layout change puts every row in its place and parks the leaving ones at the end, and one
// removal takes those. Rows that come or go in at most one run each need no layout change.
#pragma once

#include "Platform/ReleaseOnWorker.h"

#include <QAbstractTableModel>
#include <QList>

#include <utility>

template <typename Row>
class SortedRowsModel : public QAbstractTableModel {
public:
    // The order of the rows; rows neither before the other have one key.
    using Less = bool (*)(const Row &, const Row &);
    // Optional: whether two rows have one key, answered faster than two orderings (most rows of
    // a new list keep their keys).
    using SameKey = bool (*)(const Row &, const Row &);

    SortedRowsModel(Less less, int columns, QObject *parent = nullptr, SameKey same = nullptr)
        : QAbstractTableModel(parent), m_less(less), m_same(same), m_columns(columns)
    {
    }

    const QList<Row> &rows() const { return m_rows; }
    const Row &row(int index) const { return m_rows.at(index); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_columns; }

    // `sorted` must be in the model's order. Afterwards the rows share `sorted`'s data.
    void setRows(const QList<Row> &sorted)
    {
        const Diff diff = compareWith(sorted);
        if (diff.insertedRuns <= 1 && diff.leavingRuns <= 1) {
            removeRun(diff);
            insertRun(diff, sorted);
        } else {
            arrange(diff, sorted);
        }
        reportChanged(diff.changedAt, sorted);
        // The rows now equal `sorted`: share its strings rather than keep a second set.
        releaseOnWorker(std::exchange(m_rows, sorted));
    }

private:
    // How the rows become a new list, found in one pass over both.
    struct Diff {
        // For each old row, its place in the new list, or -1 when it leaves.
        QList<int> finalRow;
        qsizetype leaving = 0;
        int leavingRuns = 0;
        // Places in the new list of the rows that come, and of the kept rows whose values changed,
        // both ascending.
        QList<int> insertedAt;
        int insertedRuns = 0;
        QList<int> changedAt;
    };

    Diff compareWith(const QList<Row> &sorted) const
    {
        Diff diff;
        const qsizetype count = m_rows.size();
        diff.finalRow.resize(count);
        qsizetype i = 0;
        qsizetype j = 0;
        while (i < count || j < sorted.size()) {
            const int order = j >= sorted.size() ? -1 : i >= count ? 1 : compare(m_rows.at(i), sorted.at(j));
            if (order < 0) {
                if (i == 0 || diff.finalRow.at(i - 1) >= 0)
                    ++diff.leavingRuns;
                diff.finalRow[i++] = -1;
                ++diff.leaving;
            } else if (order > 0) {
                if (diff.insertedAt.isEmpty() || diff.insertedAt.last() != j - 1)
                    ++diff.insertedRuns;
                diff.insertedAt.append(int(j++));
            } else {
                if (!(m_rows.at(i) == sorted.at(j)))
                    diff.changedAt.append(int(j));
                diff.finalRow[i++] = int(j++);
            }
        }
        return diff;
    }

    // Negative when `a` comes first, positive when `b` does, 0 for one key.
    int compare(const Row &a, const Row &b) const
    {
        if (m_same && m_same(a, b))
            return 0;
        return m_less(a, b) ? -1 : m_less(b, a) ? 1 : 0;
    }

    // At most one run leaves: it goes in one removal.
    void removeRun(const Diff &diff)
    {
        if (diff.leaving == 0)
            return;
        const qsizetype first = diff.finalRow.indexOf(-1);
        this->beginRemoveRows({}, int(first), int(first + diff.leaving - 1));
        m_rows.remove(first, diff.leaving);
        this->endRemoveRows();
    }

    // At most one run comes, after the leaving rows went: every row before it is kept, so its
    // place in the new list is its place now.
    void insertRun(const Diff &diff, const QList<Row> &sorted)
    {
        if (diff.insertedAt.isEmpty())
            return;
        const int first = diff.insertedAt.first();
        const int count = int(diff.insertedAt.size());
        this->beginInsertRows({}, first, first + count - 1);
        m_rows.insert(first, count, Row {});
        for (int k = 0; k < count; ++k)
            m_rows[first + k] = sorted.at(first + k);
        this->endInsertRows();
    }

    // Scattered rows: the new ones come at the end, one layout change puts every row in its place
    // with the leaving ones after the rest, and those go.
    void arrange(const Diff &diff, const QList<Row> &sorted)
    {
        const qsizetype oldCount = m_rows.size();
        const qsizetype inserted = diff.insertedAt.size();
        if (inserted > 0) {
            this->beginInsertRows({}, int(oldCount), int(oldCount + inserted - 1));
            m_rows.reserve(oldCount + inserted);
            for (const int at : diff.insertedAt)
                m_rows.append(sorted.at(at));
            this->endInsertRows();
        }
        const qsizetype shown = sorted.size();
        // Where each row now goes: kept and new rows to their places, leaving rows after them.
        QList<int> placeOf(oldCount + inserted);
        int parked = int(shown);
        for (qsizetype i = 0; i < oldCount; ++i)
            placeOf[i] = diff.finalRow.at(i) >= 0 ? diff.finalRow.at(i) : parked++;
        for (qsizetype k = 0; k < inserted; ++k)
            placeOf[oldCount + k] = diff.insertedAt.at(k);

        Q_EMIT this->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = this->persistentIndexList();
        QList<Row> order(m_rows.size());
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            order[placeOf.at(i)] = std::move(m_rows[i]);
        releaseOnWorker(std::exchange(m_rows, std::move(order)));
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &index : before)
            after.append(this->index(placeOf.at(index.row()), index.column()));
        this->changePersistentIndexList(before, after);
        Q_EMIT this->layoutChanged({}, QAbstractItemModel::VerticalSortHint);

        if (diff.leaving > 0) {
            this->beginRemoveRows({}, int(shown), int(shown + diff.leaving - 1));
            m_rows.resize(shown);
            this->endRemoveRows();
        }
    }

    // The kept rows whose values changed take them, and each run of them is one dataChanged.
    void reportChanged(const QList<int> &changedAt, const QList<Row> &sorted)
    {
        for (qsizetype k = 0; k < changedAt.size();) {
            const int first = changedAt.at(k);
            int last = first;
            m_rows[first] = sorted.at(first);
            while (++k < changedAt.size() && changedAt.at(k) == last + 1) {
                last = changedAt.at(k);
                m_rows[last] = sorted.at(last);
            }
            Q_EMIT this->dataChanged(this->index(first, 0), this->index(last, m_columns - 1));
        }
    }

    Less m_less;
    SameKey m_same;
    int m_columns;
    QList<Row> m_rows;
};
