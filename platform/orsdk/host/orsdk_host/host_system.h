// The host's side of the system state that plug-ins see through FBSystem, FBPlayerControl
// and FBReferenceTime: takes, transport flags and the reference-time list.
//
//   orhost::SetTransportFlags(/*playing*/ true, /*recording*/ true);
//   FBTake* take = orhost::AddTake("Take 002");
//   orhost::SetCurrentTake(take);
//   for (const auto& entry : orhost::ReferenceTimes()) show(entry.name, entry.referenceTime);
//
// Thread-safe.
#pragma once

#include "fbsdk/fbsdk_api.h"

#include "fbsdk/fbsystem.h"

#include <functional>
#include <string>
#include <vector>

namespace FBSDK_API orsdk_host {

void SetTransportFlags(bool playing, bool recording);

// The host owns its takes. The first take, "Take 001", is made when a take is first asked
// for (FBSystem::CurrentTake included).
std::vector<ORSDK2019::FBTake*> Takes();
ORSDK2019::FBTake* AddTake(const std::string& name);
// Ignored for a take the host does not own.
void SetCurrentTake(ORSDK2019::FBTake* take);
ORSDK2019::FBTake* CurrentTake();
// Deletes every take and forgets the current one (the next request makes "Take 001").
void DeleteAllTakes();

struct ReferenceTimeEntry {
    int index = -1;
    std::string name;
    bool hasTime = false;  // SetTime was called since Add
    ORSDK2019::FBTime referenceTime;
    ORSDK2019::FBTime systemTime;  // the system time at which referenceTime held
};
// The entries in index order.
std::vector<ReferenceTimeEntry> ReferenceTimes();
// Removes every entry.
void ClearReferenceTimes();
// Calls observer(index) on the publishing thread after each SetTime that published a time, out
// of the list's lock (null: no call). For tests that act at the moment a device publishes, i.e.
// between its sample and what it does with it.
void SetReferenceTimeObserver(std::function<void(int index)> observer);

// Deletes every model of the scene and forgets its namespaces (a new, empty scene).
void ClearScene();

}  // namespace orsdk_host
