#include "BufferCache.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace palvex::dataplane {
namespace {

struct Kept {
    std::mutex mutex;
    std::vector<char *> buffers;
    bool taken = false; // since the last trim
};

Kept &store()
{
    static Kept *k = new Kept; // never destroyed: relays may end during exit
    return *k;
}

} // namespace

void BufferCache::Release::operator()(char *buffer) const
{
    auto &k = store();
    {
        std::lock_guard lock(k.mutex);
        if (k.buffers.size() < kKept) {
            if (k.buffers.capacity() < kKept)
                k.buffers.reserve(kKept);
            k.buffers.push_back(buffer);
            return;
        }
    }
    delete[] buffer;
}

BufferCache::Buffer BufferCache::take()
{
    auto &k = store();
    {
        std::lock_guard lock(k.mutex);
        k.taken = true;
        if (!k.buffers.empty()) {
            char *buffer = k.buffers.back();
            k.buffers.pop_back();
            return Buffer(buffer);
        }
    }
    return Buffer(new (std::nothrow) char[kBufferSize]);
}

void BufferCache::trim()
{
    std::vector<char *> buffers;
    {
        auto &k = store();
        std::lock_guard lock(k.mutex);
        if (std::exchange(k.taken, false))
            return;
        buffers.swap(k.buffers);
    }
    for (char *buffer : buffers)
        delete[] buffer;
}

std::size_t BufferCache::kept()
{
    auto &k = store();
    std::lock_guard lock(k.mutex);
    return k.buffers.size();
}

} // namespace palvex::dataplane
