// Freed blocks of one size, kept for the next taker instead of going back to malloc, and let go
// once a whole period passes without a take. Large blocks are made and dropped in bursts on the
// data path; fresh ones fault in every page again (see BufferCache.h, tun/LwipHeap.cpp).
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace palvex::dataplane {

class SpareBlocks {
public:
    explicit SpareBlocks(std::size_t most) : m_most(most) { m_blocks.reserve(most); }

    // A kept block, or nullptr; either way the period counts as used.
    void *take()
    {
        std::lock_guard lock(m_mutex);
        m_taken = true;
        if (m_blocks.empty())
            return nullptr;
        void *block = m_blocks.back();
        m_blocks.pop_back();
        return block;
    }
    // Keeps `block`; false when enough are kept (the caller frees it).
    bool keep(void *block)
    {
        std::lock_guard lock(m_mutex);
        if (m_blocks.size() >= m_most)
            return false;
        m_blocks.push_back(block);
        return true;
    }
    // The kept blocks for the caller to free, unless one was taken since the previous call.
    std::vector<void *> release()
    {
        std::lock_guard lock(m_mutex);
        if (std::exchange(m_taken, false))
            return {};
        std::vector<void *> blocks;
        blocks.swap(m_blocks);
        m_blocks.reserve(m_most);
        return blocks;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks.size();
    }

private:
    const std::size_t m_most;
    mutable std::mutex m_mutex;
    std::vector<void *> m_blocks;
    bool m_taken = false;
};

} // namespace palvex::dataplane
