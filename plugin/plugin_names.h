// The names by which a host finds this plug-in and its device: the library file, the
// exported entry point, the device class it registers, its settings file and the stored
// fields that name the server. The headless host knows none of them; tools/orhost, the
// tests and the benchmarks pass these.
#pragma once

namespace trelm::plugin_names {

inline constexpr const char* kLibraryFile = "libTrelmMotionBuilderPlugin.so";
inline constexpr const char* kEntryPoint = "EntryPointTrelmMobuOptical";  // plugin/entry_points.cpp
inline constexpr const char* kDeviceEntry = "Trelm Stream Device";        // under "Boxes/Devices"
inline constexpr const char* kSettingsFile = "@TrelmOpticalDevice.txt";
inline constexpr const char* kAddressField = "NetworkAddress";  // stored with the scene
inline constexpr const char* kPortField = "NetworkPort";

}  // namespace trelm::plugin_names
