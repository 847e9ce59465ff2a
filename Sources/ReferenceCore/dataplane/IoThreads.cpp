#include "IoThreads.h"

#include <algorithm>

namespace palvex::dataplane {

IoThreads::IoThreads(std::size_t count)
{
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i)
        m_loops.push_back(std::make_unique<Loop>());
    for (auto &loop : m_loops)
        loop->thread = std::thread([context = &loop->context] { context->run(); });
}

IoThreads::~IoThreads()
{
    stop();
}

IoThreads::Lease IoThreads::lease()
{
    const std::size_t n = m_loops.size();
    const std::size_t start = m_turn.fetch_add(1, std::memory_order_relaxed) % n;
    std::size_t best = start;
    std::size_t fewest = m_loops[start]->connections->load(std::memory_order_relaxed);
    for (std::size_t step = 1; step < n && fewest > 0; ++step) {
        const std::size_t i = (start + step) % n;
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
