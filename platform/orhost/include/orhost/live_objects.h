// The host SDK runtime's state as the headless host drives it: orsdk_host/live_objects.h, under the
// headless host's names. The state lives in the SDK library, once per process.
#pragma once

#include "orsdk_host/live_objects.h"

namespace orhost {

using orsdk_host::HostAllocatedCount;
using orsdk_host::LiveObjectCount;
using orsdk_host::LiveObjectSnapshot;
using orsdk_host::LiveObjectTotal;

}  // namespace orhost
