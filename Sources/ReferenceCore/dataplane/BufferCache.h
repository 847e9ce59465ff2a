// Large relay buffers kept for reuse. A buffer of a megabyte is a mapping of its own (see
// CoreHeap.cpp): made for every burst of a fast download and dropped after it, each of its pages
// faults in again, and on a virtual machine that cost more than the copy into it.
#pragma once

#include <cstddef>
#include <memory>

namespace palvex::dataplane {

class BufferCache {
public:
    static constexpr std::size_t kBufferSize = 1024 * 1024;
    static constexpr std::size_t kKept = 8;

    struct Release {
        void operator()(char *buffer) const;
    };
    using Buffer = std::unique_ptr<char[], Release>;

    // A buffer of kBufferSize bytes, kept or new; nullptr when memory is short.
    static Buffer take();
    // Frees the kept buffers unless one was taken since the previous call: called every second
    // or so, it gives them back once bursts have stopped.
    static void trim();
    static std::size_t kept();
};

} // namespace palvex::dataplane
