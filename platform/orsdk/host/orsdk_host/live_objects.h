// The host's count of live host objects (every FBComponent between its construction and
// its destruction), by class name, so that a test shows whether anything leaks.
//
//   int before = orhost::LiveObjectCount("FBModelNull");
//   ... create and delete ...
//   EXPECT_EQ(orhost::LiveObjectCount("FBModelNull"), before);
//   auto all = orhost::LiveObjectSnapshot();          // {"FBAnimationNode": 12, ...}
//
// The class name is the object's ClassName() at the time of the call. Call while no other
// thread is creating or deleting host objects (a count taken then is exact); host objects
// that live as long as the host library (the scene) are counted too.
#pragma once

#include "fbsdk/fbsdk_api.h"

#include <map>
#include <string>

namespace FBSDK_API orsdk_host {

int LiveObjectCount(const std::string& className);
std::map<std::string, int> LiveObjectSnapshot();
int LiveObjectTotal();
// Objects made by the host allocator (FBComponent's operator new) and not yet deleted.
int HostAllocatedCount();

}  // namespace orsdk_host
