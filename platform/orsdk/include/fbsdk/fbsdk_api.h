// What the SDK library exports. The library is built with hidden visibility, so only the
// namespaces and declarations marked FBSDK_API are its interface.
#pragma once

#define FBSDK_API [[gnu::visibility("default")]]
