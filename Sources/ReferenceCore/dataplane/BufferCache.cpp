/*
 * Hands out kBufferSize relay buffers through one process-wide SpareBlocks pool: take reuses a
 * kept buffer or allocates a new one, and Release gives a buffer back to the pool, deleting it
 * only when the pool declines it.
 */
#include "BufferCache.h"

#include "SpareBlocks.h"

#include <new>

namespace palvex::dataplane {
namespace {

SpareBlocks &spares()
{
    static auto *s = new SpareBlocks(BufferCache::kKept); // never destroyed: relays may end during exit
    return *s;
}

} // namespace

void BufferCache::Release::operator()(char *buffer) const
{
    if (!spares().keep(buffer))
        delete[] buffer;
}

BufferCache::Buffer BufferCache::take()
{
    if (void *kept = spares().take())
        return Buffer(static_cast<char *>(kept));
    // nothrow: a failed allocation yields a null Buffer instead of throwing.
    return Buffer(new (std::nothrow) char[kBufferSize]);
}

void BufferCache::trim()
{
    for (void *buffer : spares().release())
        delete[] static_cast<char *>(buffer);
}

std::size_t BufferCache::kept()
{
    return spares().size();
}

} // namespace palvex::dataplane
