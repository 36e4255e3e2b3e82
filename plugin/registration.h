// The plug-in library's entry: the process-wide objects made when the host loads the
// library, the entry points the host calls, and the registration of the device class.
//
//   // what the host does after dlopen:
//   FBLibraryAttachNotify(module, ORSDK2019::kFBLibraryProcessAttach);
//   LIBRARY_INIT();
//   EntryPointTrelmMobuOptical(ORSDK2019::kFBDllLoad);
//
// Registration runs once per process however often (and from however many threads at
// once) the entry point and the attach notification ask for it; a caller that arrives
// while the first is still registering waits until it has finished. Within that one run
// the order is: device list entry, scene-storage entry, then the panel.
#pragma once

#include <fbsdk/fbsdk.h>

// Registers the device and its panel with the host, at most once per process.
void TrelmRegisterClasses();

// Makes the library's process-wide objects in their order (the host library object, then
// the device's type id); runs while the library is loaded, before any entry point.
void TrelmMakeLibraryObjects();

FBSDK_EXPORT bool LIBRARY_INIT();
FBSDK_EXPORT void EntryPointTrelmMobuOptical(ORSDK2019::kFBDllOperation operation);
FBSDK_EXPORT bool FBLibraryAttachNotify(ORSDK2019::HIObject module, unsigned reason);
