// The host SDK runtime's state as the headless host drives it: orsdk_host/progress_log.h, under the
// headless host's names. The state lives in the SDK library, once per process.
#pragma once

#include "orsdk_host/progress_log.h"

namespace orhost {

using orsdk_host::ProgressEntry;
using orsdk_host::ProgressLog;

}  // namespace orhost
