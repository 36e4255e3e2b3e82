// The SDK's own side of orsdk_host::TakeUnstoredSettings: FBConfigFile notes each setting it
// could not store. Thread-safe.
#pragma once

#include <string>

namespace orsdk_host {

void NoteUnstoredSetting(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value);

}  // namespace orsdk_host
