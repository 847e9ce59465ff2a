// Core runs its long work as detached coroutines on the main thread. QCoro has no cancellation,
// so each task shares a token with the handle Core keeps: cancelling asks the task to stop, and
// the task checks the token after every await before it touches Core again.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

// Until the shared cancellation token of the platform layer is in, the same interface here.
class CancelToken {
public:
    // A token that is never cancelled.
    CancelToken() = default;
    // A new token that cancel() trips; copies share it.
    static CancelToken create()
    {
        CancelToken token;
        token.m_cancelled = std::make_shared<std::atomic_bool>(false);
        return token;
    }

    void cancel() const
    {
        if (m_cancelled)
            m_cancelled->store(true);
    }
    bool isCancelled() const { return m_cancelled && m_cancelled->load(); }

private:
    std::shared_ptr<std::atomic_bool> m_cancelled;
};

// What Core keeps of a task it started: the way to cancel it and an identity to tell a newer task
// in the same slot from the one that is finishing.
struct TaskHandle {
    CancelToken token = CancelToken::create();
    quint64 id = nextId();

    void cancel() const { token.cancel(); }
    bool operator==(const TaskHandle &other) const { return id == other.id; }

private:
    static quint64 nextId()
    {
        static std::atomic<quint64> counter { 0 };
        return ++counter;
    }
};
