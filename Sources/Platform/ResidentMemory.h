// Giving the heap's free pages back to the system.
//
// glibc returns freed memory only from the top of its heap; pages freed below a block still in
// use stay resident and count as this process's private memory until malloc_trim gives them back.
#pragma once

#include <cstddef>

namespace ResidentMemory {

// Returns the heap's free pages to the system (every arena, under its own lock).
void trimHeap();
// This process's private memory in bytes: its anonymous pages and its private dirty pages, from
// /proc/self/smaps_rollup; 0 when that cannot be read.
std::size_t privateBytes();

} // namespace ResidentMemory
