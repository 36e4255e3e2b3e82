// Counts the heap allocations the calling thread makes, through a replaced global operator
// new, so a benchmark can report allocations per sample. A program that includes this links
// bench/allocation_counter.cpp (which holds the replacement) exactly once.
//
//   const std::uint64_t before = bench::AllocationsOnThisThread();
//   reader.SampleFrame();
//   state.counters["allocs"] = bench::AllocationsOnThisThread() - before;
#pragma once

#include <cstdint>

namespace bench {

// Allocations made so far by the calling thread; other threads (a client's receive thread,
// a server's network thread) are not counted.
std::uint64_t AllocationsOnThisThread();

// Heap bytes that operator new gave out and that are not yet deleted, over all threads
// (the allocator's own rounding included), and the most there were since the last
// ResetPeakLiveBytes.
std::uint64_t LiveBytes();
std::uint64_t PeakLiveBytes();
void ResetPeakLiveBytes();

}  // namespace bench
