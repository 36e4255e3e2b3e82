// Our host SDK layer: the classes and operations a plug-in calls, under the names it calls
// them by (namespace ORSDK2019, library fbsdk). Written from what a device plug-in needs of
// its host; the host's own side (loading plug-ins, driving devices, saving scenes) is in
// orhost/host.h.
#pragma once

#include "fbsdk/fbcontrols.h"
#include "fbsdk/fbcore.h"
#include "fbsdk/fbdevice.h"
#include "fbsdk/fbfiles.h"
#include "fbsdk/fbmath.h"
#include "fbsdk/fbmodel.h"
#include "fbsdk/fbsystem.h"
#include "fbsdk/fbtime.h"

// Exports a plug-in entry point from the shared library.
#define FBSDK_EXPORT extern "C" __attribute__((visibility("default")))

// Name of the platform's library notification that the host calls right after loading a
// plug-in: bool FBLibraryAttachNotify(ORSDK2019::HIObject module, unsigned reason).
#define FBSDK_LIBRARY_ATTACH_NOTIFY "FBLibraryAttachNotify"
