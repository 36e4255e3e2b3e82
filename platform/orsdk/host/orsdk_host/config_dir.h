// Where FBConfigFile puts settings files whose name begins with '@' (the host's
// configuration folder).
//
//   orhost::SetConfigDir("/tmp/my-settings");          // orhost --config-dir DIR does this
//   FBConfigFile file("@TrelmOpticalDevice.txt");       // -> /tmp/my-settings/TrelmOpticalDevice.txt
//
// The folder is, in this order: the one given to SetConfigDir; the environment variable
// ORHOST_CONFIG_DIR; $XDG_CONFIG_HOME/orhost; $HOME/.config/orhost. When none of these is
// available the folder is unknown (empty path) and settings cannot be stored: the working
// directory is never used in its place. The folder is created when a file is first written.
// Thread-safe.
#pragma once

#include "fbsdk/fbsdk_api.h"

#include <filesystem>

namespace FBSDK_API orsdk_host {

// An empty path forgets the folder set before, so the environment decides again.
void SetConfigDir(const std::filesystem::path& directory);

// The configuration folder as resolved now; empty when it cannot be determined.
std::filesystem::path ConfigDir();

}  // namespace orsdk_host
