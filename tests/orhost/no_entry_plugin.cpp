// A library that looks like a plug-in but lacks the device entry point.
#include "fbsdk/fbsdk.h"

FBSDK_EXPORT bool LIBRARY_INIT() { return true; }
