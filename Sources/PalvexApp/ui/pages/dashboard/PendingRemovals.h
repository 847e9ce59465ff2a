// A listener's side of a source model's removals: it keeps a list per source row, and a tick
// takes out dozens of scattered runs. Compacting the list at each run would move its tail each
// time; instead the runs are noted in the source's numbering from before they began and the list
// is compacted once, when the source says its removals are over (or before the list is next read).
#pragma once

#include <QList>

#include <utility>

class PendingRemovals {
public:
    bool isEmpty() const { return m_runs.isEmpty(); }

    // A run about to leave, numbered as the source numbers it now. Runs taken out front to back
    // are noted; any other must find the list settled first (`follows` false).
    bool follows(int first) const { return m_runs.isEmpty() || first + m_count > m_runs.last().second; }
    // The run's first row in the numbering of the list as it still is; valid when it `follows`.
    int original(int first) const { return first + m_count; }
    void add(int originalFirst, int originalLast)
    {
        m_runs.append({ originalFirst, originalLast });
        m_count += originalLast - originalFirst + 1;
    }

    // Takes the noted runs out of `list`, moving each kept entry once; `kept(index)` is told the
    // new index of each kept entry that moved, so a reverse index can follow.
    template <typename T, typename Kept> void compact(QList<T> &list, Kept kept)
    {
        if (m_runs.isEmpty())
            return;
        qsizetype write = m_runs.first().first;
        qsizetype read = write;
        for (qsizetype run = 0; run < m_runs.size(); ++run) {
            const qsizetype until = m_runs.at(run).first;
            for (; read < until; ++read, ++write) {
                list[write] = std::move(list[read]);
                kept(write);
            }
            read = m_runs.at(run).second + 1;
        }
        for (; read < list.size(); ++read, ++write) {
            list[write] = std::move(list[read]);
            kept(write);
        }
        list.resize(write);
        m_runs.clear();
        m_count = 0;
    }
    void clear()
    {
        m_runs.clear();
        m_count = 0;
    }

private:
    QList<std::pair<int, int>> m_runs; // ascending, in the numbering before the first
    int m_count = 0;
};
