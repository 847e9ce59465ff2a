// Core runs its long work as detached coroutines on the main thread. QCoro has no cancellation,
// so each task shares a token with the handle Core keeps: cancelling asks the task to stop, and
// the task checks the token after every await before it touches Core again.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

class CancelToken {
public:
    CancelToken() : m_cancelled(std::make_shared<std::atomic_bool>(false)) { }

    void cancel() const { m_cancelled->store(true); }
    bool isCancelled() const { return m_cancelled->load(); }

    // The same task's token.
    bool operator==(const CancelToken &other) const { return m_cancelled == other.m_cancelled; }

private:
    std::shared_ptr<std::atomic_bool> m_cancelled;
};

// What Core keeps of a task it started: the way to cancel it and an identity to tell a newer task
// in the same slot from the one that is finishing.
struct TaskHandle {
    CancelToken token;
    quint64 id = nextId();

    void cancel() const { token.cancel(); }
    bool operator==(const TaskHandle &) const = default;

private:
    static quint64 nextId()
    {
        static std::atomic<quint64> counter { 0 };
        return ++counter;
    }
};
