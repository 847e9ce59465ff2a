#include "LwipHeap.h"

#include "dataplane/SpareBlocks.h"

#include <cstdlib>
#include <cstring>
#include <cstddef>

// lwIP (this build) takes its memory from mem_malloc/mem_free, which call malloc and free. A
// download sends segments of up to 64 KiB, each a block of its own until the client acknowledges
// it: some twenty at once, all freed together. malloc merges them into the top of the stack
// thread's heap and gives that back to the system, so the next twenty fault in every page again
// (a page fault is dear on a virtual machine: it was a quarter of the stack thread's time).
// Large blocks are kept here for reuse instead. The library calls these through the dynamic
// linker, and a definition in the program comes first.

namespace {

// Every block starts with a header saying whether it is a large one; the header's size keeps
// the caller's data aligned as malloc's own.
constexpr std::size_t kHeader = alignof(std::max_align_t);
// The largest packet buffer lwIP makes: 65,535 bytes of data and its headers.
constexpr std::size_t kLargeBlock = 66 * 1024;
// Large blocks start here: smaller packets are few and cheap.
constexpr std::size_t kLargeFrom = 8 * 1024;
// A download keeps about a megabyte in flight; this many spare blocks cover that twice over.
constexpr std::size_t kKeptBlocks = 32;

enum Kind : unsigned char { Small = 0x5a, Large = 0xa5 };

palvex::dataplane::SpareBlocks &spares()
{
    static auto *s = new palvex::dataplane::SpareBlocks(kKeptBlocks); // never destroyed: lwIP may free during exit
    return *s;
}

// The header: the kind, and the block's size.
constexpr std::size_t kSizeAt = sizeof(std::size_t);
static_assert(kSizeAt + sizeof(std::size_t) <= kHeader);

void *fromBlock(void *block, Kind kind, std::size_t size)
{
    static_cast<unsigned char *>(block)[0] = kind;
    std::memcpy(static_cast<unsigned char *>(block) + kSizeAt, &size, sizeof size);
    return static_cast<unsigned char *>(block) + kHeader;
}

} // namespace

extern "C" void *mem_malloc(std::size_t size)
{
    if (size < kLargeFrom || size > kLargeBlock - kHeader) {
        void *block = std::malloc(kHeader + size);
        return block ? fromBlock(block, Small, kHeader + size) : nullptr;
    }
    void *block = spares().take();
    if (!block)
        block = std::malloc(kLargeBlock);
    return block ? fromBlock(block, Large, kLargeBlock) : nullptr;
}

extern "C" void *mem_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > (std::size_t(-1) - kHeader) / size)
        return nullptr;
    void *p = mem_malloc(count * size);
    if (p)
        std::memset(p, 0, count * size);
    return p;
}

extern "C" void mem_free(void *mem)
{
    if (!mem)
        return;
    void *block = static_cast<unsigned char *>(mem) - kHeader;
    if (static_cast<unsigned char *>(block)[0] == Large && spares().keep(block))
        return;
    std::free(block);
}

// The library's own never moves a block (it only ever shrinks one in place).
extern "C" void *mem_trim(void *mem, std::size_t)
{
    return mem;
}

std::size_t palvex::tun::lwipBlockSize(const void *mem)
{
    std::size_t size;
    std::memcpy(&size, static_cast<const unsigned char *>(mem) - kHeader + kSizeAt, sizeof size);
    return size;
}

void palvex::tun::trimLwipHeap()
{
    for (void *block : spares().release())
        std::free(block);
}

std::size_t palvex::tun::spareLwipBlocks()
{
    return spares().size();
}
