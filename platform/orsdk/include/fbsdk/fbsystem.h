// The host system: its clock, the current scene and take, reference times and transport.
//
// These objects are views of the one host: every FBSystem, FBReferenceTime or
// FBPlayerControl a plug-in constructs reads and writes the same host state. The host
// changes that state through orhost/host_system.h (takes, transport, reference times).
//
//   FBSystem system;
//   FBTime now = system.SystemTime;               // host clock (real or virtual)
//   system.Scene->NamespaceExist("Alpha");
//   system.CurrentTake->SetCurrentLayer(0);
//
// Threads: all of it is safe to use from any host thread.
#pragma once

#include "fbsdk/fbcore.h"
#include "fbsdk/fbtime.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace FBSDK_API ORSDK2019 {

class FBAnimationNode;
class FBModel;
class FBScene;
class FBTake;

// One recorded curve of a take: the keys that recording a node on one layer gave.
struct FBTakeCurve {
    // The node that was recorded; null once that node has been destroyed (the keys stay).
    FBAnimationNode* source = nullptr;
    std::string sourceName;  // the recorded node's name and data type, kept for the scene
    std::string dataType;
    int layer = 0;
    FBAnimationNode* curve = nullptr;  // owned by the take; its keys are the recording
};

// A take: animation layers (layer 0, the base layer, always exists), a time span and the
// curves recorded into it. The host owns its takes (orhost/host_system.h).
class FBTake : public FBComponent {
public:
    static int TypeInfo;
    explicit FBTake(const char* name);
    ~FBTake() override;
    const char* ClassName() const override { return "FBTake"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    int GetCurrentLayer() const;
    // Ignored for a layer the take does not have.
    void SetCurrentLayer(int layer);

    FBProperty<FBTimeSpan> LocalTimeSpan;

private:
    friend class orsdk_host::HostSide;
    // How many layers the take has; at least 1. Lowering it below the current layer moves
    // the current layer to the last one left (curves of the dropped layers stay).
    int GetLayerCount() const;
    void SetLayerCount(int count);
    // The take's curve for recording source on layer, made on first use (named and typed as
    // the source). Null for a null source or a layer the take does not have.
    FBAnimationNode* GetRecordCurve(FBAnimationNode* source, int layer);
    // Every curve recorded into the take, in the order they were made.
    std::vector<FBTakeCurve> GetCurves() const;
    // Drops the link to a node that is being destroyed; its curves stay.
    void ForgetSource(const FBAnimationNode* source);
    // Room ahead (FBAnimationNode::MakeRoomAhead) in every curve a node records into now, so
    // keying never waits for a curve to grow; the host's idle calls it while recording.
    // DropRoomAhead frees that room in every curve once the recording ends.
    void MakeRoomAhead();
    void DropRoomAhead();

private:
    mutable std::mutex mMutex;  // layers and curves
    int mCurrentLayer = 0;
    int mLayerCount = 1;
    std::vector<FBTakeCurve> mCurves;
    // Positions in mCurves of each live source's curves (one per layer recorded).
    std::unordered_map<const FBAnimationNode*, std::vector<std::size_t>> mCurvesOfSource;
};

// The open scene: its models (in creation order) and its namespaces. A namespace comes into
// being when a model whose name has one (the text before the first ':') is made or renamed,
// and lasts until NamespaceDelete, even once no model carries it.
class FBScene : public FBComponent {
public:
    static int TypeInfo;
    FBScene();
    const char* ClassName() const override { return "FBScene"; }
    int GetTypeId() const override { return TypeInfo; }
    bool Is(int typeId) const override;

    bool NamespaceExist(const char* name) const;
    // Deletes the namespace: its models keep their objects but lose the namespace from
    // their names ("Alpha:Hips" becomes "Hips"). False when there is no such namespace.
    bool NamespaceDelete(const char* name);

    // The first model, in creation order, whose label name is exactly labelName; or null.
    FBModel* FindModel(const std::string& labelName) const;

private:
    friend class orsdk_host::HostSide;
    std::vector<FBModel*> GetModels() const;
    std::vector<std::string> GetNamespaces() const;
    friend class FBModel;
    void AddModel(FBModel* model);
    void RemoveModel(FBModel* model);
    // A model's name changed: refiles it under its new name, notes its namespace.
    void NoteName(FBModel* model);

    // Every model is filed by creation order and by name, through links the model keeps
    // (FBModel::SceneFiling), so that finding, adding and removing one takes the same time
    // in a scene of 100 models as in one of 100,000 (renaming one onto a name that many
    // hold walks those made after it).
    struct Named {
        FBModel* first = nullptr;  // in creation order
        FBModel* last = nullptr;
    };
    // Under mMutex.
    void FileNameLocked(FBModel* model, std::string name);
    void UnfileNameLocked(FBModel* model);

    mutable std::mutex mMutex;
    std::uint64_t mNextOrder = 0;
    std::size_t mModelCount = 0;
    FBModel* mFirstModel = nullptr;  // in creation order
    FBModel* mLastModel = nullptr;
    std::unordered_map<std::string, Named> mModelsByName;
    std::set<std::string> mNamespaces;
};

// Read-only view properties of FBSystem.
struct FBSystemTimeProperty {
    FBTime Get() const;
    operator FBTime() const { return Get(); }
};
struct FBSystemSceneProperty {
    FBScene* Get() const;
    operator FBScene*() const { return Get(); }
    FBScene* operator->() const { return Get(); }
};
struct FBSystemTakeProperty {
    FBTake* Get() const;
    operator FBTake*() const { return Get(); }
    FBTake* operator->() const { return Get(); }
};

class FBSystem {
public:
    FBSystem();
    // The host's system time: real monotonic time since the host started, or the virtual
    // clock that a stepped host (or a test) advances (see orhost/host_clock.h).
    FBSystemTimeProperty SystemTime;
    FBSystemSceneProperty Scene;
    // Never null: the host always has a current take (a first "Take 001" is made on demand).
    FBSystemTakeProperty CurrentTake;
    // Raised by the host's user-interface thread whenever it is idle.
    FBPropertyEvent& OnUIIdle;
};

// The host's list of named reference times (e.g. a device's timecode).
class FBReferenceTime {
public:
    FBReferenceTime() = default;
    // Adds an entry and returns its index: the lowest index that no entry holds, stable
    // until the entry is removed. -1 for a null name.
    int Add(const char* name);
    // Ignored for an index that holds no entry.
    void Remove(int index);
    // Publishes the entry's reference time as it was at the given system time; ignored for
    // an index that holds no entry.
    void SetTime(int index, FBTime referenceTime, FBTime systemTime);
};

// The host transport's state.
class FBPlayerControl {
public:
    FBPlayerControl() = default;
    bool GetIsRecording() const;
    bool GetIsPlaying() const;
    struct Flag {
        bool (FBPlayerControl::*read)() const;
        const FBPlayerControl* self;
        operator bool() const { return (self->*read)(); }
    };
    const Flag IsRecording{&FBPlayerControl::GetIsRecording, this};
    const Flag IsPlaying{&FBPlayerControl::GetIsPlaying, this};
};

}  // namespace ORSDK2019
