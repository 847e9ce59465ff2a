#include "KeyedWorkPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// How long a thread waits for work before it ends.
constexpr std::chrono::seconds kIdleEnd { 30 };

} // namespace

struct KeyedWorkPool::State {
    struct Queue {
        std::deque<std::function<void()>> tasks;
        int running = 0;
        bool listed = false; // in `turns`
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<Key, Queue> queues;
    std::deque<Key> turns; // keys with work that may start now, in turn
    size_t queued = 0;
    int threads = 0;
    int idle = 0;
    bool stopping = false;
    int maxThreads = 1;
    int perKey = 1;
    size_t maxQueued = 0;

    // Under the lock: lists the key when it has work it may start, or forgets it when it has none.
    void relist(Key key)
    {
        const auto it = queues.find(key);
        if (it == queues.end())
            return;
        Queue &queue = it->second;
        if (!queue.listed && !queue.tasks.empty() && queue.running < perKey) {
            queue.listed = true;
            turns.push_back(key);
        } else if (!queue.listed && queue.tasks.empty() && queue.running == 0) {
            queues.erase(it);
        }
    }
};

KeyedWorkPool::KeyedWorkPool(int maxThreads, int perKey, size_t maxQueued)
    : m_state(std::make_shared<State>())
{
    m_state->maxThreads = std::max(1, maxThreads);
    m_state->perKey = std::max(1, perKey);
    m_state->maxQueued = maxQueued;
}

KeyedWorkPool::~KeyedWorkPool()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
    m_state->queues.clear();
    m_state->turns.clear();
    m_state->queued = 0;
    m_state->wake.notify_all();
}

int KeyedWorkPool::threadCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->threads;
}

int KeyedWorkPool::idleThreads() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->idle;
}

bool KeyedWorkPool::submit(Key key, std::function<void()> task)
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    if (s.stopping || s.queued >= s.maxQueued)
        return false;
    s.queues[key].tasks.push_back(std::move(task));
    ++s.queued;
    s.relist(key);
    if (s.turns.empty())
        return true; // waits for one of its key's running tasks to end
    if (s.idle > 0)
        s.wake.notify_one();
    // An idle thread woken for an earlier key still counts as idle until it runs: with no more
    // idle threads than keys waiting, one of them would wait for a running task to end.
    if (size_t(s.idle) < s.turns.size() && s.threads < s.maxThreads) {
        ++s.threads;
        lock.unlock();
        std::thread(&KeyedWorkPool::work, m_state).detach();
    }
    return true;
}

void KeyedWorkPool::work(const std::shared_ptr<State> &state)
{
    State &s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        while (!s.stopping && s.turns.empty()) {
            ++s.idle;
            const bool woken = s.wake.wait_for(lock, kIdleEnd, [&s] { return s.stopping || !s.turns.empty(); });
            --s.idle;
            if (!woken)
                break;
        }
        if (s.stopping || s.turns.empty()) {
            --s.threads;
            return;
        }
        const Key key = s.turns.front();
        s.turns.pop_front();
        State::Queue &queue = s.queues[key];
        queue.listed = false;
        std::function<void()> task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
        --s.queued;
        ++queue.running;
        s.relist(key); // at the back of the turns, when it has more
        lock.unlock();
        task();
        task = nullptr; // what it captured goes before the lock is taken
        lock.lock();
        if (s.stopping)
            continue;
        --s.queues[key].running;
        s.relist(key);
        // Another key may wait for a thread while this one takes the next turn itself.
        if (!s.turns.empty() && s.idle > 0)
            s.wake.notify_one();
    }
}
