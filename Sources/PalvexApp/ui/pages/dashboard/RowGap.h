// Rows of a list model taken out or put in run by run in one pass, each row moved at most once:
// removing 50 scattered rows of 10,000 one by one would move the rows after each of them again.
// While a pass runs, a gap of unused slots lies where the pass has got to (removals go front to
// back, insertions back to front), and `at` reads the list as it stands between the model's
// signals, so views answering them see the rows they are told of. The list stays its owner's.
#pragma once

#include <QList>

#include <algorithm>
#include <limits>
#include <utility>

class RowGap {
public:
    template <typename T> qsizetype size(const QList<T> &items) const { return items.size() - m_gapSize; }
    template <typename T> const T &at(const QList<T> &items, qsizetype index) const
    {
        return items.at(index < m_gapAt ? index : index + m_gapSize);
    }

    // Takes out the rows for which `drop(index)` holds (indices as they were before the pass), in
    // runs of neighbours from the front: `begin(first, last)` names a run in the numbering of that
    // moment and comes before it leaves, `end()` after.
    template <typename T, typename Drop, typename Begin, typename End>
    void removeRuns(QList<T> &items, Drop drop, Begin begin, End end)
    {
        const qsizetype count = items.size();
        qsizetype read = 0;
        while (read < count && !drop(read))
            ++read;
        if (read == count)
            return;
        qsizetype write = read;
        m_gapAt = write;
        m_gapSize = 0;
        while (read < count) {
            if (!drop(read)) {
                items[write] = std::move(items[read]);
                m_gapAt = ++write;
                ++read;
                continue;
            }
            qsizetype last = read;
            while (last + 1 < count && drop(last + 1))
                ++last;
            begin(write, write + last - read);
            m_gapSize += last - read + 1;
            read = last + 1;
            end();
        }
        items.remove(write, count - write);
        m_gapAt = std::numeric_limits<qsizetype>::max();
        m_gapSize = 0;
    }

    // Puts in `coming`: pairs of the row each goes before (in the numbering before the pass) and
    // its value, in that order; values for one place go in together, in their order. Runs go in
    // from the back, `begin(first, last)` before each and `end()` after.
    template <typename T, typename Begin, typename End>
    void insertRuns(QList<T> &items, QList<std::pair<qsizetype, T>> coming, Begin begin, End end)
    {
        if (coming.isEmpty())
            return;
        const qsizetype count = items.size();
        items.resize(count + coming.size());
        m_gapAt = count;
        m_gapSize = coming.size();
        for (qsizetype last = coming.size(); last > 0;) {
            const qsizetype place = coming.at(last - 1).first;
            qsizetype first = last - 1;
            while (first > 0 && coming.at(first - 1).first == place)
                --first;
            // The rows from `place` to the gap move behind it: the list reads the same.
            std::move_backward(items.begin() + place, items.begin() + m_gapAt, items.begin() + m_gapAt + m_gapSize);
            m_gapAt = place;
            const qsizetype length = last - first;
            begin(place, place + length - 1);
            for (qsizetype i = 0; i < length; ++i)
                items[place + m_gapSize - length + i] = std::move(coming[first + i].second);
            m_gapSize -= length;
            end();
            last = first;
        }
        m_gapAt = std::numeric_limits<qsizetype>::max();
    }

private:
    qsizetype m_gapAt = std::numeric_limits<qsizetype>::max();
    qsizetype m_gapSize = 0;
};
