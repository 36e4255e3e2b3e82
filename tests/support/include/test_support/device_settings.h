// Points our device at a server through its settings file, as a user would: "HostAddress"
// and "HostPort" in section "Lumbrel" of the plug-in's settings file, in the host's
// settings folder as set now. Link fbsdk and trelm_plugin_names.
//
//   test_support::PointDeviceAt(server->Port());
#pragma once

#include "plugin/plugin_names.h"

#include <fbsdk/fbfiles.h>

#include <cstdint>
#include <string>

namespace test_support {

inline void PointDeviceAt(std::uint16_t port, const char* address = "127.0.0.1")
{
    ORSDK2019::FBConfigFile settings(trelm::plugin_names::kSettingsFile);
    settings.Set("Lumbrel", "HostAddress", address);
    settings.Set("Lumbrel", "HostPort", std::to_string(port).c_str());
}

}  // namespace test_support
