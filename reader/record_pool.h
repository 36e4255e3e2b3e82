// Storage for the catalogue's records. A rebuild makes a thousand or more records at once,
// between the maps' nodes and key strings it allocates too, and every sample then writes
// all of them: cut side by side from slabs in the order they are made, a sample's pass over
// them walks a few dozen pages instead of records strewn over the heap.
//
//   struct MarkerInfo {
//       static void* operator new(std::size_t size) { return record_pool::Allocate(size); }
//       static void operator delete(void* record, std::size_t size) { record_pool::Free(record, size); }
//   };
//
// Threads: any thread; one lock, taken when records are made or destroyed (rebuilds), never
// by a sample. A freed record's place goes to the next record of its size; slabs stay until
// the process ends. Built with AddressSanitizer, records come one by one from the system
// allocator instead, so a use after free is still caught.
#pragma once

#include <cstddef>

namespace record_pool {

// Room for one record of size bytes, aligned as operator new aligns; throws
// std::bad_alloc when there is no memory left.
void* Allocate(std::size_t size);
// Gives back a record's room that Allocate made for the same size.
void Free(void* record, std::size_t size) noexcept;

}  // namespace record_pool
