// One host cycle: input notifications, evaluation (models follow their templates' nodes)
// and the idle event with the posted panel events.
#include "orhost/host.h"
#include "orhost/host_side.h"

#include "host_state.h"
#include "orhost/host_system.h"

#include <cstring>

namespace orhost {

using namespace ORSDK2019;

namespace {
// Copies node values to the bound models, each template before its children. A template without a
// model moves nothing, but its children are still visited.
void FollowTemplates(const std::vector<FBModelTemplate*>& templates)
{
    for (FBModelTemplate* modelTemplate : templates) {
        if (!modelTemplate) continue;
        if (FBModel* model = modelTemplate->Model.Get()) {
            for (FBAnimationNode* node : modelTemplate->AnimationNodes.Snapshot()) {
                if (!node) continue;
                double value[3] = {0, 0, 0};
                // A node with no data to read leaves the model where it was, rather than moving it
                // to zero.
                if (!node->ReadData(value)) continue;
                const std::string& type = node->GetDataType();
                if (type == "Lcl Translation") model->Translation = FBVector3d(value[0], value[1], value[2]);
                else if (type == "Lcl Rotation") model->Rotation = FBVector3d(value[0], value[1], value[2]);
            }
        }
        FollowTemplates(modelTemplate->Children.Snapshot());
    }
}
}  // namespace

void FollowTemplateNodes(FBDevice* device)
{
    if (device) FollowTemplates(device->ModelTemplate.Snapshot());
}

// While playing, the time is the start position plus what the clock has run since: started at
// local 2 s when the clock read 10 s, it gives 5 s at clock 13 s. When stopped, the stored
// position stands still.
FBTime Host::State::LocalTime() const
{
    std::lock_guard lock(transportMutex);
    return playing ? localAtPlay + (HostClock::Now() - systemAtPlay) : localStopped;
}

// Lets each device evaluate, then moves its models to the node values that result. The count rises
// once per pass, however many devices there are.
void Host::State::EvaluateDevices()
{
    DevicesLock devicesLock(devicesMutex, DevicesLock::kShared);
    for (FBDevice* device : devices) {
        FBEvaluateInfo info(LocalTime(), HostClock::Now());
        FBAnimationNode* firstNode = orhost::HostSide::FirstAnimationNodeOut(*device);
        {
            // The inner scope ends the timing with the callback, so moving the models is not
            // charged to the device.
            CallTimer timer(longestEvaluationCall);
            device->AnimationNodeNotify(firstNode, &info);
        }
        // A binding or clean-up that is reshaping the tree right now: follow next cycle.
        if (SceneLock::HeldByThisThread()) {
            // The thread already holds the scene lock, as in a panel event that evaluates. Trying
            // to lock the same shared_mutex again would be undefined behaviour, so the walk runs
            // under the existing hold.
            FollowTemplateNodes(device);
        } else if (sceneMutex.try_lock_shared()) {
            FollowTemplateNodes(device);
            sceneMutex.unlock_shared();
        }
    }
    evaluations.fetch_add(1);
}

bool Host::State::NotifyInput(bool chooseAction, kDeviceIOs action)
{
    DevicesLock devicesLock(devicesMutex, DevicesLock::kShared);
    bool inTake = false;  // stays as read: recording starts and stops under devicesMutex exclusive
    {
        // Released before the devices are called: LocalTime in the loop below locks the same
        // mutex, which a thread cannot take twice.
        std::lock_guard lock(transportMutex);
        if (chooseAction) action = playing ? kIOPlayModeRead : kIOStopModeRead;
        inTake = recording;
    }
    bool sampled = false;
    for (FBDevice* device : devices) {
        FBDeviceNotifyInfo info(LocalTime(), HostClock::Now());
        // The samples taken in this call are the growth of the device's counter: 7 before and 10
        // after means three.
        const std::uint64_t acknowledged = orhost::HostSide::GetAckCount(*device);
        {
            CallTimer timer(longestInputCall);
            device->DeviceIONotify(action, info);
        }
        const std::uint64_t taken = orhost::HostSide::GetAckCount(*device) - acknowledged;
        sampled = sampled || taken != 0;
        if (inTake) samplesWhileRecording.fetch_add(taken);
    }
    inputNotifications.fetch_add(1);
    return sampled;
}

void Host::State::RunUIEvents()
{
    std::deque<std::function<void()>> due;
    {
        std::lock_guard lock(uiMutex);
        // Empties the queue in one short hold. The events then run without uiMutex, so one of them
        // can post another, which waits for the next cycle.
        due.swap(uiEvents);
    }
    for (auto& event : due) {
        // In the host's lock order, so an event may evaluate or notify the devices.
        DevicesLock devicesLock(devicesMutex, DevicesLock::kShared);
        // Both locks are taken anew for each event, which lets the other threads in between two
        // events.
        SceneLock sceneLock(sceneMutex, SceneLock::kExclusive);
        CallTimer timer(longestUserInterfaceCall);
        event();
    }
    {
        // The idle event fires after the events' locks are released, so its handlers run without a
        // scene lock from here.
        FBSystem system;
        CallTimer timer(longestUserInterfaceCall);
        orhost::HostSide::Fire(system.OnUIIdle);
    }
    MakeRoomInRecordCurves();
}

void Host::State::MakeRoomInRecordCurves()
{
    {
        std::lock_guard lock(transportMutex);
        // Returns before the scene lock is touched when nothing records; otherwise the transport
        // mutex is released first, so the two are not held together here.
        if (!recording) return;
    }
    // A new scene deletes the takes under the scene lock.
    SceneLock sceneLock(sceneMutex, SceneLock::kShared);
    if (FBTake* take = orhost::CurrentTake()) orhost::HostSide::MakeRoomAhead(*take);
}

void Host::Evaluate() { mState->EvaluateDevices(); }
// The action given here is ignored, since true makes NotifyInput choose it from the transport
// state.
void Host::InputNotify() { mState->NotifyInput(true, kIOStopModeRead); }
void Host::InputNotify(kDeviceIOs action) { mState->NotifyInput(false, action); }
void Host::UIIdle() { mState->RunUIEvents(); }
void Host::Advance(FBTime delta) { HostClock::Advance(delta); }

// The order matters: the clock moves first so the devices are called at the new time, input comes
// before evaluation so its samples are evaluated in the same step, and posted events run last, so
// their changes reach the devices in the next step.
void Host::Step(FBTime delta)
{
    Advance(delta);
    InputNotify();
    Evaluate();
    UIIdle();
}

std::uint64_t Host::EvaluationCount() const { return mState->evaluations.load(); }
std::uint64_t Host::InputNotifyCount() const { return mState->inputNotifications.load(); }
std::uint64_t Host::SamplesAcknowledgedWhileRecording() const { return mState->samplesWhileRecording.load(); }

CallbackDurations Host::LongestCallbacks() const
{
    return {mState->longestMainCall.Milliseconds(), mState->longestEvaluationCall.Milliseconds(),
            mState->longestInputCall.Milliseconds(), mState->longestUserInterfaceCall.Milliseconds()};
}

// Only queues the event, which runs in the next user-interface cycle or UIIdle call. It takes no
// lock but uiMutex, so a device callback or a running event may post too.
void Host::PostUIEvent(std::function<void()> event)
{
    {
        std::lock_guard lock(mState->uiMutex);
        mState->uiEvents.push_back(std::move(event));
    }
    mState->wake.notify_all();
}

}  // namespace orhost
