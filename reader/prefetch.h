// A hint that memory is about to be written or read, so a walk over many scattered records
// (catalogue records, output nodes, key blocks) overlaps its cache misses instead of meeting
// them one after the other. Only a hint: it never faults, and compiles to nothing where the
// compiler has no such builtin. The caller still forms only valid addresses.
//
//   for (std::size_t i = 0; i < n; ++i) {
//       if (i + kPrefetchAhead < n) PrefetchForWrite(records[i + kPrefetchAhead]->mValue);
//       Store(*records[i]);
//   }
#pragma once

#include <cstddef>

// Entries ahead of the one worked on: far enough for a miss to land in time, near enough
// that the lines are still cached when reached.
inline constexpr std::size_t kPrefetchAhead = 8;

inline void PrefetchForWrite(const void* address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 1, 3);
#else
    (void)address;
#endif
}
