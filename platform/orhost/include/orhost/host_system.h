// The host SDK runtime's state as the headless host drives it: orsdk_host/host_system.h, under the
// headless host's names. The state lives in the SDK library, once per process.
#pragma once

#include "orsdk_host/host_system.h"

namespace orhost {

using orsdk_host::AddTake;
using orsdk_host::ClearReferenceTimes;
using orsdk_host::ClearScene;
using orsdk_host::CurrentTake;
using orsdk_host::DeleteAllTakes;
using orsdk_host::ReferenceTimeEntry;
using orsdk_host::ReferenceTimes;
using orsdk_host::SetCurrentTake;
using orsdk_host::SetReferenceTimeObserver;
using orsdk_host::SetTransportFlags;
using orsdk_host::Takes;

}  // namespace orhost
