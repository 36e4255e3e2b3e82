// The host SDK runtime's state as the headless host drives it: orsdk_host/config_dir.h, under the
// headless host's names. The state lives in the SDK library, once per process.
#pragma once

#include "orsdk_host/config_dir.h"

namespace orhost {

using orsdk_host::ConfigDir;
using orsdk_host::SetConfigDir;
using orsdk_host::TakeUnstoredSettings;
using orsdk_host::UnstoredSetting;

}  // namespace orhost
