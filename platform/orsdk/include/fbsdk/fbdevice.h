// The device base class and what the host passes to a device's callbacks.
//
// A device publishes model templates in ModelTemplate, creates output animation nodes with
// AnimationNodeOutCreate, and is driven by the host through DeviceOperation and the
// notifications below. See orhost/host.h for which host thread calls what.
#pragma once

#include "fbsdk/fbcore.h"
#include "fbsdk/fbmodel.h"
#include "fbsdk/fbtime.h"

#include <cstddef>
#include <vector>

namespace FBSDK_API ORSDK2019 {

class FBFbxObject;

enum kDeviceOperations { kOpInit = 0, kOpStart = 1, kOpAutoDetect = 2, kOpStop = 3, kOpReset = 4, kOpDone = 5 };
// Actions of DeviceIONotify: 0 and 1 ask the device for input.
enum kDeviceIOs { kIOPlayModeRead = 0, kIOStopModeRead = 1, kIOPlayModeWrite = 2, kIOStopModeWrite = 3 };
enum kTransportMode {
    kFBTransportPlay = 0,
    kFBTransportRewind = 1,
    kFBTransportFastForward = 2,
    kFBTransportStop = 3,
    kFBTransportJog = 4
};
// Phases of scene storage, as flags; a device writes and reads its own fields in the phase
// that has kFBStoreChildren (2).
enum kFbxObjectStore {
    kFBStoreNone = 0,
    kFBStoreAttributes = 1,
    kFBStoreChildren = 2,
    kFBStoreInit = 4,
    kFBStoreCleanup = 8
};

// What the host evaluates a device for.
class FBEvaluateInfo {
public:
    FBEvaluateInfo(FBTime localTime, FBTime systemTime) : mLocal(localTime), mSystem(systemTime) {}
    FBTime GetLocalTime() const { return mLocal; }
    FBTime GetSystemTime() const { return mSystem; }

private:
    FBTime mLocal;
    FBTime mSystem;
};

// What the host passes to DeviceIONotify.
class FBDeviceNotifyInfo {
public:
    FBDeviceNotifyInfo(FBTime localTime, FBTime systemTime) : mLocal(localTime), mSystem(systemTime) {}
    FBTime GetLocalTime() const { return mLocal; }
    FBTime GetSystemTime() const { return mSystem; }

private:
    FBTime mLocal;
    FBTime mSystem;
};

// An object with animation nodes.
class FBBox : public FBComponent {
public:
    static int TypeInfo;
    explicit FBBox(const char* name, HIObject object = nullptr);
    // Deletes the output nodes that are left.
    ~FBBox() override;
    const char* ClassName() const override { return "FBBox"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    // Deletes one of this box's output nodes (it leaves every template's list first); false
    // for null or a node that is not this box's.
    bool AnimationNodeDestroy(FBAnimationNode* node);

protected:
    FBAnimationNode* CreateOutNode(int userId, const char* name, const char* dataType);

private:
    friend class orsdk_host::HostSide;
    // The box's output nodes in creation order.
    std::vector<FBAnimationNode*> AnimationNodesOut() const;
    // The first of them, or null: what the host hands each evaluation, without a copy of the list.
    FBAnimationNode* FirstAnimationNodeOut() const;

    // Under mNodesMutex: takes the null places out of mOutNodes and refiles the others.
    void CompactOutNodesLocked();

    mutable std::mutex mNodesMutex;
    // In creation order, null where a node was destroyed (squeezed out once the nulls
    // outnumber the nodes); each node's index is filed, so destroying one of many is quick
    // and a node that is not this box's is told apart without touching it.
    std::vector<FBAnimationNode*> mOutNodes;
    orsdk::AddressTable<std::size_t> mOutNodePlaces;
    std::size_t mFirstOutNode = 0;  // index of the first node left; every place before it is null
};

class FBDevice : public FBBox {
public:
    static int TypeInfo;
    explicit FBDevice(const char* name, HIObject object = nullptr);
    ~FBDevice() override;
    const char* ClassName() const override { return "FBDevice"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    bool FBCreate() override;
    void FBDestroy() override;

    // The host's answer for codes a device passes on. As a real host's base device does, it
    // reports the device's online state and changes nothing: kOpInit gives true; kOpStart,
    // kOpStop, kOpReset and kOpDone give the current Online value; kOpAutoDetect and
    // unknown codes give false.
    virtual bool DeviceOperation(kDeviceOperations operation);
    virtual bool AnimationNodeNotify(FBAnimationNode* node, FBEvaluateInfo* info) { return true; }
    virtual void DeviceIONotify(kDeviceIOs action, FBDeviceNotifyInfo& info) {}
    virtual bool DeviceTransportNotify(kTransportMode mode, FBTime time, FBTime systemTime) { return true; }
    virtual bool ModelTemplateBindNotify(FBModel* model, int index, FBModelTemplate* modelTemplate) { return true; }
    virtual bool ModelTemplateUnBindNotify(int index, FBModelTemplate* modelTemplate) { return true; }
    // The device's own fields in its scene entry. The host stores and restores the device's
    // name and the properties below itself (orhost/host.h), so the base writes and reads no
    // field and returns true.
    virtual bool FbxStore(FBFbxObject* object, kFbxObjectStore phase);
    virtual bool FbxRetrieve(FBFbxObject* object, kFbxObjectStore phase);
    // The host's default recording set-up of one node: it points the node's recording at
    // the current take's curve for it on the take's current layer (FBTake::
    // GetRecordCurve). Done: recording of the node has finished; it records into itself
    // again and the take keeps its curve.
    virtual void RecordingInitAnimation(FBAnimationNode* node);
    virtual void RecordingDoneAnimation(FBAnimationNode* node);

    // A new output node of this device, owned by it (AnimationNodeDestroy, or the device's
    // deletion, deletes it). global is the node's buffer type. min, max and userData are
    // accepted for the host's own display only and do not limit the values.
    FBAnimationNode* AnimationNodeOutCreate(int userId, const char* name, const char* dataType, bool global = true,
                                            double* min = nullptr, double* max = nullptr, bool userData = false);
    // Tells the host that one input sample was taken (counted; see orhost/host.h).
    void AckOneSampleReceived();
    // Appends to roots the models bound to this device's root templates (ModelTemplate), in
    // list order, then ModelBindingRoot; each model once, roots is not cleared first.
    void ModelBindingRootsList(FBArrayTemplate<FBModel*>& roots);

    FBPropertyBool Online;
    FBPropertyString Status;
    FBPropertyString Information;
    FBPropertyString HardwareVersionInfo;
    FBProperty<FBTime> SamplingPeriod;
    FBPropertyListModelTemplate ModelTemplate;
    FBProperty<FBModel*> ModelBindingRoot;
    // The user's recording switch of the device.
    FBPropertyBool RecordMode;
    // Set by the host while the device's set-up may not change (a recording in progress or
    // the user's lock); the device never writes it.
    FBPropertyBool Locked;
    // Raised whenever the device's online flag is written.
    FBPropertyEvent OnStatusChange;

private:
    friend class orsdk_host::HostSide;
    // The number of AckOneSampleReceived calls.
    std::uint64_t GetAckCount() const { return mAckCount.load(); }

    std::atomic<std::uint64_t> mAckCount{0};
    orsdk::ModelReferenceFiling mBindingRootFiling;  // ModelBindingRoot's
};

}  // namespace ORSDK2019
