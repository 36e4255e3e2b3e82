/*
 * Supplies the host's time, either the real time since loading or a virtual time that moves only
 * when told to. UseVirtual and UseReal switch between the two; while real time is in force,
 * Advance and Set do nothing. The state is held in two atomics, so reading the time takes no lock.
 */
#include "orsdk_host/host_clock.h"

#include <atomic>
#include <chrono>

namespace orsdk_host {
namespace {

using ORSDK2019::FBTime;
using ORSDK2019::kLongLong;

// The host "starts" when this library is loaded.
const std::chrono::steady_clock::time_point gStart = std::chrono::steady_clock::now();
std::atomic<bool> gVirtual{false};
std::atomic<kLongLong> gVirtualTicks{0};

FBTime RealNow()
{
    const auto elapsed = std::chrono::steady_clock::now() - gStart;
    const kLongLong ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    // For 1.5 s the sum below is one kTicksPerSecond for the whole second plus half of one for the
    // remaining 500,000,000 ns.
    constexpr kLongLong kNsPerSecond = 1'000'000'000;
    // Split so that the product cannot overflow however long the host runs.
    const kLongLong ticks = ns / kNsPerSecond * FBTime::kTicksPerSecond +
                            ns % kNsPerSecond * FBTime::kTicksPerSecond / kNsPerSecond;
    return FBTime(ticks);
}

}  // namespace

FBTime HostClock::Now()
{
    if (gVirtual.load(std::memory_order_acquire)) return FBTime(gVirtualTicks.load(std::memory_order_acquire));
    return RealNow();
}

void HostClock::UseReal() { gVirtual.store(false, std::memory_order_release); }

void HostClock::UseVirtual(FBTime start)
{
    // The start is stored before the flag: a thread that sees the flag set then also sees this
    // start, not an older value.
    gVirtualTicks.store(start.Get(), std::memory_order_release);
    gVirtual.store(true, std::memory_order_release);
}

bool HostClock::IsVirtual() { return gVirtual.load(std::memory_order_acquire); }

void HostClock::Advance(FBTime delta)
{
    if (!IsVirtual()) return;
    kLongLong current = gVirtualTicks.load(std::memory_order_relaxed);
    // A failed exchange reloads current, and the sum is made again from it, so advances from
    // several threads all count.
    while (!gVirtualTicks.compare_exchange_weak(current, (FBTime(current) + delta).Get(), std::memory_order_acq_rel)) {
    }
}

void HostClock::Set(FBTime now)
{
    if (!IsVirtual()) return;
    gVirtualTicks.store(now.Get(), std::memory_order_release);
}

}  // namespace orsdk_host
