// The host SDK runtime's state as the headless host drives it: orsdk_host/registry.h, under the
// headless host's names. The state lives in the SDK library, once per process.
#pragma once

#include "orsdk_host/registry.h"

namespace orhost {

using orsdk_host::ClearRegistry;
using orsdk_host::CreateRegistered;
using orsdk_host::FindRegisteredClass;
using orsdk_host::Libraries;
using orsdk_host::RegisteredClass;
using orsdk_host::RegisteredClasses;

}  // namespace orhost
