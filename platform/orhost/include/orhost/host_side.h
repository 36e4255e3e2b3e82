// The host's own calls on the SDK's objects: orsdk_host/host_side.h, under the headless
// host's names.
#pragma once

#include "orsdk_host/host_side.h"

namespace orhost {

using orsdk_host::HostSide;

}  // namespace orhost
