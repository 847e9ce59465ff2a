// Blocks of one size from one region of their own, reused most recently freed first.
//
// Long-lived small objects made among many short-lived ones (the reactor's per-socket records,
// kept for reuse and never freed) otherwise end up spread over the general heap, where each pins
// its page after the others are gone. Here they lie densely, so a burst leaves behind only as many
// pages as it held such objects at once.
//
// Usable from a replacement operator new: constant-initialised, never destroyed, allocates
// nothing from the heap, and reserves its address space (without committing it) on first use.
#pragma once

#include <atomic>
#include <cstddef>

namespace palvex::dataplane {

class FixedSizePool {
public:
    // blockSize is rounded up to 16 bytes; capacity is the most address space the pool reserves.
    constexpr FixedSizePool(std::size_t blockSize, std::size_t capacity)
        : m_blockSize((blockSize + 15) / 16 * 16)
        , m_capacity(capacity / m_blockSize * m_blockSize)
    {
    }
    FixedSizePool(const FixedSizePool &) = delete;
    FixedSizePool &operator=(const FixedSizePool &) = delete;

    std::size_t blockSize() const { return m_blockSize; }

    // A block, or null when the region is full or cannot be reserved.
    void *allocate();
    // Whether the block came from this pool; any other pointer belongs to someone else.
    bool owns(const void *p) const
    {
        const auto *base = m_base.load(std::memory_order_acquire);
        return base && static_cast<const char *>(p) >= base && static_cast<const char *>(p) < base + m_capacity;
    }
    // Takes back a block allocate() gave.
    void release(void *p);

    // Blocks handed out and not yet released.
    std::size_t inUse() const;
    // Bytes of the region ever touched: the most the pool can hold in memory.
    std::size_t touchedBytes() const;

private:
    struct FreeBlock {
        FreeBlock *next;
    };
    void lock() const;
    void unlock() const { m_lock.clear(std::memory_order_release); }

    std::size_t m_blockSize;
    std::size_t m_capacity;
    std::atomic<char *> m_base {nullptr};
    std::size_t m_used = 0;        // bytes of the region handed out at least once
    std::size_t m_inUse = 0;
    FreeBlock *m_free = nullptr;
    bool m_failed = false;         // the reservation failed: never tried again
    mutable std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
};

} // namespace palvex::dataplane
