// Core runs its long work as detached coroutines on the main thread. Each task shares a
// cancellation token with the handle Core keeps: cancelling asks the task to stop, and the task
// checks the token after every await before it touches Core again.
#pragma once

#include "Platform/CancelToken.h"

#include <QtGlobal>

#include <atomic>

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
