/*
 * Implements the pool as a spin-locked free list over a bump region. allocate() pops the most
 * recently released block if there is one; otherwise it carves the next block off a region that
 * mmap reserves on first need. release() pushes a block back onto that list. All counts and the
 * list sit behind one atomic_flag. Only m_base is also stored atomically, which lets owns() read
 * it without the lock.
 */
#include "FixedSizePool.h"

#include <sys/mman.h>

#include <thread>

namespace palvex::dataplane {

void FixedSizePool::lock() const
{
    // Yields between tries; the acquire pairs with unlock's release, so the last holder's list and
    // count writes are seen.
    while (m_lock.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
}

void *FixedSizePool::allocate()
{
    lock();
    void *block = nullptr;
    if (m_free) {
        block = m_free;
        // The link lives in the freed block's own first bytes, so the free list costs no extra
        // memory.
        m_free = m_free->next;
    } else if (!m_failed) {
        char *base = m_base.load(std::memory_order_relaxed);
        if (!base && m_capacity > 0) {
            // Address space only: pages are committed as blocks are first written.
            void *region = ::mmap(nullptr, m_capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                  -1, 0);
            if (region == MAP_FAILED) {
                // Never retried: later calls can only reuse released blocks.
                m_failed = true;
            } else {
                base = static_cast<char *>(region);
                m_base.store(base, std::memory_order_release);
            }
        }
        // Capacity is a whole number of blocks, e.g. block 32, capacity 96: the third call gets
        // offset 64, the fourth gets null.
        if (base && m_used + m_blockSize <= m_capacity) {
            block = base + m_used;
            m_used += m_blockSize;
        }
    }
    if (block)
        ++m_inUse;
    unlock();
    return block;
}

void FixedSizePool::release(void *p)
{
    lock();
    auto *block = static_cast<FreeBlock *>(p);
    block->next = m_free;
    m_free = block;
    --m_inUse;
    unlock();
}

std::size_t FixedSizePool::inUse() const
{
    lock();
    const std::size_t n = m_inUse;
    unlock();
    return n;
}

std::size_t FixedSizePool::touchedBytes() const
{
    lock();
    const std::size_t n = m_used;
    unlock();
    return n;
}

} // namespace palvex::dataplane
