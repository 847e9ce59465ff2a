// Event loops for proxy connections, one thread each. A connection stays on the loop it was
// placed on: the thread that sees its socket become ready runs its handler, with no hand-over
// to another thread and no strand in between (a transfer then costs a fraction of the wake-ups
// a shared pool needs).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace palvex::dataplane {

class IoThreads {
public:
    // A connection's place on one loop, counted there until the lease ends. It may outlive the
    // loops themselves (a handler destroyed after them still holds one).
    class Lease {
    public:
        Lease() = default;
        Lease(Lease &&other) noexcept = default;
        Lease &operator=(Lease &&other) noexcept
        {
            if (this != &other) {
                release();
                m_executor = std::move(other.m_executor);
                m_count = std::move(other.m_count);
            }
            return *this;
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease() { release(); }
        explicit operator bool() const { return m_count != nullptr; }
        const boost::asio::any_io_executor &executor() const { return m_executor; }

    private:
        friend class IoThreads;
        Lease(boost::asio::any_io_executor executor, std::shared_ptr<std::atomic<std::size_t>> count)
            : m_executor(std::move(executor)), m_count(std::move(count))
        {
            m_count->fetch_add(1, std::memory_order_relaxed);
        }
        void release()
        {
            if (m_count)
                m_count->fetch_sub(1, std::memory_order_relaxed);
            m_count.reset();
        }
        boost::asio::any_io_executor m_executor;
        std::shared_ptr<std::atomic<std::size_t>> m_count;
    };

    explicit IoThreads(std::size_t count);
    IoThreads(const IoThreads &) = delete;
    IoThreads &operator=(const IoThreads &) = delete;
    // Stops the loops; connections still on them are destroyed with them.
    ~IoThreads();

    std::size_t size() const { return m_loops.size(); }
    // A place on the loop holding the fewest connections, the first such loop among equals:
    // connections open at once land on different threads, and one after another on a thread
    // that just ran (its CPU still warm, not one woken after a long sleep).
    Lease lease();
    // Connections on each loop, in loop order.
    std::vector<std::size_t> counts() const;
    // Stops every loop and waits for its thread. Handlers not yet run stay until destruction.
    void stop();

private:
    struct Loop {
        std::shared_ptr<std::atomic<std::size_t>> connections = std::make_shared<std::atomic<std::size_t>>(0);
        boost::asio::io_context context{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(context);
        std::thread thread;
    };
    std::vector<std::unique_ptr<Loop>> m_loops;
};

} // namespace palvex::dataplane
