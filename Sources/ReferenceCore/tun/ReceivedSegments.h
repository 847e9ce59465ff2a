// What a captured flow's client sent and the data plane has not read yet, kept in the packet
// buffers lwIP handed over: the stack's thread never copies it, the reader copies it once.
#pragma once

#include <cstddef>
#include <deque>

struct pbuf;

namespace palvex::tun {

class ReceivedSegments {
public:
    ReceivedSegments() = default;
    ReceivedSegments(const ReceivedSegments &) = delete;
    ReceivedSegments &operator=(const ReceivedSegments &) = delete;
    ~ReceivedSegments();

    // Takes `p` (a chain, as lwIP hands it to a receive callback). Returns the memory it holds,
    // headers and the unused end of its buffers included: what a flow is charged for it.
    std::size_t push(pbuf *p);
    // Moves every segment of `later` behind these; `later` was not read from, unless these
    // are empty.
    void append(ReceivedSegments &later);
    struct Read {
        std::size_t bytes = 0;
        std::size_t released = 0; // memory of the segments read to their end, now freed
    };
    // Copies up to `size` bytes to `to`, oldest first. Any thread: freeing a packet buffer is
    // safe off the stack's thread (a reference count under lwIP's lock, and LwipHeap).
    Read read(void *to, std::size_t size);

    std::size_t bytes() const { return m_bytes; }
    bool empty() const { return m_segments.empty(); }

private:
    struct Segment {
        pbuf *p;
        std::size_t memory;
    };
    std::deque<Segment> m_segments;
    std::size_t m_offset = 0; // read of the first segment
    std::size_t m_bytes = 0;  // unread
};

} // namespace palvex::tun
