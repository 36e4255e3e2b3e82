// The host's system clock, as FBSystem::SystemTime reads it.
//
// Real mode (the default): monotonic time since the host started. Virtual mode: a clock
// that only moves when the host (a stepped host or a test) advances it, so timing is
// deterministic. Thread-safe; Now() takes no lock (atomic loads only), so any host thread
// may read it at any rate. Advance saturates at FBTime::Infinity.
//
//   orhost::HostClock::UseVirtual(FBTime(0));
//   orhost::HostClock::Advance(ms(12));
#pragma once

#include "fbsdk/fbsdk_api.h"

#include "fbsdk/fbtime.h"

namespace FBSDK_API orsdk_host {

class HostClock {
public:
    static ORSDK2019::FBTime Now();
    static void UseReal();
    static void UseVirtual(ORSDK2019::FBTime start);
    static bool IsVirtual();
    // Virtual mode only; ignored in real mode.
    static void Advance(ORSDK2019::FBTime delta);
    static void Set(ORSDK2019::FBTime now);
};

// Convenience: milliseconds as host time.
inline ORSDK2019::FBTime ms(ORSDK2019::kLongLong milliseconds)
{
    return ORSDK2019::FBTime(milliseconds * ORSDK2019::FBTime::kTicksPerMillisecond);
}

}  // namespace orsdk_host
