// The host SDK runtime's state as the headless host drives it: orsdk_host/host_clock.h, under the
// headless host's names. The state lives in the SDK library, once per process.
#pragma once

#include "orsdk_host/host_clock.h"

namespace orhost {

using orsdk_host::HostClock;
using orsdk_host::ms;

}  // namespace orhost
