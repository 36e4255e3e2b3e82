// What the headless host needs of the host object model (registry, scene, transport,
// takes, library objects), gathered in one place.
#pragma once

#include "fbsdk/fbsdk.h"

#include <vector>

namespace orhost::bridge {

// Calls the load callbacks (LibInit, LibOpen, LibReady) of each library object that has
// not had them yet.
void OpenLibraries();

// Every model of the scene, in creation order.
std::vector<ORSDK2019::FBModel*> SceneModels();

}  // namespace orhost::bridge
