// lwIP's heap (mem_malloc and friends), defined by the program: large packet buffers are kept
// for reuse instead of going back to malloc (see LwipHeap.cpp).
#pragma once

#include <cstddef>

namespace palvex::tun {

// Frees the kept blocks unless a large block was taken since the previous call: called now and
// then, it gives the memory back once downloads have stopped.
void trimLwipHeap();
// The memory behind `mem` (from mem_malloc), its header included.
std::size_t lwipBlockSize(const void *mem);
// How many blocks are kept (tests).
std::size_t spareLwipBlocks();

} // namespace palvex::tun
