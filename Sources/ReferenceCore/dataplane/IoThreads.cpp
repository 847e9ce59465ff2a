#include "IoThreads.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>

namespace palvex::dataplane {

IoThreads::IoThreads(std::size_t count)
{
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        m_loops.push_back(std::make_unique<Loop>());
        // The loop's reactor (its epoll, timer and wake-up descriptors) now rather than with the
        // first connection it gets: what the core holds stays the same after a burst as before.
        boost::asio::steady_timer reactor(m_loops.back()->context);
    }
    for (auto &loop : m_loops)
        loop->thread = std::thread([context = &loop->context] { context->run(); });
}

IoThreads::~IoThreads()
{
    stop();
}

IoThreads::Lease IoThreads::lease()
{
    std::size_t best = 0;
    std::size_t fewest = m_loops[0]->connections->load(std::memory_order_relaxed);
    for (std::size_t i = 1; i < m_loops.size() && fewest > 0; ++i) {
        if (const auto open = m_loops[i]->connections->load(std::memory_order_relaxed); open < fewest) {
            fewest = open;
            best = i;
        }
    }
    return Lease(m_loops[best]->context.get_executor(), m_loops[best]->connections);
}

std::vector<std::size_t> IoThreads::counts() const
{
    std::vector<std::size_t> out;
    for (const auto &loop : m_loops)
        out.push_back(loop->connections->load(std::memory_order_relaxed));
    return out;
}

void IoThreads::stop()
{
    for (auto &loop : m_loops) {
        loop->work.reset();
        loop->context.stop();
    }
    for (auto &loop : m_loops)
        if (loop->thread.joinable())
            loop->thread.join();
}

} // namespace palvex::dataplane
