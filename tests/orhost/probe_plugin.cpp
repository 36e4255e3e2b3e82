// A small device plug-in that tells the test what the host did to it: every host call it
// receives is appended to a log the test reads through ProbeLog().
#include "fbsdk/fbsdk.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

using namespace ORSDK2019;

namespace {

// Guards gLog. The host's callbacks append to the log while the exported functions copy or clear
// it, so every access takes this mutex.
std::mutex gLogMutex;
std::string gLog;

void Log(const std::string& line)
{
    std::lock_guard lock(gLogMutex);
    gLog += line + "\n";
}

// A test may hold a sample's keying between its two nodes, to see what the host does
// meanwhile.
std::mutex gGateMutex;
std::condition_variable gGate;
// The test's request and the plug-in's answer: gHoldKeying is set from outside, gKeyingHeld says
// that a callback is now parked. Both are guarded by gGateMutex and signalled through the one
// condition variable, so each change is announced with notify_all.
bool gHoldKeying = false;
bool gKeyingHeld = false;

// Parks the calling thread for as long as the test holds keying, and returns at once when no hold
// is set.
void WaitWhileKeyingHeld()
{
    std::unique_lock lock(gGateMutex);
    if (!gHoldKeying) return;
    gKeyingHeld = true;
    gGate.notify_all();
    // Waiting releases gGateMutex, without which ProbeHoldKeying(false) could never take it to
    // lift the hold. The predicate keeps a stray wake-up from ending the hold early.
    gGate.wait(lock, [] { return !gHoldKeying; });
    gKeyingHeld = false;
}

// A device with a root template and one segment template carrying a translation and a
// rotation node; evaluation writes (local seconds, 2, 3) and (10, 20, 30) into them.
class ProbeDevice : public FBDevice {
public:
    explicit ProbeDevice(const char* name) : FBDevice(name) {}

    bool FBCreate() override
    {
        FBDevice::FBCreate();
        mRoot = new FBModelTemplate("Probe", "ProbeRoot", kFBModelTemplateRoot);
        auto* bone = new FBModelTemplate("Probe", "Bone", kFBModelTemplateSkeleton);
        mTranslation = AnimationNodeOutCreate(0, "Bone_Translation", "Lcl Translation");
        mRotation = AnimationNodeOutCreate(1, "Bone_Rotation", "Lcl Rotation");
        bone->AnimationNodes.Add(mTranslation);
        bone->AnimationNodes.Add(mRotation);
        mRoot->Children.Add(bone);
        ModelTemplate.Add(mRoot);
        return true;
    }
    void FBDestroy() override
    {
        if (mRoot) {
            // Counts down so that the indices still to be visited stay valid even if deleting a
            // child takes it out of the list. The children go before the root because they are
            // reached through it.
            for (int i = mRoot->Children.GetCount() - 1; i >= 0; --i) mRoot->Children[i]->FBDelete();
            mRoot->FBDelete();
            mRoot = nullptr;
        }
        FBDevice::FBDestroy();
    }
    // Ignores which node was asked for: each call writes both nodes, so they always carry values
    // of the same evaluation.
    bool AnimationNodeNotify(FBAnimationNode*, FBEvaluateInfo* info) override
    {
        const double translation[3] = {info->GetLocalTime().GetSecondDouble(), 2, 3};
        const double rotation[3] = {10, 20, 30};
        mTranslation->WriteData(translation, info);
        mRotation->WriteData(rotation, info);
        return true;
    }
    void DeviceIONotify(kDeviceIOs action, FBDeviceNotifyInfo& info) override
    {
        Log("io " + std::to_string(action) + " " + std::to_string(info.GetLocalTime().GetMilliSeconds()));
        // mRecording was latched at the last transport notice, while the player's two flags are
        // read afresh. Keying therefore ends as soon as the player stops, even if no further
        // notice has come yet.
        if (mRecording && FBPlayerControl().IsRecording && FBPlayerControl().IsPlaying) {
            for (FBAnimationNode* node : {mTranslation, mRotation}) {
                double value[3];
                // The key takes whatever the node holds now, which is the value of the last
                // evaluation and not one computed for this sample's time.
                node->ReadData(value);
                FBAnimationNode* target = node->GetAnimationToRecord();
                (target ? target : node)->KeyAdd(info.GetLocalTime(), value);
                // At this point the sample has its translation key but not yet its rotation key,
                // so a hold here exposes a half-written sample.
                if (node == mTranslation) WaitWhileKeyingHeld();
            }
        }
        // Every read takes one sample, recording or not, as a device does.
        if (action == kIOPlayModeRead || action == kIOStopModeRead) AckOneSampleReceived();
    }
    bool DeviceTransportNotify(kTransportMode mode, FBTime time, FBTime) override
    {
        FBPlayerControl player;
        Log("transport " + std::to_string(mode) + " " + std::to_string(time.GetMilliSeconds()) + " recording " +
            std::to_string(bool(player.IsRecording)) + " playing " + std::to_string(bool(player.IsPlaying)) +
            " armed " + std::to_string(bool(RecordMode)));
        // Any mode other than play clears the flag, and so does play while the device is not
        // armed. The log line above is written first and shows the state the host had set up
        // before the call.
        mRecording = mode == kFBTransportPlay && RecordMode;
        return true;
    }
    bool ModelTemplateBindNotify(FBModel* model, int index, FBModelTemplate* modelTemplate) override
    {
        // A null model is logged as "-", so a binding without a model still leaves a line with the
        // same number of fields.
        Log("bind " + std::to_string(index) + " " + modelTemplate->LongName.Get().str() + " " +
            (model ? model->LongName.Get().str() : "-") + " creating " +
            std::to_string(GetObjectStatus(kFBStatusCreating)));
        return true;
    }
    bool ModelTemplateUnBindNotify(int index, FBModelTemplate* modelTemplate) override
    {
        Log("unbind " + std::to_string(index) + " " + modelTemplate->LongName.Get().str());
        return true;
    }
    void RecordingInitAnimation(FBAnimationNode* node) override
    {
        Log("record-init " + node->LongName.Get().str());
        FBDevice::RecordingInitAnimation(node);
    }
    void RecordingDoneAnimation(FBAnimationNode* node) override
    {
        Log("record-done " + node->LongName.Get().str());
        FBDevice::RecordingDoneAnimation(node);
    }
    bool FbxStore(FBFbxObject* entry, kFbxObjectStore phase) override
    {
        Log("store " + std::to_string(phase) + " storing " + std::to_string(GetObjectStatus(kFBStatusStoring)));
        // Phases are bit flags, so this tests a bit and not equality. The block is written in one
        // phase only; the other phases leave just their log line.
        if (phase & kFBStoreChildren) {
            entry->FieldWriteBegin("Probe");
            entry->FieldWriteC(mStored.c_str());
            entry->FieldWriteD(1.5);
            entry->FieldWriteI(7);
            entry->FieldWriteEnd();
        }
        return FBDevice::FbxStore(entry, phase);
    }
    bool FbxRetrieve(FBFbxObject* entry, kFbxObjectStore phase) override
    {
        std::string line = "retrieve " + std::to_string(phase) + " retrieving " +
                           std::to_string(GetObjectStatus(kFBStatusRetrieving));
        // The reads must follow the order of the writes in FbxStore: text, double, integer. If the
        // block is absent, the line ends after the status flag.
        if ((phase & kFBStoreChildren) && entry->FieldReadBegin("Probe")) {
            const std::string text = entry->FieldReadC();
            const double number = entry->FieldReadD();
            const int integer = entry->FieldReadI();
            entry->FieldReadEnd();
            line += " " + text + " " + std::to_string(number) + " " + std::to_string(integer);
            // Read by name, after the "Probe" block is closed. FbxStore does not write this field,
            // so the address shows up in the log only when something else put it into the scene.
            const std::string address = entry->FieldReadC("NetworkAddress", "");
            if (!address.empty()) line += " address " + address;
        }
        Log(line);
        return FBDevice::FbxRetrieve(entry, phase);
    }

    std::string mStored = "hello";

private:
    FBModelTemplate* mRoot = nullptr;
    FBAnimationNode* mTranslation = nullptr;
    FBAnimationNode* mRotation = nullptr;
    bool mRecording = false;
};

HIObject CreateProbe(HIObject, const char* name, void*)
{
    auto* device = new ProbeDevice(name);
    device->mAllocated = true;
    device->mUniqueClassName = "ProbeDevice";
    // A device that fails to create itself is deleted here, since the null result leaves the
    // caller nothing to delete.
    if (!device->FBCreate()) {
        device->FBDelete();
        return nullptr;
    }
    return device->GetHIObject();
}

void RegisterOnce()
{
    // The load operation may reach the entry point more than once; the flag keeps the classes from
    // being registered twice.
    static std::once_flag once;
    std::call_once(once, [] {
        Log("register");
        FBObject_Register("Boxes/Devices", "Probe Device", "Probe", CreateProbe, true, "probe.tif");
        // The second entry uses the name that CreateProbe puts in mUniqueClassName, which is also
        // the class name found in a saved scene. Both entries share one creator, so a restored
        // device is built just like an added one.
        FBObject_Register("FbxStorable/Device", "ProbeDevice", "Probe", CreateProbe, true, "probe.tif");
    });
}

}  // namespace

FBSDK_EXPORT bool FBLibraryAttachNotify(HIObject, unsigned reason)
{
    Log("attach " + std::to_string(reason));
    return true;
}
FBSDK_EXPORT bool LIBRARY_INIT()
{
    Log("init");
    return true;
}
FBSDK_EXPORT void EntryPointProbe(kFBDllOperation operation)
{
    Log("entry " + std::to_string(operation));
    if (operation == kFBDllLoad) RegisterOnce();
}

FBSDK_EXPORT const char* ProbeLog()
{
    // The caller gets a pointer into this copy, not into gLog, so later log lines cannot move the
    // text under it. The pointer holds until the next call of ProbeLog.
    static std::string copy;
    std::lock_guard lock(gLogMutex);
    copy = gLog;
    return copy.c_str();
}
FBSDK_EXPORT void ProbeClearLog()
{
    std::lock_guard lock(gLogMutex);
    gLog.clear();
}
// Holds (or releases) every sample's keying after its first node.
FBSDK_EXPORT void ProbeHoldKeying(bool hold)
{
    std::lock_guard lock(gGateMutex);
    gHoldKeying = hold;
    // Wakes a parked callback when the hold is lifted. Setting the hold wakes nobody usefully, as
    // the predicates are checked again.
    gGate.notify_all();
}
// True once an input notification is held there (within timeoutMs).
FBSDK_EXPORT bool ProbeWaitKeyingHeld(int timeoutMs)
{
    std::unique_lock lock(gGateMutex);
    // Returns at once if a callback is already parked, and false if none is by the end of the
    // timeout.
    return gGate.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gKeyingHeld; });
}
