// What the SDK library exports. The library is built with hidden visibility, so only the
// namespaces and declarations marked FBSDK_API are its interface.
#pragma once

#define FBSDK_API [[gnu::visibility("default")]]

// What only the host may do with the SDK's objects (orsdk_host/host_side.h): the SDK classes
// keep those members private and make this class their friend, so a plug-in, which sees
// fbsdk/ alone, cannot call them.
namespace orsdk_host {
class HostSide;
}
