// The headless host driving the probe plug-in: loading, devices, binding, cycles,
// transport and threads.
#include "host_probe_fixture.h"

#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "orhost/registry.h"

#include <test_support/scratch_dir.h>
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using namespace ORSDK2019;
using orhost::ms;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These cases use no fixture, since they need a host into which nothing has been loaded; the
// terminal output is therefore muted here.
TEST(HostLoadTest, RefusesWhatIsNotADevicePlugin)
{
    orhost::ProgressLog::SetTerminalMuted(true);
    const test_support::ScratchDir scratch("not-a-plugin");
    const std::string text = (scratch / "not_a_library.so").string();
    std::ofstream(text) << "plain text";
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {"/nonexistent/libTrelmMotionBuilderPlugin.so",
         "Plug-in not found: /nonexistent/libTrelmMotionBuilderPlugin.so"},
        {"", "Plug-in not found"},
        {text, "Cannot load plug-in " + text},
        {NO_ENTRY_PLUGIN_PATH, "exports no EntryPointProbe"},
    };
    // One host takes all the cases in turn, so a failed load must leave it able to try the next
    // path. The cases go from a file that is not there, to one that is no library, to a library
    // that lacks the entry point.
    orhost::Host host;
    for (const Case& c : cases) {
        orhost::Result loaded = host.LoadPlugin(c.path, kProbeEntryPoint);
        EXPECT_FALSE(loaded.ok) << c.path;
        EXPECT_THAT(loaded.message, HasSubstr(c.message));
    }
    // No plug-in was loaded, so no such device is registered. The failure comes back as an empty
    // Expected whose message quotes the name asked for.
    const orhost::Expected<FBDevice*> missing = host.AddDevice("Probe Device-does-not-exist");
    EXPECT_FALSE(missing);
    EXPECT_THAT(missing.message, HasSubstr("\"Probe Device-does-not-exist\""));
}

TEST(HostLoadTest, PluginBesideTheProgramIsInTheLibraryFolder)
{
    // Test programs live in <build>/bin, so the plug-in beside them is <build>/lib/<file>.
    EXPECT_THAT(orhost::Host::PluginPathBeside("libProbe.so"), ::testing::EndsWith("/lib/libProbe.so"));
}

TEST_F(ProbeHostTest, LoadingRepeatsTheNotificationsWhichThePluginAnswersOnce)
{
    // SetUp has already loaded the plug-in once and then cleared the log, so the three lines
    // expected below come from this second load alone.
    ASSERT_TRUE(mHost->LoadPlugin(PROBE_PLUGIN_PATH, kProbeEntryPoint).ok);
    // Attach (reason 1), then LIBRARY_INIT, then the entry point with operation 0.
    EXPECT_THAT(Lines(), ElementsAre("attach 1", "init", "entry 0"));
    int probeEntries = 0;
    for (const orhost::Registration& entry : mHost->Registrations())
        if (entry.description == "Probe") {
            ++probeEntries;
            EXPECT_EQ(entry.icon, "probe.tif");
        }
    // The host's registrations span both loads, and two is the total after the second one.
    EXPECT_EQ(probeEntries, 2);
}

// Covers both ways to bind: the root through the host, and the bone by setting its template's
// Model. Only the first shows up as a bind line in the log. Binding moves nothing by itself; the
// models take their values when the host evaluates.
TEST_F(ProbeHostTest, BindingNotifiesWithTheTemplateIndexAndModelsFollowNodes)
{
    FBDevice* device = mHost->AddDevice("Probe Device").ValueOr(nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->LongName.Get().str(), "Probe Device");
    FBModel* root = mHost->NewModel(orhost::ModelKind::Null, "Performer");
    FBModel* bone = mHost->NewModel(orhost::ModelKind::Skeleton, "Performer:Bone", root);
    EXPECT_EQ(bone->Parent.Get(), root);

    FBModelTemplate* rootTemplate = mHost->RootTemplate(device);
    FBModelTemplate* boneTemplate = mHost->FindTemplate(device, "Bone");
    ASSERT_NE(boneTemplate, nullptr);
    EXPECT_TRUE(mHost->Bind(device, rootTemplate, root));
    EXPECT_EQ(rootTemplate->Model.Get(), root);
    boneTemplate->Model = bone;  // as the device itself would bind below the root

    // The expected x of the bone's translation goes with this time: 1500 ms gives 1.5, next to the
    // plain 2 and 3.
    mHost->SetLocalTime(ms(1500));
    mHost->Evaluate();
    EXPECT_EQ(bone->Translation.Get(), FBVector3d(1.5, 2, 3));
    EXPECT_EQ(bone->Rotation.Get(), FBVector3d(10, 20, 30));
    // The root template has no nodes: its model stays where it is.
    EXPECT_EQ(root->Translation.Get(), FBVector3d(0, 0, 0));

    // Unbinding has to empty the template as well as notify the device. The log filter matches the
    // start of a line, so this line is not counted among the bind lines.
    EXPECT_TRUE(mHost->Unbind(device, rootTemplate));
    EXPECT_EQ(rootTemplate->Model.Get(), nullptr);
    EXPECT_THAT(Lines("bind"), ElementsAre("bind 0 ProbeRoot Performer creating 0"));
    EXPECT_THAT(Lines("unbind"), ElementsAre("unbind 0 ProbeRoot"));
}

// Local time moves only while the transport plays. The first 100 ms and the last 500 ms pass while
// it is stopped, so just the 40 ms in between count and the log shows 0, 40, 40, 40. Without an
// argument InputNotify picks the read kind from the transport's state; the write has to be asked
// for. Both kinds add to the count, which ends at 4.
TEST_F(ProbeHostTest, InputNotificationsCarryTheTransportsLocalTime)
{
    ASSERT_TRUE(mHost->AddDevice("Probe Device"));
    mHost->Advance(ms(100));
    mHost->InputNotify();  // stopped: stop-mode read at local time 0
    mHost->Play();
    mHost->Advance(ms(40));
    mHost->InputNotify();  // playing: play-mode read, 40 ms in
    mHost->Stop();
    mHost->Advance(ms(500));
    mHost->InputNotify();  // stopped again: the local time stands
    mHost->InputNotify(kIOStopModeWrite);
    EXPECT_THAT(Lines("io"), ElementsAre("io 1 0", "io 0 40", "io 1 40", "io 3 40"));
    EXPECT_EQ(mHost->InputNotifyCount(), 4u);
}

// Follows one take from 1000 ms through five steps of 10 ms to 1050 ms. The stop notification
// still reports recording 1 and armed 1 with playing 0, so a device can tell that it was a take
// that ended; the flags are cleared only after that.
TEST_F(ProbeHostTest, RecordingArmsTheTransportAndKeysIntoTheTake)
{
    FBDevice* device = mHost->AddDevice("Probe Device").ValueOr(nullptr);
    ASSERT_NE(device, nullptr);
    mHost->SetLocalTime(ms(1000));
    mHost->Step(ms(0));  // samples taken before and after the take are not the take's
    mHost->StartRecording();
    for (int step = 0; step < 5; ++step) mHost->Step(ms(10));
    mHost->StopRecording();
    mHost->Step(ms(10));

    EXPECT_THAT(Lines("transport"), ElementsAre("transport 0 1000 recording 1 playing 1 armed 1",
                                                "transport 3 1050 recording 1 playing 0 armed 1"));
    EXPECT_THAT(Lines("record-init"), ElementsAre("record-init Bone_Translation", "record-init Bone_Rotation"));
    EXPECT_THAT(Lines("record-done"), ElementsAre("record-done Bone_Translation", "record-done Bone_Rotation"));
    // The probe sets no span itself, so the take spans what the transport ran.
    EXPECT_EQ(mHost->CurrentTake()->LocalTimeSpan.Get(), FBTimeSpan(ms(1000), ms(1050)));
    EXPECT_FALSE(FBPlayerControl().IsRecording);
    EXPECT_FALSE(device->RecordMode);

    std::size_t keys = 0;
    for (const FBTakeCurve& curve : orhost::HostSide::GetCurves(*mHost->CurrentTake()))
        keys += curve.curve->GetKeyCount();
    EXPECT_EQ(keys, 10u);  // five input cycles, two nodes
    // The device counts every sample: one before the take, five in it and one after. The host's
    // own count below leaves out the first and the last, so it agrees with the five keys on each
    // curve.
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), 7u);
    EXPECT_EQ(mHost->SamplesAcknowledgedWhileRecording(), 5u) << "one per keyed input cycle";
}

// The stop arrives while an input cycle is halfway through keying its second sample, and has to
// wait until that sample is complete.
TEST_F(ProbeHostTest, StoppingARecordingLetsTheSampleBeingKeyedFinishOnTheTake)
{
    ASSERT_TRUE(mHost->AddDevice("Probe Device"));
    mHost->StartRecording();
    mHost->Step(ms(10));
    mHost->Advance(ms(10));
    mHoldKeying(true);
    // The held sample blocks InputNotify, so it runs on a thread of its own while the test goes on
    // to issue the stop.
    auto input = std::async(std::launch::async, [&] { mHost->InputNotify(); });
    // Without this wait the stop could run before the sample has begun, and there would be nothing
    // for it to wait for.
    ASSERT_TRUE(mWaitKeyingHeld(5000));
    auto stop = std::async(std::launch::async, [&] { mHost->StopRecording(); });
    // Taking the record curves away now would send the rest of the sample to the live nodes.
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Releasing the sample lets the input cycle finish first and then the stop that waits on it;
    // get() returns once each is done.
    mHoldKeying(false);
    input.get();
    stop.get();

    const auto curves = orhost::HostSide::GetCurves(*mHost->CurrentTake());
    ASSERT_EQ(curves.size(), 2u);
    for (const FBTakeCurve& curve : curves) EXPECT_EQ(curve.curve->GetKeyCount(), 2) << "both samples on every curve";
    // The sample acknowledged once the stop had waited for it was keyed, so it is the take's;
    // one taken after the stop is not.
    mHost->Step(ms(10));
    EXPECT_EQ(mHost->SamplesAcknowledgedWhileRecording(), 2u);
}

// The counterpart at the other end of a take: a sample that began before the recording must not
// leave keys on the take or count towards it, even though it is acknowledged while the start is
// waiting.
TEST_F(ProbeHostTest, ASampleTakenAsTheRecordingStartsIsNotTheTakes)
{
    FBDevice* device = mHost->AddDevice("Probe Device").ValueOr(nullptr);
    ASSERT_NE(device, nullptr);
    mHoldKeying(true);
    auto input = std::async(std::launch::async, [&] { mHost->InputNotify(); });
    ASSERT_TRUE(mWaitKeyingHeld(5000));
    // Both counts are read while the sample is held, so its acknowledgement falls after them and
    // shows up in the differences checked at the end.
    const std::uint64_t acknowledgedBefore = orhost::HostSide::GetAckCount(*device);
    const std::uint64_t recordedBefore = mHost->SamplesAcknowledgedWhileRecording();
    auto start = std::async(std::launch::async, [&] { mHost->StartRecording(); });
    // A start that went ahead now would change the recording state under a sample that is half
    // done.
    EXPECT_EQ(start.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    mHoldKeying(false);
    input.get();
    start.get();
    mHost->StopRecording();

    std::size_t keys = 0;
    for (const FBTakeCurve& curve : orhost::HostSide::GetCurves(*mHost->CurrentTake()))
        keys += curve.curve->GetKeyCount();
    EXPECT_EQ(keys, 0u);
    // The device's own count went up by the sample during the start; the take holds none.
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device) - acknowledgedBefore, 1u);
    EXPECT_EQ(mHost->SamplesAcknowledgedWhileRecording() - recordedBefore, 0u);
}

// A panel event creates models, binds them and evaluates from within UIIdle, so the host must be
// open to such calls while it runs its events.
TEST_F(ProbeHostTest, PanelEventsMayCallTheHostBack)
{
    FBDevice* device = mHost->AddDevice("Probe Device").ValueOr(nullptr);
    ASSERT_NE(device, nullptr);
    FBModel* root = mHost->NewModel(orhost::ModelKind::Null, "Performer");
    bool ran = false;
    mHost->PostUIEvent([&] {
        FBModel* bone = mHost->NewModel(orhost::ModelKind::Skeleton, "Performer:Bone", root);
        mHost->Bind(device, mHost->RootTemplate(device), root);
        mHost->FindTemplate(device, "Bone")->Model = bone;
        mHost->Evaluate();
        // Comparing a value that only evaluation gives the bone shows that the nested calls took
        // effect, not just that they returned.
        ran = bone->Rotation.Get() == FBVector3d(10, 20, 30);
    });
    EXPECT_FALSE(ran);  // nothing runs before the host is idle
    mHost->UIIdle();
    EXPECT_TRUE(ran);
}

TEST_F(ProbeHostTest, ThreadedHostRunsEachThreadAndPanelEventsOnTheInterfaceThread)
{
    ASSERT_TRUE(mHost->AddDevice("Probe Device"));
    ASSERT_TRUE(mHost->RunThreaded(orhost::ThreadRates{200.0, 1.0, 5.0}));
    // A second start is refused while the threads run, and the first set carries on.
    EXPECT_FALSE(mHost->RunThreaded(60.0));
    EXPECT_FALSE(orhost::HostClock::IsVirtual());

    // The promise brings the event's thread id back to the test. The wait has a time limit, so an
    // event that is never run fails the test instead of hanging it.
    std::promise<std::thread::id> ranOn;
    mHost->PostUIEvent([&] { ranOn.set_value(std::this_thread::get_id()); });
    auto uiThread = ranOn.get_future();
    ASSERT_EQ(uiThread.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(uiThread.get(), std::this_thread::get_id());

    // How soon the threads get going depends on the machine, so the test polls for three rounds of
    // each kind and gives up after five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((mHost->EvaluationCount() < 3 || mHost->InputNotifyCount() < 3) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(mHost->EvaluationCount(), 3u);
    EXPECT_GE(mHost->InputNotifyCount(), 3u);
    mHost->StopThreads();
    EXPECT_FALSE(mHost->IsThreaded());
    // The count is read after StopThreads has returned. If it grew during the pause, a thread
    // would still be evaluating, and could do so while the host is being taken down.
    const auto evaluations = mHost->EvaluationCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(mHost->EvaluationCount(), evaluations);
}

// Deleting one device must leave the other in place, and a new scene must then remove that one
// along with the loose model. A device pointer is dead once its device is gone, so first is not
// used after DeleteDevice nor second after NewScene.
TEST_F(ProbeHostTest, DeletingADeviceAndANewSceneLeaveNothingBehind)
{
    FBDevice* first = mHost->AddDevice("Probe Device").ValueOr(nullptr);
    // This form names the device and a registry path, and its last argument becomes the device's
    // LongName.
    FBDevice* second = mHost->AddDevice("ProbeDevice", "FbxStorable/Device", "Second").ValueOr(nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->LongName.Get().str(), "Second");
    mHost->NewModel(orhost::ModelKind::Marker, "Loose:Marker");
    mHost->DeleteDevice(first);
    EXPECT_EQ(mHost->Devices(), std::vector<FBDevice*>{second});
    mHost->NewScene();
    EXPECT_TRUE(mHost->Devices().empty());
    EXPECT_TRUE(mHost->Models().empty());
    // Templates and nodes belong to the devices, so with both devices gone none may remain.
    // TearDown compares the remaining kinds of object with the snapshot from SetUp.
    EXPECT_EQ(orhost::LiveObjectCount("FBModelTemplate"), 0);
    EXPECT_EQ(orhost::LiveObjectCount("FBAnimationNode"), 0);
}
