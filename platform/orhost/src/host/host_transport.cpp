// The host's transport: play, stop and recording into the current take.
#include "orhost/host.h"

#include "host_state.h"

#include "orhost/host_side.h"
#include "orhost/host_system.h"

namespace orhost {

using namespace ORSDK2019;

FBTime Host::LocalTime() const { return mState->LocalTime(); }

void Host::SetLocalTime(FBTime time)
{
    std::lock_guard lock(mState->transportMutex);
    if (mState->playing) {
        mState->localAtPlay = time;
        mState->systemAtPlay = HostClock::Now();
    } else {
        mState->localStopped = time;
    }
}

FBTake* Host::CurrentTake() const { return orhost::CurrentTake(); }

void Host::Play()
{
    FBTime local, system;
    {
        std::lock_guard lock(mState->transportMutex);
        if (mState->playing) return;
        mState->localAtPlay = mState->localStopped;
        mState->systemAtPlay = HostClock::Now();
        mState->playing = true;
        local = mState->localAtPlay;
        system = mState->systemAtPlay;
        SetTransportFlags(true, mState->recording);
    }
    for (FBDevice* device : Devices()) {
        CallTimer timer(mState->longestMainCall);
        device->DeviceTransportNotify(kFBTransportPlay, local, system);
    }
}

void Host::Stop()
{
    if (mState->recording) {
        StopRecording();
        return;
    }
    FBTime local;
    {
        std::lock_guard lock(mState->transportMutex);
        if (!mState->playing) return;
    }
    local = mState->LocalTime();
    {
        std::lock_guard lock(mState->transportMutex);
        mState->playing = false;
        mState->localStopped = local;
        SetTransportFlags(false, mState->recording);
    }
    for (FBDevice* device : Devices()) {
        CallTimer timer(mState->longestMainCall);
        device->DeviceTransportNotify(kFBTransportStop, local, HostClock::Now());
    }
}

void Host::StartRecording()
{
    if (mState->recording) return;
    // No input notification may key while the record curves are being handed out, or the
    // first keys of a sample would land on the live nodes of some models only.
    DevicesLock noInputCycle(mState->devicesMutex, DevicesLock::kExclusive);
    {
        std::lock_guard lock(mState->transportMutex);
        mState->recording = true;
        mState->recordStart = mState->playing ? mState->localAtPlay + (HostClock::Now() - mState->systemAtPlay)
                                              : mState->localStopped;
        SetTransportFlags(mState->playing, true);
    }
    for (FBDevice* device : Devices()) {
        device->RecordMode = true;
        CallTimer timer(mState->longestMainCall);
        for (FBAnimationNode* node : orhost::HostSide::AnimationNodesOut(*device)) device->RecordingInitAnimation(node);
    }
    Play();
}

void Host::StopRecording()
{
    if (!mState->recording) return;
    // An input notification that is keying a sample finishes it before the record curves are
    // taken away, so every model of the sample gets its key.
    DevicesLock noInputCycle(mState->devicesMutex, DevicesLock::kExclusive);
    const FBTime local = mState->LocalTime();
    const FBTime system = HostClock::Now();
    {
        std::lock_guard lock(mState->transportMutex);
        mState->playing = false;
        mState->localStopped = local;
        SetTransportFlags(false, true);
    }
    std::vector<FBDevice*> devices = Devices();
    for (FBDevice* device : devices) {
        const std::uint64_t acknowledged = orhost::HostSide::GetAckCount(*device);
        {
            CallTimer timer(mState->longestMainCall);
            device->DeviceTransportNotify(kFBTransportStop, local, system);
        }
        // A device may key the take's last samples at its stop.
        mState->samplesWhileRecording.fetch_add(orhost::HostSide::GetAckCount(*device) - acknowledged);
    }

    FBTake* take = CurrentTake();
    const FBTimeSpan before = take->LocalTimeSpan;
    for (FBDevice* device : devices) {
        CallTimer timer(mState->longestMainCall);
        for (FBAnimationNode* node : orhost::HostSide::AnimationNodesOut(*device)) device->RecordingDoneAnimation(node);
    }
    // A device that knows better (its timecode) sets the span itself; otherwise the take
    // spans what the transport ran.
    if (take->LocalTimeSpan.Get() == before) take->LocalTimeSpan = FBTimeSpan(mState->recordStart, local);

    for (FBDevice* device : devices) device->RecordMode = false;
    orhost::HostSide::DropRoomAhead(*take);
    std::lock_guard lock(mState->transportMutex);
    mState->recording = false;
    SetTransportFlags(false, false);
}

}  // namespace orhost
