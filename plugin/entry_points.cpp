/*
 * Gives the host its ways into the library; the load operation and the process attach both lead to
 * the same one-time registration.
 */
#include "plugin/registration.h"

FBSDK_EXPORT bool LIBRARY_INIT() { return true; }

FBSDK_EXPORT void EntryPointTrelmMobuOptical(ORSDK2019::kFBDllOperation operation)
{
    if (operation == ORSDK2019::kFBDllLoad) TrelmRegisterClasses();
}

FBSDK_EXPORT bool FBLibraryAttachNotify(ORSDK2019::HIObject /*module*/, unsigned reason)
{
    if (reason == ORSDK2019::kFBLibraryProcessAttach) TrelmRegisterClasses();
    return true;
}
