/*
 * Replaces global operator new and delete over malloc and free, so allocations feed a per-thread
 * count and process-wide live and peak byte totals.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
thread_local std::uint64_t tAllocations = 0;
std::atomic<std::uint64_t> gLiveBytes{0};
std::atomic<std::uint64_t> gPeakLiveBytes{0};

void Added(void* p)
{
    // Counts the usable size, not the requested one, because Removed can read the same figure back
    // from the pointer alone.
    const std::uint64_t live = gLiveBytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                               malloc_usable_size(p);
    std::uint64_t peak = gPeakLiveBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once live is stored or another thread's
    // peak is at least as high.
    while (live > peak && !gPeakLiveBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void Removed(void* p)
{
    if (p) gLiveBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}
}  // namespace

std::uint64_t bench::AllocationsOnThisThread() { return tAllocations; }

std::uint64_t bench::LiveBytes() { return gLiveBytes.load(); }

std::uint64_t bench::PeakLiveBytes() { return gPeakLiveBytes.load(); }

void bench::ResetPeakLiveBytes() { gPeakLiveBytes.store(gLiveBytes.load()); }

void* operator new(std::size_t size)
{
    ++tAllocations;
    // malloc(0) may return null, which would look like exhaustion here.
    if (void* p = std::malloc(size ? size : 1)) {
        Added(p);
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    // Must precede free, since the size is read from the block.
    Removed(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Removed(p);
    std::free(p);
}
