// The host classes' type ids, all in this one file so that they are taken from the counter
// in class-hierarchy order when the library loads (the order of initialisation within one
// file is the order of definition).
#include "fbsdk/fbsdk.h"

namespace ORSDK2019 {

int FBPlug::mGlobalTypeInfo = 1;
int FBPlug::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBComponent::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBBox::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBDevice::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBAnimationNode::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBModel::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBModelNull::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBModelMarker::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBModelSkeleton::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBModelTemplate::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBTake::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBScene::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBVisualComponent::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBLayout::TypeInfo = FBPlug::mGlobalTypeInfo++;
int FBDeviceLayout::TypeInfo = FBPlug::mGlobalTypeInfo++;

}  // namespace ORSDK2019
