// The host system: its clock, the current scene and take, reference times and transport.
//
// These objects are views of the one host: every FBSystem, FBReferenceTime or
// FBPlayerControl a plug-in constructs reads and writes the same host state.
//
//   FBSystem system;
//   FBTime now = system.SystemTime;               // host clock (real or virtual)
//   system.Scene->NamespaceExist("Alpha");
//   system.CurrentTake->SetCurrentLayer(0);
#pragma once

#include "fbsdk/fbcore.h"
#include "fbsdk/fbtime.h"

namespace ORSDK2019 {

class FBScene;
class FBTake;

// A take: animation layers and a time span.
class FBTake : public FBComponent {
public:
    static int TypeInfo;
    explicit FBTake(const char* name);
    const char* ClassName() const override { return "FBTake"; }

    int GetCurrentLayer() const;
    void SetCurrentLayer(int layer);
    // Host side: how many layers the take has (the base layer 0 always exists).
    int GetLayerCount() const;
    void SetLayerCount(int count);

    FBProperty<FBTimeSpan> LocalTimeSpan;

private:
    std::atomic<int> mCurrentLayer{0};
    std::atomic<int> mLayerCount{1};
};

// The open scene's namespaces (the text before the first ':' of its models' names).
class FBScene : public FBComponent {
public:
    static int TypeInfo;
    FBScene();
    const char* ClassName() const override { return "FBScene"; }

    bool NamespaceExist(const char* name) const;
    // Deletes the namespace: its models keep their objects but lose the namespace from
    // their names. False when there is no such namespace.
    bool NamespaceDelete(const char* name);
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
    FBSystemTakeProperty CurrentTake;
    // Raised by the host's user-interface thread whenever it is idle.
    FBPropertyEvent& OnUIIdle;
};

// The host's list of named reference times (e.g. a device's timecode).
class FBReferenceTime {
public:
    FBReferenceTime() = default;
    // Adds an entry and returns its index (stable until it is removed).
    int Add(const char* name);
    void Remove(int index);
    // Publishes the entry's reference time as it was at the given system time.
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
