#include "ReceivedSegments.h"

#include "LwipHeap.h"

// <netinet/tcp.h> names a socket option TCP_MSS; lwIP's options name its segment size so.
#undef TCP_MSS
extern "C" {
#include <lwip/pbuf.h>
}

#include <algorithm>

namespace palvex::tun {
namespace {

std::size_t memoryOf(const pbuf *p)
{
    std::size_t memory = 0;
    for (const pbuf *q = p; q; q = q->next) {
        // A heap buffer starts with its pbuf (LwipHeap knows the block's size); any other kind
        // is charged its bytes and its bookkeeping.
        if (pbuf_get_allocsrc(q) == PBUF_TYPE_ALLOC_SRC_MASK_STD_HEAP)
            memory += lwipBlockSize(q);
        else
            memory += sizeof(pbuf) + q->len;
    }
    return memory;
}

} // namespace

ReceivedSegments::~ReceivedSegments()
{
    for (const Segment &s : m_segments)
        pbuf_free(s.p);
}

std::size_t ReceivedSegments::push(pbuf *p)
{
    const std::size_t memory = memoryOf(p);
    m_segments.push_back({p, memory});
    m_bytes += p->tot_len;
    return memory;
}

void ReceivedSegments::append(ReceivedSegments &later)
{
    if (m_segments.empty())
        m_offset = later.m_offset;
    for (const Segment &s : later.m_segments)
        m_segments.push_back(s);
    m_bytes += later.m_bytes;
    later.m_segments.clear();
    later.m_offset = 0;
    later.m_bytes = 0;
}

ReceivedSegments::Read ReceivedSegments::read(void *to, std::size_t size)
{
    Read done;
    auto *out = static_cast<char *>(to);
    while (done.bytes < size && !m_segments.empty()) {
        const Segment front = m_segments.front();
        const std::size_t left = front.p->tot_len - m_offset;
        const std::size_t n = std::min(left, size - done.bytes);
        // tot_len is 16 bits: so are the offset and the count.
        pbuf_copy_partial(front.p, out + done.bytes, u16_t(n), u16_t(m_offset));
        done.bytes += n;
        if (n < left) {
            m_offset += n;
            break;
        }
        m_segments.pop_front();
        m_offset = 0;
        done.released += front.memory;
        pbuf_free(front.p);
    }
    m_bytes -= done.bytes;
    return done;
}

} // namespace palvex::tun
