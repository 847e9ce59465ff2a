// A table model whose rows leave in batches. A table view pays for each removal with a pass over
// all its rows (its row header's), so rows leaving in scattered runs are first moved after the rest
// in one layout change and then taken out by one removal: a hundred rows gone from ten thousand
// cost one pass, not a hundred. Only rows move, so the column header keeps its sections.
#pragma once

#include <QAbstractTableModel>
#include <QList>

#include <utility>

class BatchedRemovalsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

protected:
    // Takes the rows for which `leaves(i)` holds out of `rows`, which holds one entry per model row.
    // `moved(from, to)` is told that the kept entries at [from, to) have new places, before anyone
    // can ask for them, so a reverse index can follow.
    template <typename T, typename Leaves, typename Moved> void removeLeaving(QList<T> &rows, Leaves leaves, Moved moved)
    {
        const qsizetype count = rows.size();
        qsizetype first = -1;
        qsizetype last = -1;
        qsizetype gone = 0;
        bool oneRun = true;
        for (qsizetype i = 0; i < count; ++i) {
            if (!leaves(i))
                continue;
            if (first < 0)
                first = i;
            else if (i != last + 1)
                oneRun = false;
            last = i;
            ++gone;
        }
        if (gone == 0)
            return;
        if (!oneRun) {
            Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            const QModelIndexList before = persistentIndexList();
            QList<int> placeAfter(count);
            qsizetype kept = 0;
            qsizetype leaving = count - gone; // the rows that stay come first
            for (qsizetype i = 0; i < count; ++i)
                placeAfter[i] = int(leaves(i) ? leaving++ : kept++);
            QList<T> order(count);
            for (qsizetype i = 0; i < count; ++i)
                order[placeAfter.at(i)] = std::move(rows[i]);
            rows = std::move(order);
            moved(first, count - gone);
            QModelIndexList after;
            after.reserve(before.size());
            for (const QModelIndex &index : before)
                after.append(this->index(placeAfter.at(index.row()), index.column()));
            changePersistentIndexList(before, after);
            first = count - gone;
            last = count - 1;
            Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
        beginRemoveRows({}, int(first), int(last));
        rows.remove(first, last - first + 1);
        moved(first, rows.size());
        endRemoveRows();
    }
    template <typename T, typename Leaves> void removeLeaving(QList<T> &rows, Leaves leaves)
    {
        removeLeaving(rows, leaves, [](qsizetype, qsizetype) {});
    }
};
