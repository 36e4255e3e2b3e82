// The host's table of live components: every FBComponent enters it when constructed and
// leaves it when destroyed. FBGetFBObject and the live-object counts read it.
#pragma once

#include "fbsdk/fbcore.h"

#include <functional>

namespace orsdk {

void EnterObject(ORSDK2019::FBComponent* object);
void LeaveObject(ORSDK2019::FBComponent* object);
bool IsLiveObject(const void* object);
// Calls visit for every live object while holding the table; visit must not create or
// destroy host objects.
void ForEachLiveObject(const std::function<void(ORSDK2019::FBComponent*)>& visit);

}  // namespace orsdk
