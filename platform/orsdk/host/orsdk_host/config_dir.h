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
#include <string>
#include <vector>

namespace FBSDK_API orsdk_host {

// An empty path forgets the folder set before, so the environment decides again.
void SetConfigDir(const std::filesystem::path& directory);

// The configuration folder as resolved now; empty when it cannot be determined.
std::filesystem::path ConfigDir();

// A setting FBConfigFile::Set could not store (its warning said why): a plug-in's own
// writes (a panel's click) return to the plug-in only, so the host learns of them here.
struct UnstoredSetting {
    std::string file;  // the full path
    std::string section, key, value;
};
// The settings not stored since the last call, one entry per file, section and key (its
// last value), in no particular order.
std::vector<UnstoredSetting> TakeUnstoredSettings();

}  // namespace orsdk_host
