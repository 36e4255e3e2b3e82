// Blocks for the host's cache-line-aligned objects (an animation node keeps its per-sample
// state in one line), cut from large slabs in the order they are asked for. Objects made one
// after another, as a device makes its output nodes or a take its curves, so lie side by
// side, and a pass over thousands of them each sample walks a few pages of memory, not a
// page per object scattered among everything else the heap handed out meanwhile.
//
//   void* block = LinePool::Allocate(size);   // 64-byte aligned, size bytes usable
//   LinePool::Free(block, size);              // the same size
//
// Threads: any thread; one lock, taken only when objects are made or deleted, never by
// their per-sample calls. A freed block is handed out again (the last freed first); slabs
// stay with the host until the process ends. Under AddressSanitizer a freed block is
// poisoned until it is handed out again, so a use after delete is still caught.
#pragma once

#include <cstddef>

namespace ORSDK2019::line_pool {

inline constexpr std::size_t kLine = 64;

// A block of at least size bytes on a kLine boundary; throws std::bad_alloc when the
// system has no memory left.
void* Allocate(std::size_t size);
// Gives back a block Allocate made for the same size.
void Free(void* block, std::size_t size);

}  // namespace ORSDK2019::line_pool
