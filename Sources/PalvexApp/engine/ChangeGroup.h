// Grouped change signals. Each concern announces its published values through a few groups (the
// run state, takeover, traffic, …) instead of one signal per value. A group is marked when one of
// its values changed; it emits at once, or, inside a ChangeBatch, once when the outermost batch
// ends, after every value of the batch was set.
#pragma once

#include <QList>

#include <functional>
#include <utility>

class ChangeBatcher;

class ChangeGroup {
public:
    ChangeGroup(ChangeBatcher &batcher, std::function<void()> emitter)
        : m_batcher(&batcher), m_emit(std::move(emitter)) { }
    ChangeGroup(const ChangeGroup &) = delete;
    ChangeGroup &operator=(const ChangeGroup &) = delete;

    ChangeBatcher *batcher() const { return m_batcher; }

    // Something of the group changed.
    void mark();

    // Assigns, and marks the group when the value changed; tells whether it did.
    template <class T, class U> bool assign(T &field, U &&value)
    {
        if (field == value)
            return false;
        field = std::forward<U>(value);
        mark();
        return true;
    }

private:
    friend class ChangeBatcher;
    ChangeBatcher *m_batcher;
    std::function<void()> m_emit;
    bool m_pending = false;
};

// The batches of one Core: every group of its concerns shares it.
class ChangeBatcher {
public:
    bool batching() const { return m_depth > 0; }

private:
    friend class ChangeBatch;
    friend class ChangeGroup;
    void begin() { ++m_depth; }
    void end();
    int m_depth = 0;
    QList<ChangeGroup *> m_pending; // in the order of their first change
};

// Holds back every group's signal until the outermost batch ends; then each changed group emits once.
class ChangeBatch {
public:
    explicit ChangeBatch(ChangeBatcher &batcher) : m_batcher(batcher) { m_batcher.begin(); }
    ~ChangeBatch() { m_batcher.end(); }
    ChangeBatch(const ChangeBatch &) = delete;
    ChangeBatch &operator=(const ChangeBatch &) = delete;

private:
    ChangeBatcher &m_batcher;
};
