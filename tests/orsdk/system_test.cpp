// The host system: clock, takes and their curves, reference times and transport.
#include "fbsdk/fbsdk.h"
#include "orhost/host_clock.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "orhost/live_objects.h"

#include <gtest/gtest.h>

using namespace ORSDK2019;

namespace {

// Checks the state that the host keeps for the whole process: clock, takes, reference times,
// transport flags and the idle event. FBSystem, FBReferenceTime and FBPlayerControl are thin views
// of it, so tests use temporaries freely and expect a change made through one to be seen through
// another. The orhost functions play the host's part, changing that state or reading it back. As
// it outlives each test, the fixture resets takes, reference times and flags; the clock test and
// the idle test undo their own changes.
class SystemTest : public ::testing::Test {
protected:
    // Without these resets the next test would start from this one's state: the take test expects
    // to begin with "Take 001", the reference time test expects index 0 to be free, and the
    // transport test expects both flags to be off.
    void TearDown() override
    {
        orhost::DeleteAllTakes();
        orhost::ClearReferenceTimes();
        orhost::SetTransportFlags(false, false);
    }
};

TEST_F(SystemTest, SystemTimeIsTheHostClock)
{
    // The virtual clock stands still until it is advanced, so the times can be compared exactly:
    // 1000 ms, then 1012 ms.
    orhost::HostClock::UseVirtual(orhost::ms(1000));
    FBSystem system;
    EXPECT_EQ(system.SystemTime.Get(), orhost::ms(1000));
    orhost::HostClock::Advance(orhost::ms(12));
    EXPECT_EQ(static_cast<FBTime>(system.SystemTime), orhost::ms(1012));
    // TearDown does not touch the clock, so the real one has to be put back here.
    orhost::HostClock::UseReal();
}

TEST_F(SystemTest, ThereIsAlwaysACurrentTakeAndTheHostChoosesIt)
{
    FBSystem system;
    FBTake* first = system.CurrentTake;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->LongName.Get(), "Take 001");
    EXPECT_EQ(FBSystem().CurrentTake.Get(), first) << "every FBSystem sees the same host";

    // Adding a take does not make it current; that needs SetCurrentTake.
    FBTake* second = orhost::AddTake("Take 002");
    EXPECT_EQ(system.CurrentTake.Get(), first);
    orhost::SetCurrentTake(second);
    EXPECT_EQ(system.CurrentTake.Get(), second);
    // Built directly and not through AddTake, so the host does not list it. Choosing it is
    // ignored, and DeleteAllTakes leaves it alive.
    FBTake stranger("not the host's");
    orhost::SetCurrentTake(&stranger);
    EXPECT_EQ(system.CurrentTake.Get(), second);
    EXPECT_EQ(orhost::Takes(), (std::vector<FBTake*>{first, second}));

    orhost::DeleteAllTakes();
    EXPECT_EQ(orhost::LiveObjectCount("FBTake"), 1) << "only the local one is left";
}

TEST_F(SystemTest, TakeLayersAndSpan)
{
    FBTake* take = FBSystem().CurrentTake;
    EXPECT_EQ(orhost::HostSide::GetLayerCount(*take), 1);
    take->SetCurrentLayer(2);
    EXPECT_EQ(take->GetCurrentLayer(), 0) << "a layer the take does not have is ignored";
    orhost::HostSide::SetLayerCount(*take, 3);
    take->SetCurrentLayer(2);
    EXPECT_EQ(take->GetCurrentLayer(), 2);
    // The current layer was 2, which two layers no longer include, so it falls back to the last
    // one, 1.
    orhost::HostSide::SetLayerCount(*take, 2);
    EXPECT_EQ(take->GetCurrentLayer(), 1);
    // A take keeps at least one layer, so a count of 0 becomes 1.
    orhost::HostSide::SetLayerCount(*take, 0);
    EXPECT_EQ(orhost::HostSide::GetLayerCount(*take), 1);

    // The two timecodes are ten seconds apart with no frames, so the duration comes to exactly
    // 10000 ms.
    FBTimeCode start(FBTimeCode::PAL_25), stop(FBTimeCode::PAL_25);
    start.SetTimeCode(1, 0, 0, 0);
    stop.SetTimeCode(1, 0, 10, 0);
    take->LocalTimeSpan = FBTimeSpan(start.GetTime(), stop.GetTime());
    EXPECT_EQ(take->LocalTimeSpan.Get().GetDuration(), orhost::ms(10000));
}

TEST_F(SystemTest, RecordingGoesIntoTheTakesCurveForTheCurrentLayerAndOutlivesTheNode)
{
    FBTake* take = FBSystem().CurrentTake;
    // The layer has to exist before it is chosen, or SetCurrentLayer(1) would be ignored and the
    // recording would go to layer 0.
    orhost::HostSide::SetLayerCount(*take, 2);
    take->SetCurrentLayer(1);
    auto* device = new FBDevice("device");
    FBAnimationNode* node = device->AnimationNodeOutCreate(7, "Alpha:Head", "Lcl Translation");

    // Points the node at a curve owned by the current take, picked by node and current layer. Keys
    // are added to that target, which is why the node's own key count is still 0 after recording
    // is done.
    device->RecordingInitAnimation(node);
    FBAnimationNode* target = node->GetAnimationToRecord();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(orhost::HostSide::GetRecordCurve(*take, node, 1), target);
    const double values[3] = {1, 2, 3};
    target->KeyAdd(orhost::ms(5), values);
    device->RecordingDoneAnimation(node);
    EXPECT_EQ(node->GetAnimationToRecord(), nullptr);
    EXPECT_EQ(node->GetKeyCount(), 0);

    // Deleting the device destroys its node too. The curve must keep its own copy of the node's
    // name and data type, as its source pointer is cleared.
    device->FBDelete();
    auto curves = orhost::HostSide::GetCurves(*take);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0].source, nullptr) << "the destroyed node is forgotten";
    EXPECT_EQ(curves[0].sourceName, "Alpha:Head");
    EXPECT_EQ(curves[0].dataType, "Lcl Translation");
    EXPECT_EQ(curves[0].layer, 1);
    EXPECT_EQ(curves[0].curve->GetKeyCount(), 1) << "the recording stays with the take";
    EXPECT_EQ(orhost::HostSide::GetRecordCurve(*take, nullptr, 0), nullptr);
}

TEST_F(SystemTest, DeletingATakeStopsNodesRecordingIntoIt)
{
    FBDevice device("device");
    FBAnimationNode* node = device.AnimationNodeOutCreate(0, "n", "Lcl Translation");
    device.RecordingInitAnimation(node);
    ASSERT_NE(node->GetAnimationToRecord(), nullptr);
    // Done while the node is still recording, so its target has to be cleared or it would point
    // into a deleted take.
    orhost::DeleteAllTakes();
    EXPECT_EQ(node->GetAnimationToRecord(), nullptr);
    // Curves are FBAnimationNode objects as well, so a count of 1 means the take's curve is gone
    // and the device's node is left.
    EXPECT_EQ(orhost::LiveObjectCount("FBAnimationNode"), 1);
}

TEST_F(SystemTest, ReferenceTimesKeepStableIndicesAndPublishedTimes)
{
    FBReferenceTime references;
    const int a = references.Add("TrelmOpticalTimecode");
    const int b = FBReferenceTime().Add("Other");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(references.Add(nullptr), -1);
    references.SetTime(a, orhost::ms(3600000), orhost::ms(42));
    // Index 9 was never handed out, so the call is ignored and adds no entry.
    references.SetTime(9, orhost::ms(1), orhost::ms(1));

    auto entries = orhost::ReferenceTimes();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "TrelmOpticalTimecode");
    EXPECT_TRUE(entries[0].hasTime);
    EXPECT_EQ(entries[0].referenceTime, orhost::ms(3600000));
    EXPECT_EQ(entries[0].systemTime, orhost::ms(42));
    EXPECT_FALSE(entries[1].hasTime);

    references.Remove(a);
    // Removing the same index twice does nothing the second time; the other entry must survive.
    references.Remove(a);
    entries = orhost::ReferenceTimes();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].index, b) << "removing one leaves the other's index alone";
    EXPECT_EQ(references.Add("Again"), 0) << "the lowest free index is reused";
    references.SetTime(b, orhost::ms(7), orhost::ms(8));
    // With index 0 taken again, b's entry is back in second place, and its index still works after
    // the removal and the reuse.
    EXPECT_EQ(orhost::ReferenceTimes()[1].referenceTime, orhost::ms(7));
}

TEST_F(SystemTest, TransportFlagsAreTheHosts)
{
    FBPlayerControl player;
    EXPECT_FALSE(player.IsPlaying);
    EXPECT_FALSE(player.IsRecording);
    // The player object was made before this change and still sees it, since it reads the host's
    // flags at each query.
    orhost::SetTransportFlags(true, false);
    EXPECT_TRUE(player.IsPlaying);
    EXPECT_FALSE(player.IsRecording);
    orhost::SetTransportFlags(true, true);
    EXPECT_TRUE(FBPlayerControl().GetIsRecording());
}

TEST_F(SystemTest, UIIdleIsOneHostEvent)
{
    struct Counter {
        int calls = 0;
        void OnIdle(HISender, HKEvent) { ++calls; }
    } counter;
    FBSystem().OnUIIdle.Add(&counter, &Counter::OnIdle);
    orhost::HostSide::Fire(FBSystem().OnUIIdle);
    // The event outlives the local counter, so the handler must be removed before the test ends.
    // The second Fire shows that it is gone: the count stays at 1.
    FBSystem().OnUIIdle.Remove(&counter, &Counter::OnIdle);
    orhost::HostSide::Fire(FBSystem().OnUIIdle);
    EXPECT_EQ(counter.calls, 1);
}

}  // namespace
