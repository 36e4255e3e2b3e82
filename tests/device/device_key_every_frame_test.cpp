// Keying every frame: from a transport start with the switch on, an input notification keys
// every frame the client queued, in order, each at its own frame's time with its own values;
// evaluation then shows the newest. Without timecode the keys lie at the frame-number
// distance from the start frame, with timecode at each frame's timecode plus its sub-frame.
#include "live_device_fixture.h"

#include "orhost/host_side.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

using namespace ORSDK2019;
using orhost::ms;

namespace {

FBTime Seconds(double seconds)
{
    FBTime time;
    time.SetSecondDouble(seconds);
    return time;
}

}  // namespace

class KeyEveryFrameTest : public LiveDeviceTest {
protected:
    // Frames the client's queue received since it connected (waiting or dropped).
    std::uint64_t Received()
    {
        const auto queue = device->mDataReader->mClient->GetFrameQueueCount();
        return queue.QueuedFrames + queue.DroppedFrames;
    }

    // Each frame its own pose: LFHD at x mm, the Hip x mm up. While the client queues, the
    // next frame waits until this one arrived: a server lets a newer frame overtake one
    // still on its way.
    void StepPose(double x)
    {
        ASSERT_TRUE(engine->SetPose("Alpha", AlphaPose({0, 0, x}, {}, {x, 0, 0})));
        const bool queued = device->mDataReader->mClient->IsFrameQueueEnabled().Enabled;
        const std::uint64_t before = Received();
        engine->Step();
        if (!queued) return;
        // Bounded by time, not by a count of short sleeps: a loaded machine sleeps longer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Received() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        ASSERT_EQ(Received(), before + 1) << "the frame never reached the client's queue";
    }

    // A server at `rate` frames a second (the fixture's runs at 25), before StartDevice.
    void UseServerAt(double rate)
    {
        lumbrel::server::EngineOptions options;
        options.bindAddress = "127.0.0.1";
        options.port = 0;
        options.frameRate = rate;
        options.stepped = true;
        engine = std::make_unique<lumbrel::server::Engine>(options);
        engine->SetSubjects({Alpha()});
        engine->Start();
    }

    // A bound device keying every frame and recording from `start`; `acks` is its count of
    // samples at the start.
    void StartKeyingTake(FBTime start, std::uint64_t& acks)
    {
        ASSERT_NO_FATAL_FAILURE(StartDevice({}));
        ASSERT_TRUE(BindRoot());
        device->SetKeyEveryFrame(true);
        acks = orhost::HostSide::GetAckCount(*device);
        host->SetLocalTime(start);
        host->StartRecording();
    }

    FBAnimationNode* Lfhd() { return device->mMarkerTranslationNodes["Alpha:Alpha_LFHD"]; }
    FBAnimationNode* Hip() { return device->mSegmentTranslationNodes["Alpha:Alpha_Hip"]; }
    FBAnimationNode* HipRotation() { return device->mSegmentRotationNodes["Alpha:Alpha_Hip"]; }
};

TEST_F(KeyEveryFrameTest, EveryQueuedFrameIsKeyedInOrderAtItsFrameTime)
{
    std::uint64_t acks = 0;
    ASSERT_NO_FATAL_FAILURE(StartKeyingTake(Seconds(5), acks));
    EXPECT_TRUE(device->mDataReader->IsKeyingEveryFrame());
    // Six frames in one notification, then two in the next.
    for (int i = 1; i <= 6; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(10.0 * i));
    host->Step(ms(12));
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks + 6) << "one sample per frame, not one per notification";
    EXPECT_EQ(NodeValue(Lfhd()), (Vec{6, 0, 0})) << "evaluation shows the newest frame taken";
    for (int i = 7; i <= 8; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(10.0 * i));
    host->Step(ms(12));
    host->StopRecording();

    // At 25 frames a second the k-th frame after the start frame lies k * 40 ms on, keyed
    // with its own values (cm) whatever evaluation wrote in between.
    const std::vector<FBAnimationKey> marker = KeysOf(Lfhd());
    const std::vector<FBAnimationKey> hip = KeysOf(Hip());
    ASSERT_EQ(marker.size(), 8u);
    ASSERT_EQ(hip.size(), 8u);
    EXPECT_EQ(KeysOf(HipRotation()).size(), 8u);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(marker[k].mTime, Seconds(5) + ms(40 * (k + 1)));
        EXPECT_EQ(hip[k].mTime, marker[k].mTime);
        EXPECT_DOUBLE_EQ(marker[k].mValue[0], k + 1.0);
        EXPECT_DOUBLE_EQ(hip[k].mValue[2], k + 1.0);
        EXPECT_EQ(marker[k].mInterpolation, kFBInterpolationCubic);
        EXPECT_EQ(marker[k].mTangentMode, kFBTangentModeAuto);
    }
    EXPECT_EQ(host->CurrentTake()->LocalTimeSpan.Get(), FBTimeSpan(Seconds(5), Seconds(5) + ms(320)))
        << "the take spans from the transport start to the newest frame keyed";
}

// Frames that came before the stop and that no input notification reached (a host behind
// the stream) are keyed by the stop itself, in order, and the take ends at the newest.
TEST_F(KeyEveryFrameTest, TheStopKeysTheFramesNoNotificationReached)
{
    std::uint64_t acks = 0;
    ASSERT_NO_FATAL_FAILURE(StartKeyingTake(Seconds(5), acks));
    for (int i = 1; i <= 2; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(10.0 * i));
    host->Step(ms(12));
    for (int i = 3; i <= 7; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(10.0 * i));
    const FBString information = device->Information.Get();
    host->StopRecording();

    const std::vector<FBAnimationKey> marker = KeysOf(Lfhd());
    ASSERT_EQ(marker.size(), 7u);
    EXPECT_EQ(KeysOf(HipRotation()).size(), 7u);
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(marker[k].mTime, Seconds(5) + ms(40 * (k + 1)));
        EXPECT_DOUBLE_EQ(marker[k].mValue[0], k + 1.0);
    }
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks + 7);
    EXPECT_EQ(host->CurrentTake()->LocalTimeSpan.Get(), FBTimeSpan(Seconds(5), Seconds(5) + ms(280)));
    EXPECT_EQ(device->Information.Get(), information) << "the take misses nothing";

    // After the stop, frames are the stream's again, not the take's.
    ASSERT_NO_FATAL_FAILURE(StepPose(80));
    host->Step(ms(12));
    EXPECT_EQ(KeysOf(Lfhd()).size(), 7u);

    // Paused at the stop, the frames of the pause are let go, not missed.
    host->StartRecording();
    device->SetLivePaused(true);
    for (int i = 9; i <= 11; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(10.0 * i));
    host->StopRecording();
    EXPECT_EQ(KeysOf(Lfhd()).size(), 7u);
    EXPECT_EQ(device->Information.Get(), information);
}

TEST_F(KeyEveryFrameTest, WithTimecodeEachFrameLiesAtItsTimecodePlusItsSubFrame)
{
    // 100 frames a second over 25 timecode frames: four sub-frames each.
    UseServerAt(100);
    ASSERT_NO_FATAL_FAILURE(StartDevice({.timecode = true}));
    ASSERT_TRUE(BindRoot());
    device->SetKeyEveryFrame(true);
    host->StartRecording();
    for (int i = 1; i <= 10; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(i));
    host->Step(ms(12));
    host->StopRecording();

    const std::vector<FBAnimationKey> keys = KeysOf(Lfhd());
    ASSERT_EQ(keys.size(), 10u);
    // The start timecode is 01:00:00:00; the frames counted since are a few from the start.
    EXPECT_GE(keys.front().mTime, Seconds(3600));
    EXPECT_LT(keys.front().mTime, Seconds(3601));
    for (std::size_t k = 1; k < keys.size(); ++k) EXPECT_EQ(keys[k].mTime - keys[k - 1].mTime, ms(10)) << k;
    const FBTimeSpan span = host->CurrentTake()->LocalTimeSpan.Get();
    EXPECT_LE(span.GetStart(), keys.front().mTime);
    EXPECT_EQ(span.GetStop(), keys.back().mTime);
}

TEST_F(KeyEveryFrameTest, TheSwitchTakesEffectAtTheNextTransportStart)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    const std::uint64_t acks = host->SamplesAcknowledgedWhileRecording();
    host->StartRecording();
    device->SetKeyEveryFrame(true);
    EXPECT_FALSE(device->mDataReader->IsKeyingEveryFrame());
    for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host->Step(ms(12));
    // Not queueing yet, so the frames were not waited for one by one: on a loaded machine
    // the newest can come after the cycle stopped waiting, having taken an older frame or
    // none, and a further cycle at the same host time takes it (a sample of its own when the
    // cycle before took one).
    TakeLateFrame();
    host->StopRecording();
    const std::size_t sampled = KeysOf(Lfhd()).size();
    EXPECT_EQ(sampled, host->SamplesAcknowledgedWhileRecording() - acks) << "still sampled: one key per sample";
    EXPECT_GE(sampled, 1u);
    EXPECT_LT(sampled, 3u) << "three frames, not a key for each";
    ASSERT_NO_FATAL_FAILURE(DropLateFrames());

    host->StartRecording();
    EXPECT_TRUE(device->mDataReader->IsKeyingEveryFrame());
    for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(i));
    host->Step(ms(12));
    host->StopRecording();
    EXPECT_EQ(KeysOf(Lfhd()).size(), sampled + 3u);

    device->SetKeyEveryFrame(false);
    host->Play();
    EXPECT_FALSE(device->mDataReader->IsKeyingEveryFrame());
    EXPECT_FALSE(device->mDataReader->mClient->IsFrameQueueEnabled().Enabled) << "newest wins again";
    host->Stop();
}

TEST_F(KeyEveryFrameTest, APauseLetsTheFramesOfThePauseGoAndAFullQueueKeepsTheNewest)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    device->SetKeyEveryFrame(true);
    host->StartRecording();
    device->SetLivePaused(true);
    for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(i));
    host->Step(ms(12));
    device->SetLivePaused(false);
    for (int i = 4; i <= 5; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(i));
    host->Step(ms(12));
    std::vector<FBAnimationKey> keys = KeysOf(Lfhd());
    ASSERT_EQ(keys.size(), 2u) << "frames that came during the pause are not keyed after it";
    EXPECT_DOUBLE_EQ(keys[0].mValue[0], 0.4);

    // The queue holds two seconds (50 frames at 25 a second): of 60 frames the oldest ten
    // are dropped, and counted, while no notification comes.
    for (int i = 6; i <= 65; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(i));
    EXPECT_EQ(device->mDataReader->mClient->GetFrameQueueCount().DroppedFrames, 10u);
    host->Step(ms(12));
    host->StopRecording();
    keys = KeysOf(Lfhd());
    ASSERT_EQ(keys.size(), 2u + 50u);
    EXPECT_DOUBLE_EQ(keys[2].mValue[0], 1.6);
    EXPECT_DOUBLE_EQ(keys.back().mValue[0], 6.5);
    EXPECT_EQ(keys[2].mTime - keys[1].mTime, ms(40 * 11)) << "the dropped frames leave their gap";
    EXPECT_EQ(device->Information.Get(),
              FBString("The take misses 10 frames: the host fell more than 50 frames behind the stream and the oldest "
                       "were dropped"));

    // The next take counts its own drops only: none.
    device->Information = "";
    host->StartRecording();
    for (int i = 66; i <= 67; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(i));
    host->Step(ms(12));
    host->StopRecording();
    EXPECT_EQ(KeysOf(Lfhd()).size(), 2u + 50u + 2u);
    EXPECT_EQ(device->Information.Get(), FBString(""));
}

// The host's input thread stalls for a second while a 120 fps stage streams: the next
// notifications key that whole second's frames, in order, and no input callback runs long.
TEST_F(KeyEveryFrameTest, AStalledInputThreadCatchesUpOnEveryFrameInOrder)
{
    UseServerAt(120);
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    device->SetKeyEveryFrame(true);
    orhost::ThreadRates rates;
    rates.evaluationHz = 30;
    rates.inputIntervalMs = 2;
    ASSERT_TRUE(host->RunThreaded(rates));
    host->StartRecording();

    // The stage: frame i puts LFHD at i mm, 120 frames a second.
    std::atomic<int> stepped{0};
    std::atomic<bool> streaming{true};
    std::thread stage([&] {
        auto next = std::chrono::steady_clock::now();
        while (streaming) {
            const int i = stepped + 1;
            engine->SetPose("Alpha", AlphaPose({0, 0, double(i)}, {}, {double(i), 0, 0}));
            engine->Step();
            stepped = i;
            next += std::chrono::microseconds(8333);
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host->StallInput(std::chrono::milliseconds(1000));
    std::uint32_t backlog = 0;
    for (int i = 0; i < 150; ++i) {
        backlog = std::max(backlog, device->mDataReader->mClient->GetFrameQueueCount().QueuedFrames);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(backlog, 100u) << "the stall left about a second of frames waiting";
    streaming = false;
    stage.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last frames arrive and are keyed
    host->StopRecording();
    host->StopThreads();

    ASSERT_FALSE(engine->Clients().empty());
    ASSERT_EQ(engine->Clients().back().framesDropped, 0u) << "the server itself dropped frames: not the device's";
    EXPECT_EQ(device->mDataReader->mClient->GetFrameQueueCount().DroppedFrames, 0u);
    const std::vector<FBAnimationKey> keys = KeysOf(Lfhd());
    ASSERT_GT(keys.size(), 200u);
    int wrong = 0;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        const bool next = std::abs(keys[k].mValue[0] - keys[k - 1].mValue[0] - 0.1) < 1e-9 &&
                          keys[k].mTime - keys[k - 1].mTime == FBTime(FBTime::kTicksPerSecond / 120);
        if (!next && wrong++ == 0)
            ADD_FAILURE() << "key " << k << " (" << keys[k].mValue[0] << " cm) does not follow key " << k - 1 << " ("
                          << keys[k - 1].mValue[0] << " cm) by one frame";
    }
    EXPECT_EQ(wrong, 0);
    // The stage began after the transport start: its every frame is in the take.
    EXPECT_DOUBLE_EQ(keys.front().mValue[0], 0.1);
    EXPECT_DOUBLE_EQ(keys.back().mValue[0], stepped * 0.1) << "the stage's last frame is keyed";
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(stepped.load()));
    EXPECT_LT(host->LongestCallbacks().inputMs, 600.0);
    RecordProperty("keys", static_cast<int>(keys.size()));
    RecordProperty("largest_backlog_frames", static_cast<int>(backlog));
    RecordProperty("longest_input_callback_ms", std::to_string(host->LongestCallbacks().inputMs));
}

// A binding while keying every frame refreshes the catalogue from the next queued frame;
// that frame is keyed all the same, so the take keeps every frame.
TEST_F(KeyEveryFrameTest, ARebindWhileKeyingLosesNoFrame)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    device->SetKeyEveryFrame(true);
    host->StartRecording();
    for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(StepPose(i));
    ASSERT_TRUE(host->Bind(device, host->RootTemplate(device), rootModel));
    host->Step(ms(12));
    host->StopRecording();
    const std::vector<FBAnimationKey> keys = KeysOf(Lfhd());
    ASSERT_EQ(keys.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(keys[k].mTime, ms(40 * (k + 1))) << k;
        EXPECT_DOUBLE_EQ(keys[k].mValue[0], 0.1 * (k + 1)) << k;
    }
}
