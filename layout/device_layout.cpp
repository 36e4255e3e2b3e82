// The panel's identity, registration, factory and life: what the host calls to make it
// and to take it away.
#include "layout/device_layout.h"

#include <mutex>

using namespace ORSDK2019;

int TrelmDeviceOpticalLayout::TypeInfo = -1;

void TrelmDeviceOpticalLayout::AssignTypeId()
{
    static std::once_flag assigned;
    std::call_once(assigned, [] { TypeInfo = FBPlug::mGlobalTypeInfo++; });
}

void TrelmDeviceOpticalLayout::Register()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        FBObject_Register("UI_Associated_ClassName", "TrelmDeviceOptical", "TrelmDeviceOptical Device Layout",
                          &TrelmDeviceOpticalLayout::CreateForHost, true, "TrelmOpticalDevice.tif");
    });
}

HIObject TrelmDeviceOpticalLayout::CreateForHost(HIObject /*owner*/, const char* /*name*/, void* data)
{
    auto* device = dynamic_cast<FBDevice*>(FBGetFBObject(data, false));
    auto* panel = new TrelmDeviceOpticalLayout(device);
    panel->mAllocated = true;
    if (!panel->FBCreate()) {
        panel->FBDelete();
        return nullptr;
    }
    return panel->GetHIObject();
}

TrelmDeviceOpticalLayout::TrelmDeviceOpticalLayout(FBDevice* device) : FBDeviceLayout(device) {}

bool TrelmDeviceOpticalLayout::Is(int typeId) const
{
    return typeId == TypeInfo || typeId == FBDeviceLayout::TypeInfo || typeId == FBLayout::TypeInfo ||
           typeId == FBVisualComponent::TypeInfo || FBComponent::Is(typeId);
}

void TrelmDeviceOpticalLayout::FBDelete() { FBComponent::FBDelete(); }

bool TrelmDeviceOpticalLayout::FBCreate()
{
    if (!FBComponent::FBCreate()) return false;
    // Every step below reads the device's own fields: a panel asked for any other device
    // (or for none) refuses to be made instead of reading what is not there.
    FBDevice* device = Device;
    if (!device || !device->Is(TrelmSimpleDeviceOptical::TypeInfo)) return false;
    mDevice = static_cast<TrelmSimpleDeviceOptical*>(device);

    mAxisMapping = mDevice->mAxisMapping;
    mStreamBones = mDevice->mStreamBones;
    mStreamMarkers = mDevice->mStreamMarkers;
    mStreamUnlabeledMarkers = mDevice->mStreamUnlabeledMarkers;
    {
        std::lock_guard lock(mPauseMutex);
        mLivePaused = mDevice->mLivePaused;
    }

    CreateRegions();
    ConfigurePanel();
    ApplyPanelState();

    mSystem.OnUIIdle.Add(this, &TrelmDeviceOpticalLayout::OnIdle);
    mDevice->OnStatusChange.Add(this, &TrelmDeviceOpticalLayout::OnDeviceStatusChange);
    return true;
}

void TrelmDeviceOpticalLayout::FBDestroy()
{
    mSystem.OnUIIdle.Remove(this, &TrelmDeviceOpticalLayout::OnIdle);
    if (mDevice) mDevice->OnStatusChange.Remove(this, &TrelmDeviceOpticalLayout::OnDeviceStatusChange);
}
