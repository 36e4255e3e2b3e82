// The host's side of class registration and plug-in library objects: what
// FBObject_Register and FBLibraryBase recorded, and creation through a registered factory.
//
//   for (const auto& entry : orhost::RegisteredClasses()) std::cout << entry.group << "/" << entry.entry;
//   FBComponent* device = orhost::CreateRegistered("Boxes/Devices", "Trelm Stream Device", "Optical");
//   for (FBLibraryBase* library : orhost::Libraries()) library->LibInit();
//
// Thread-safe. A plug-in that is unloaded must not leave entries behind whose factories
// point into it: the host calls ClearRegistry first.
#pragma once

#include "fbsdk/fbsdk_api.h"

#include "fbsdk/fbcore.h"

#include <string>
#include <vector>

namespace FBSDK_API orsdk_host {

struct RegisteredClass {
    std::string group;
    std::string entry;
    std::string description;
    ORSDK2019::kFBObjectCreationCallback callback = nullptr;
    bool allocatable = false;
    std::string iconFile;
};

// Every successful FBObject_Register call, in call order.
std::vector<RegisteredClass> RegisteredClasses();
// The first registration under (group, entry); false when there is none.
bool FindRegisteredClass(const std::string& group, const std::string& entry, RegisteredClass* found = nullptr);
// Creates an object through the first registration under (group, entry) with the given
// object name, owner and data. Null when there is no such entry, it is not allocatable, or
// the factory returns null or a handle that names no live component.
ORSDK2019::FBComponent* CreateRegistered(const std::string& group, const std::string& entry,
                                         const std::string& objectName, ORSDK2019::HIObject owner = nullptr,
                                         void* data = nullptr);
void ClearRegistry();

// The live FBLibraryBase objects, in construction order.
std::vector<ORSDK2019::FBLibraryBase*> Libraries();

}  // namespace orsdk_host
