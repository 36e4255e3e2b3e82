/*
 * Ties the system object's properties to the host: each read asks the host clock, the one scene or
 * the current take afresh, and each FBSystem is constructed with the same process-wide idle event.
 */
#include "fbsdk/fbsystem.h"
#include "orsdk_host/host_clock.h"
#include "orsdk_host/host_system.h"
#include "system/scene_access.h"

namespace ORSDK2019 {
namespace {

FBPropertyEvent& UIIdleEvent()
{
    static auto* event = new FBPropertyEvent;
    return *event;
}

}  // namespace

FBTime FBSystemTimeProperty::Get() const { return orsdk_host::HostClock::Now(); }
FBScene* FBSystemSceneProperty::Get() const { return &orsdk::CurrentScene(); }
FBTake* FBSystemTakeProperty::Get() const { return orsdk_host::CurrentTake(); }

FBSystem::FBSystem() : OnUIIdle(UIIdleEvent()) {}

}  // namespace ORSDK2019
