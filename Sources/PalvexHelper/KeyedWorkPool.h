// A bounded pool of threads for work that may wait on what a user controls (a peer's /proc, its
// executable on the user's own FUSE mount, the name service). Work is queued per key (a person)
// and taken from the keys in turn, at most `perKey` at once for one key, so that one person's
// stuck or crowded work never stands in front of another's. Threads are made as work needs them,
// up to `maxThreads`, and end after a while idle; one stuck in the kernel is left to itself.
// The queue holds at most `maxQueued` tasks. Any thread.
#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class KeyedWorkPool {
public:
    using Key = quint64;

    KeyedWorkPool(int maxThreads, int perKey, size_t maxQueued);
    // Work not started is dropped; work running finishes on its own thread.
    ~KeyedWorkPool();
    KeyedWorkPool(const KeyedWorkPool &) = delete;
    KeyedWorkPool &operator=(const KeyedWorkPool &) = delete;

    // False (and `task` dropped) when the queue is full.
    bool submit(Key key, std::function<void()> task);

    int threadCount() const;
    int idleThreads() const;

private:
    struct State;
    static void work(const std::shared_ptr<State> &state);
    std::shared_ptr<State> m_state;
};
