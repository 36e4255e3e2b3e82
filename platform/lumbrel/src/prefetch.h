// Asks the processor to start fetching the cache line at `address` for a read soon after,
// so that a walk over places known ahead meets its data already on the way. A hint only:
// it never faults and changes no result; compilers without the builtin compile it to
// nothing.
#pragma once

namespace lumbrel::client {

inline void Prefetch(const void* address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

}  // namespace lumbrel::client
