// The core's heap: what keeps its memory from staying behind after a burst of connections.
//
// - The reactor keeps one record for every socket it has watched at once and reuses them; it
//   frees none while it runs. Made from the general heap, between each connection's short-lived
//   objects, those records pinned nearly every heap page after ten thousand tunnels had closed
//   (60-90 MB resident for 6 MB in use). The core's operator new serves every allocation of
//   exactly a record's size from a pool of its own; everything else goes to malloc as before.
// - Connection lists of a few megabytes would raise malloc's dynamic mmap threshold and then be
//   made inside the heap, among small objects that outlive them; a fixed threshold keeps every
//   large buffer in its own mapping, returned whole when freed.
//
// Only the executable carries this: the libraries and their tests keep the standard allocator.
#include "CoreHeap.h"

#include "dataplane/FixedSizePool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/detail/reactor.hpp>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

#if defined(BOOST_ASIO_HAS_EPOLL)
constexpr std::size_t kRecordSize = sizeof(boost::asio::detail::epoll_reactor::descriptor_state);
#else
constexpr std::size_t kRecordSize = 0; // another reactor: nothing is pooled
#endif

// 256 MiB of address space, committed only as records are first made: a million records at most.
constinit palvex::dataplane::FixedSizePool records(kRecordSize, kRecordSize ? 256u << 20 : 0);

void *allocate(std::size_t size)
{
    if (size == kRecordSize)
        if (void *p = records.allocate())
            return p;
    return std::malloc(size ? size : 1);
}

void release(void *p)
{
    if (records.owns(p))
        records.release(p);
    else
        std::free(p);
}

void *allocateOrThrow(std::size_t size)
{
    for (;;) {
        if (void *p = allocate(size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void *allocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto align = std::max<std::size_t>(std::size_t(alignment), sizeof(void *));
    const std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded ? rounded : align);
}

} // namespace

void palvex::configureHeap()
{
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void *operator new(std::size_t size) { return allocateOrThrow(size); }
void *operator new[](std::size_t size) { return allocateOrThrow(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }

// Over-aligned objects never come from the pool.
void *operator new(std::size_t size, std::align_val_t alignment)
{
    if (void *p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(size, alignment);
}
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
