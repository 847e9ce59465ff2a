// A table model over rows kept in one sorted order. A new list in that order is merged into the
// rows: keys in only the old list are removed, keys in only the new one inserted in place, and a
// row whose key stays but whose values changed is a dataChanged (runs of them reported together).
// The model is never reset, so a view keeps its scroll position and selection across updates.
//
// Keys that left, in however many runs, leave together (see BatchedRemovalsModel).
#pragma once

#include "BatchedRemovalsModel.h"

#include "Platform/ReleaseOnWorker.h"

#include <QList>

#include <utility>

template <typename Row>
class SortedRowsModel : public BatchedRemovalsModel {
public:
    // The order of the rows; rows neither before the other have one key.
    using Less = bool (*)(const Row &, const Row &);
    // Optional: whether two rows have one key, answered faster than two orderings (most rows of
    // a new list keep their keys).
    using SameKey = bool (*)(const Row &, const Row &);

    SortedRowsModel(Less less, int columns, QObject *parent = nullptr, SameKey same = nullptr)
        : BatchedRemovalsModel(parent), m_less(less), m_same(same), m_columns(columns)
    {
    }

    const QList<Row> &rows() const { return m_rows; }
    const Row &row(int index) const
    {
        // While a merge runs the rows are the merged ones followed by the old ones not yet reached.
        if (!m_merging || index < m_rows.size())
            return m_rows.at(index);
        return m_tail.at(m_tailAt + index - m_rows.size());
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        if (parent.isValid())
            return 0;
        return int(m_rows.size() + (m_merging ? m_tail.size() - m_tailAt : 0));
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_columns; }

    // `sorted` must be in the model's order. One pass: the merged rows are appended to a new
    // list while the old ones are consumed from the front, so no row is moved twice.
    void setRows(const QList<Row> &sorted)
    {
        removeMissing(sorted);
        m_tail = std::exchange(m_rows, QList<Row> {});
        m_rows.reserve(sorted.size());
        m_tailAt = 0;
        m_merging = true;
        qsizetype next = 0;
        int changedFrom = -1;
        const auto at = [this] { return int(m_rows.size()); };
        const auto reportChanged = [&] {
            if (changedFrom >= 0)
                Q_EMIT this->dataChanged(this->index(changedFrom, 0), this->index(at() - 1, m_columns - 1));
            changedFrom = -1;
        };
        while (m_tailAt < m_tail.size() || next < sorted.size()) {
            const bool oldLeft = m_tailAt < m_tail.size();
            const bool newLeft = next < sorted.size();
            const int order = !newLeft ? -1 : !oldLeft ? 1 : compare(m_tail.at(m_tailAt), sorted.at(next));
            if (order < 0) {
                reportChanged();
                qsizetype end = m_tailAt + 1;
                while (end < m_tail.size() && (!newLeft || m_less(m_tail[end], sorted[next])))
                    ++end;
                this->beginRemoveRows({}, at(), at() + int(end - m_tailAt) - 1);
                m_tailAt = end;
                this->endRemoveRows();
            } else if (order > 0) {
                reportChanged();
                qsizetype end = next + 1;
                while (end < sorted.size() && (!oldLeft || m_less(sorted[end], m_tail[m_tailAt])))
                    ++end;
                this->beginInsertRows({}, at(), at() + int(end - next) - 1);
                m_rows.append(sorted.mid(next, end - next));
                this->endInsertRows();
                next = end;
            } else {
                // The row keeps its place; its values may change.
                if (m_tail[m_tailAt] == sorted[next]) {
                    reportChanged();
                    m_rows.append(std::move(m_tail[m_tailAt]));
                } else {
                    if (changedFrom < 0)
                        changedFrom = at();
                    m_rows.append(sorted[next]);
                }
                ++m_tailAt;
                ++next;
            }
        }
        reportChanged();
        m_merging = false;
        releaseOnWorker(std::exchange(m_tail, QList<Row> {}));
    }

private:
    // Negative when `a` comes first, positive when `b` does, 0 for one key.
    int compare(const Row &a, const Row &b) const
    {
        if (m_same && m_same(a, b))
            return 0;
        return m_less(a, b) ? -1 : m_less(b, a) ? 1 : 0;
    }

    // The rows whose keys `sorted` lacks leave, in one batch.
    void removeMissing(const QList<Row> &sorted)
    {
        const qsizetype count = m_rows.size();
        QList<bool> leaving(count, false);
        for (qsizetype i = 0, j = 0; i < count;) {
            const int order = j >= sorted.size() ? -1 : compare(m_rows.at(i), sorted.at(j));
            if (order < 0) {
                leaving[i++] = true;
            } else if (order > 0) {
                ++j;
            } else {
                ++i;
                ++j;
            }
        }
        removeLeaving(m_rows, [&leaving](qsizetype i) { return leaving.at(i); });
    }

    Less m_less;
    SameKey m_same;
    int m_columns;
    QList<Row> m_rows;
    // The old rows during a merge, consumed from m_tailAt on.
    QList<Row> m_tail;
    qsizetype m_tailAt = 0;
    bool m_merging = false;
};
