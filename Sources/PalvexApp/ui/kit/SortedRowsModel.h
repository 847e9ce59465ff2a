// A table model over rows kept in one sorted order. A new list in that order is merged into the
// rows: keys in only the old list are removed, keys in only the new one inserted in place, and a
// row whose key stays but whose values changed is a dataChanged (runs of them reported together).
// The model is never reset, so a view keeps its scroll position and selection across updates.
#pragma once

#include <QAbstractTableModel>
#include <QList>

template <typename Row>
class SortedRowsModel : public QAbstractTableModel {
public:
    // The order of the rows; rows neither before the other have one key.
    using Less = bool (*)(const Row &, const Row &);

    SortedRowsModel(Less less, int columns, QObject *parent = nullptr)
        : QAbstractTableModel(parent), m_less(less), m_columns(columns)
    {
    }

    const QList<Row> &rows() const { return m_rows; }
    const Row &row(int index) const { return m_rows.at(index); }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_columns; }

    // `sorted` must be in the model's order.
    void setRows(const QList<Row> &sorted)
    {
        qsizetype next = 0;
        int at = 0;
        int changedFrom = -1;
        const auto reportChanged = [&](int end) {
            if (changedFrom >= 0)
                Q_EMIT this->dataChanged(this->index(changedFrom, 0), this->index(end - 1, m_columns - 1));
            changedFrom = -1;
        };
        while (at < m_rows.size() || next < sorted.size()) {
            const bool oldLeft = at < m_rows.size();
            const bool newLeft = next < sorted.size();
            if (oldLeft && (!newLeft || m_less(m_rows[at], sorted[next]))) {
                reportChanged(at);
                int end = at + 1;
                while (end < m_rows.size() && (!newLeft || m_less(m_rows[end], sorted[next])))
                    ++end;
                this->beginRemoveRows({}, at, end - 1);
                m_rows.remove(at, end - at);
                this->endRemoveRows();
            } else if (newLeft && (!oldLeft || m_less(sorted[next], m_rows[at]))) {
                reportChanged(at);
                qsizetype end = next + 1;
                while (end < sorted.size() && (!oldLeft || m_less(sorted[end], m_rows[at])))
                    ++end;
                const int count = int(end - next);
                this->beginInsertRows({}, at, at + count - 1);
                m_rows.insert(at, count, Row {});
                std::copy(sorted.begin() + next, sorted.begin() + end, m_rows.begin() + at);
                this->endInsertRows();
                at += count;
                next = end;
            } else {
                if (m_rows[at] == sorted[next]) {
                    reportChanged(at);
                } else {
                    m_rows[at] = sorted[next];
                    if (changedFrom < 0)
                        changedFrom = at;
                }
                ++at;
                ++next;
            }
        }
        reportChanged(at);
    }

private:
    Less m_less;
    int m_columns;
    QList<Row> m_rows;
};
