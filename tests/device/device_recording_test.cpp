// Input and recording: one sample and one acknowledgement per notification, the published
// timecode, the times and values of recorded keys, the take's span and layer.
#include "live_device_fixture.h"
#include "orhost/host_side.h"

#include <cmath>
#include <future>
#include <string>

using namespace ORSDK2019;
using orhost::ms;

namespace {

std::optional<orhost::ReferenceTimeEntry> TimecodeReference()
{
    for (const auto& entry : orhost::ReferenceTimes())
        if (entry.name == "TrelmOpticalTimecode") return entry;
    return std::nullopt;
}

FBTime Seconds(double seconds)
{
    FBTime time;
    time.SetSecondDouble(seconds);
    return time;
}

}  // namespace

class DeviceRecordingTest : public LiveDeviceTest {
protected:
    void PoseLfhd(double x) { ASSERT_TRUE(engine->SetPose("Alpha", AlphaPose({0, 0, x}, {}, {x, 0, 0}))); }

    FBTime LatestTimecode()
    {
        const auto reference = TimecodeReference();
        return reference && reference->hasTime ? reference->referenceTime : FBTime::MinusInfinity;
    }
};

TEST_F(DeviceRecordingTest, OneSampleAndOneAckPerReadNotification)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    const std::uint64_t acks = orhost::HostSide::GetAckCount(*device);
    Sample();
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks + 1);

    // However long since the last one, a notification takes a single sample (and a frame
    // late on a loaded machine, the next notification at the same time).
    engine->Step();
    host->Advance(ms(100));
    host->InputNotify();
    TakeLateFrame();
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks + 2);

    // Write actions never sample, however much time has passed.
    engine->Step();
    host->Advance(ms(50));
    host->InputNotify(kIOPlayModeWrite);
    host->InputNotify(kIOStopModeWrite);
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks + 2);
    host->InputNotify(kIOStopModeRead);
    TakeLateFrame();
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks + 3);

    device->Online = false;
    host->Step(ms(50));
    EXPECT_EQ(orhost::HostSide::GetAckCount(*device), acks + 3) << "offline: no input is processed";
}

TEST_F(DeviceRecordingTest, KeysLastEvaluatedValuesAtTransportTimeWithoutTimecode)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    FBTake* take = host->CurrentTake();
    orhost::HostSide::SetLayerCount(*take, 3);
    take->SetCurrentLayer(2);
    PoseLfhd(100);
    Sample();
    EXPECT_FALSE(TimecodeReference().has_value()) << "no timecode, no reference time";

    host->SetLocalTime(Seconds(5));
    host->StartRecording();
    EXPECT_EQ(take->GetCurrentLayer(), 0);
    for (double x : {200.0, 300.0, 400.0}) {
        PoseLfhd(x);
        Sample();
    }
    host->StopRecording();

    // Each sample keys what the evaluation before it wrote, at the transport's start time
    // plus the sampling time since then (12 ms per host cycle).
    const std::vector<FBAnimationKey> marker = KeysOf(device->mMarkerTranslationNodes["Alpha:Alpha_LFHD"]);
    const std::vector<FBAnimationKey> hip = KeysOf(device->mSegmentTranslationNodes["Alpha:Alpha_Hip"]);
    const std::vector<FBAnimationKey> hipRotation = KeysOf(device->mSegmentRotationNodes["Alpha:Alpha_Hip"]);
    ASSERT_EQ(marker.size(), 3u);
    ASSERT_EQ(hip.size(), 3u);
    ASSERT_EQ(hipRotation.size(), 3u);
    const double keyedCentimetres[] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(marker[i].mTime, Seconds(5) + ms(12 * (i + 1)));
        EXPECT_EQ(hip[i].mTime, marker[i].mTime);
        EXPECT_DOUBLE_EQ(marker[i].mValue[0], keyedCentimetres[i]);
        EXPECT_DOUBLE_EQ(hip[i].mValue[2], keyedCentimetres[i]);
        EXPECT_EQ(marker[i].mInterpolation, kFBInterpolationCubic);
        EXPECT_EQ(marker[i].mTangentMode, kFBTangentModeAuto);
    }
    EXPECT_EQ(KeysOf(device->mMarkerTranslationNodes["Alpha:Alpha_RFHD"]).size(), 3u);
}

TEST_F(DeviceRecordingTest, TimecodeIsPublishedAndSpansTheTake)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.timecode = true}));
    ASSERT_TRUE(BindRoot());
    engine->SetTimecode(lumbrel::server::TimecodeStandard::Pal25, {1, 0, 0, 0});
    Sample();
    auto reference = TimecodeReference();
    ASSERT_TRUE(reference.has_value());
    ASSERT_TRUE(reference->hasTime);
    EXPECT_EQ(reference->referenceTime, Seconds(3600));

    host->SetLocalTime(Seconds(5));
    host->StartRecording();
    for (int i = 0; i < 3; ++i) Sample();
    host->StopRecording();

    reference = TimecodeReference();
    EXPECT_EQ(reference->referenceTime, Seconds(3600) + ms(3 * 40)) << "01:00:00:03 at 25 frames";
    const std::vector<FBAnimationKey> keys = KeysOf(device->mMarkerTranslationNodes["Alpha:Alpha_LFHD"]);
    ASSERT_EQ(keys.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(keys[i].mTime, Seconds(3600) + ms(12 * (i + 1))) << i;
    EXPECT_EQ(host->CurrentTake()->LocalTimeSpan.Get(), FBTimeSpan(Seconds(3600), Seconds(3600) + ms(120)));

    ASSERT_TRUE(host->DeviceOperation(device, kOpStop));
    EXPECT_FALSE(TimecodeReference().has_value()) << "Stop removes the reference time";
}

TEST_F(DeviceRecordingTest, OnlyEnabledKindsAreKeyed)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.markers = false, .bones = true}));
    ASSERT_TRUE(BindRoot());
    host->StartRecording();
    for (int i = 0; i < 2; ++i) Sample();
    host->StopRecording();
    EXPECT_EQ(KeysOf(device->mMarkerTranslationNodes["Alpha:Alpha_LFHD"]).size(), 0u);
    EXPECT_EQ(KeysOf(device->mSegmentRotationNodes["Alpha:Alpha_Spine"]).size(), 2u);
}

// The host keeps recording through a Reset (Stop, then Start): the take's span runs from
// the timecode at the transport's start to the one at its stop, never collapsing to the
// start; a Stop of the device alone ends the span at the last timecode it saw.
TEST_F(DeviceRecordingTest, TimecodeSpanCoversARecordingThroughAResetOrAStop)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.timecode = true}));
    ASSERT_TRUE(BindRoot());
    Sample();
    const FBTime start = LatestTimecode();
    ASSERT_GE(start, Seconds(3600));

    host->StartRecording();
    for (int i = 0; i < 3; ++i) Sample();
    ASSERT_TRUE(OperateWithServerTicking(kOpReset));
    for (int i = 0; i < 3; ++i) Sample();
    const FBTime last = LatestTimecode();
    ASSERT_GT(last, start + ms(6 * 40));
    host->StopRecording();
    EXPECT_EQ(host->CurrentTake()->LocalTimeSpan.Get(), FBTimeSpan(start, last));

    // Recording again, then the device stops before the host does.
    host->StartRecording();
    for (int i = 0; i < 2; ++i) Sample();
    const FBTime atStop = LatestTimecode();
    ASSERT_TRUE(host->DeviceOperation(device, kOpStop));
    host->StopRecording();
    EXPECT_EQ(host->CurrentTake()->LocalTimeSpan.Get(), FBTimeSpan(last, atStop));
}

TEST_F(DeviceRecordingTest, EveryNodeOfAWideSubjectCarriesAndKeysItsOwnRecordsValues)
{
    // More segments and markers than evaluation and keying take per pass, and no multiple
    // of it: a value written or keyed one node off, or a pass's tail left out, shows.
    constexpr int kSegments = 45;
    constexpr int kMarkers = 75;
    lumbrel::server::SubjectShape wide{"Wide", {}, {}};
    lumbrel::server::SubjectPose pose;
    for (int j = 0; j < kSegments; ++j) {
        wide.segments.push_back({"S" + std::to_string(j), j - 1});
        const double half = 0.5 * j * M_PI / 180;  // j degrees about X
        pose.segments.push_back({{10.0 * j, 1.0, -2.0}, {std::sin(half), 0, 0, std::cos(half)}, false});
    }
    for (int j = 0; j < kMarkers; ++j) {
        wide.markers.push_back("M" + std::to_string(j));
        pose.markers.push_back({{3.0, 10.0 * j, 4.0}, false});
    }
    engine->SetSubjects({Alpha(), wide});
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    ASSERT_TRUE(BindRoot());
    ASSERT_TRUE(engine->SetPose("Wide", pose));
    Sample();
    host->StartRecording();
    Sample();
    host->StopRecording();

    const auto expectCarriedAndKeyed = [](FBAnimationNode* node, const Vec& expected) {
        ASSERT_NE(node, nullptr);
        const Vec value = NodeValue(node);
        const std::vector<FBAnimationKey> keys = KeysOf(node);
        ASSERT_EQ(keys.size(), 1u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(value[i], expected[i], 1e-9);
            EXPECT_NEAR(keys[0].mValue[i], expected[i], 1e-9);
        }
    };
    for (int j = 0; j < kSegments; ++j) {
        SCOPED_TRACE("segment " + std::to_string(j));
        const std::string key = "Wide:Wide_S" + std::to_string(j);
        expectCarriedAndKeyed(device->mSegmentTranslationNodes[key], {1.0 * j, 0.1, -0.2});
        expectCarriedAndKeyed(device->mSegmentRotationNodes[key], {1.0 * j, 0, 0});
    }
    for (int j = 0; j < kMarkers; ++j) {
        SCOPED_TRACE("marker " + std::to_string(j));
        expectCarriedAndKeyed(device->mMarkerTranslationNodes["Wide:Wide_M" + std::to_string(j)], {0.3, 1.0 * j, 0.4});
    }
}

// Another thread may take the catalogue between a sample and its keys (the transport's
// timecode read, a setter, a clean-up) and, on a loaded machine, hold it for a while: the
// keys wait for it rather than leave out of the take a sample that the host counts as
// acknowledged all the same. The observer holds the catalogue from another thread just as
// the device publishes the sample's timecode, after the sample and before its keys.
TEST_F(DeviceRecordingTest, ASampleIsKeyedThoughAnotherThreadHeldTheCatalogueMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.timecode = true}));
    ASSERT_TRUE(BindRoot());
    engine->SetTimecode(lumbrel::server::TimecodeStandard::Pal25, {1, 0, 0, 0});
    Sample();
    host->StartRecording();
    const std::uint64_t acknowledged = host->SamplesAcknowledgedWhileRecording();

    std::vector<std::thread> holders;
    orhost::SetReferenceTimeObserver([&](int) {
        std::promise<void> holding;
        holders.emplace_back([&, held = &holding] {
            auto catalogue = device->mDataReader->LockData();
            held->set_value();
            if (catalogue.Owns()) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        });
        holding.get_future().wait();
    });
    for (int i = 0; i < 3; ++i) Sample();
    orhost::SetReferenceTimeObserver(nullptr);
    for (std::thread& holder : holders) holder.join();
    host->StopRecording();

    const std::uint64_t sampled = host->SamplesAcknowledgedWhileRecording() - acknowledged;
    EXPECT_GE(sampled, 3u);
    EXPECT_EQ(holders.size(), sampled) << "the catalogue was held once per sample";
    EXPECT_EQ(KeysOf(device->mMarkerTranslationNodes["Alpha:Alpha_LFHD"]).size(), sampled);
    EXPECT_EQ(KeysOf(device->mSegmentTranslationNodes["Alpha:Alpha_Hip"]).size(), sampled);
    EXPECT_EQ(KeysOf(device->mSegmentRotationNodes["Alpha:Alpha_Hip"]).size(), sampled);
}
