/*
 * Gives devices their default behaviour on top of FBBox: status notification, answers to device
 * operations, output nodes and the choice of recording curve. The constructor hooks Online so that
 * a change fires OnStatusChange, and sets up tracking for ModelTemplate and ModelBindingRoot, the
 * two places where a device refers to models. ModelBindingRootsList gathers its models from those
 * same two places.
 */
#include "fbsdk/fbdevice.h"
#include "fbsdk/fbsystem.h"
#include "model/model_references.h"
#include "orsdk_host/host_side.h"

namespace ORSDK2019 {

FBDevice::FBDevice(const char* name, HIObject object) : FBBox(name, object)
{
    orsdk_host::HostSide::TrackMembership(ModelTemplate);
    orsdk::TrackModelReference(&ModelBindingRoot, &mBindingRootFiling);
    orsdk_host::HostSide::SetChangeHook(Online,
                                        [this] { orsdk_host::HostSide::Fire(OnStatusChange, GetHIObject(), nullptr); });
}

FBDevice::~FBDevice()
{
    // The hook captures this, so it must not outlive the device.
    orsdk_host::HostSide::SetChangeHook(Online, nullptr);
    orsdk::UntrackModelReference(&mBindingRootFiling);
    ModelTemplate.RemoveAll();
}

bool FBDevice::Is(int typeId) const { return typeId == FBDevice::TypeInfo || FBBox::Is(typeId); }

bool FBDevice::FBCreate() { return FBBox::FBCreate(); }

void FBDevice::FBDestroy() { FBBox::FBDestroy(); }

// Init succeeds; start, stop, reset and done change nothing and just report whether the device is
// online; other operations answer false.
bool FBDevice::DeviceOperation(kDeviceOperations operation)
{
    switch (operation) {
    case kOpInit: return true;
    case kOpStart:
    case kOpStop:
    case kOpReset:
    case kOpDone: return Online.Get();
    default: return false;
    }
}

bool FBDevice::FbxStore(FBFbxObject*, kFbxObjectStore) { return true; }

bool FBDevice::FbxRetrieve(FBFbxObject*, kFbxObjectStore) { return true; }

void FBDevice::RecordingInitAnimation(FBAnimationNode* node)
{
    if (!node) return;
    // The node records into its curve on the current take's current layer until
    // RecordingDoneAnimation detaches it.
    FBTake* take = FBSystem().CurrentTake;
    orsdk_host::HostSide::SetAnimationToRecord(
        *node, orsdk_host::HostSide::GetRecordCurve(*take, node, take->GetCurrentLayer()));
}

void FBDevice::RecordingDoneAnimation(FBAnimationNode* node)
{
    if (node) orsdk_host::HostSide::SetAnimationToRecord(*node, nullptr);
}

FBAnimationNode* FBDevice::AnimationNodeOutCreate(int userId, const char* name, const char* dataType, bool global,
                                                  double*, double*, bool)
{
    FBAnimationNode* node = CreateOutNode(userId, name, dataType);
    node->SetBufferType(global);
    return node;
}

void FBDevice::AckOneSampleReceived() { mAckCount.fetch_add(1); }

// Adds to roots without clearing it and skips models already there: templates bound to A, nothing
// and A, with binding root B, add A and B.
void FBDevice::ModelBindingRootsList(FBArrayTemplate<FBModel*>& roots)
{
    for (FBModelTemplate* root : ModelTemplate.Snapshot()) {
        FBModel* model = root->Model.Get();
        if (model && roots.Find(model) < 0) roots.Add(model);
    }
    FBModel* bindingRoot = ModelBindingRoot.Get();
    if (bindingRoot && roots.Find(bindingRoot) < 0) roots.Add(bindingRoot);
}

}  // namespace ORSDK2019
