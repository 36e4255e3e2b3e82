/*
 * Registers the device under two groups with the same creator function, then its panel, through a
 * once-flag shared by all callers.
 */
#include "plugin/registration.h"

#include "device/optical_device.h"
#include "layout/device_layout.h"

#include <mutex>

namespace {

constexpr const char* kDescription = "Trelm Mocap Device";
constexpr const char* kIcon = "TrelmOpticalDevice.tif";

std::once_flag gRegistered;

void RegisterOnce()
{
    ORSDK2019::FBObject_Register("Boxes/Devices", "Trelm Stream Device", kDescription,
                                 &TrelmSimpleDeviceOptical::CreateForHost, true, kIcon);
    ORSDK2019::FBObject_Register("FbxStorable/Device", "TrelmDeviceOptical", kDescription,
                                 &TrelmSimpleDeviceOptical::CreateForHost, true, kIcon);
    TrelmDeviceOpticalLayout::Register();
}

}  // namespace

// Should the registration throw, the flag stays unset and the next call runs it again from the
// start.
void TrelmRegisterClasses() { std::call_once(gRegistered, RegisterOnce); }
