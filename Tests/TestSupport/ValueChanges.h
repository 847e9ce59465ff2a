// Records the changes of one published value that a group signal announces. A group signal also
// announces the group's other values, so a plain spy on it counts more than this value's changes.
#pragma once

#include <QList>
#include <QObject>

#include <functional>

namespace TestSupport {

template <class T> class ValueChanges {
public:
    template <class Sender, class Signal>
    ValueChanges(const Sender *sender, Signal signal, std::function<T()> read)
        : m_read(std::move(read))
        , m_last(m_read())
    {
        QObject::connect(sender, signal, &m_context, [this] {
            T now = m_read();
            if (now == m_last)
                return;
            m_values.append(now);
            m_last = std::move(now);
        });
    }

    // The values it took, one entry per change, in order.
    const QList<T> &values() const { return m_values; }
    qsizetype size() const { return m_values.size(); }

private:
    QObject m_context;
    std::function<T()> m_read;
    T m_last;
    QList<T> m_values;
};

} // namespace TestSupport
