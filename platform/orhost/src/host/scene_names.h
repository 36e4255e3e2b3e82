// Names and phases the host uses for scene files.
#pragma once

#include "fbsdk/fbdevice.h"

#include <string>

namespace orhost {

// The phases of a device's scene entry, in the order the host runs them, on save and on
// open alike; a device reads and writes its own fields in the one with kFBStoreChildren.
inline constexpr ORSDK2019::kFbxObjectStore kStorePhases[] = {ORSDK2019::kFBStoreInit, ORSDK2019::kFBStoreAttributes,
                                                              ORSDK2019::kFBStoreChildren, ORSDK2019::kFBStoreCleanup};

// "BaseAnimation" for layer 0, as the host names its layers, then "AnimLayer1", ...
inline std::string LayerName(int layer)
{
    return layer == 0 ? std::string("BaseAnimation") : "AnimLayer" + std::to_string(layer);
}

// How a saved binding names a template: prefix and name, as "Alpha|RootNode" (a subject's
// templates share the name "RootNode" and differ by prefix); the name alone when there is
// no prefix.
inline std::string TemplateIdentity(const ORSDK2019::FBModelTemplate& modelTemplate)
{
    const std::string prefix = modelTemplate.Prefix.Get().str();
    const std::string name = modelTemplate.LongName.Get().str();
    return prefix.empty() ? name : prefix + "|" + name;
}

// The registry group under which a device class is stored in scenes.
inline constexpr const char* kStorableDeviceGroup = "FbxStorable/Device";

}  // namespace orhost
