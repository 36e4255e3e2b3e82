// The sampling clock, the values written per sample and the timecode.
#include <cmath>
#include <thread>

#include "orhost/host_clock.h"
#include "os/os_services.h"
#include "reader_fixture.h"

using lumbrel::server::kSegmentsBit;
using lumbrel::server::kUnlabeledBit;
using lumbrel::server::MarkerPoint;
using lumbrel::server::SegmentPose;
using lumbrel::server::SubjectPose;
using lumbrel::server::TimecodeStandard;
using orhost::ms;
using ORSDK2019::FBTime;
using ORSDK2019::FBTimeCode;

namespace {

FBTime Seconds(double seconds)
{
    FBTime t;
    t.SetSecondDouble(seconds);
    return t;
}

TEST(TimecodeRateOfStandard, MapsEveryStandardCode)
{
    struct Row {
        int code;
        bool known;
        FBTimeCode::Rate rate;
    };
    const Row rows[] = {
        {0, false, FBTimeCode::FRAMES_30}, {1, true, FBTimeCode::PAL_25},     {2, true, FBTimeCode::NTSC_FULL},
        {3, true, FBTimeCode::NTSC_DROP},  {4, true, FBTimeCode::FILM_24},    {5, true, FBTimeCode::FILM_23976},
        {6, true, FBTimeCode::FRAMES_30},  {7, false, FBTimeCode::FRAMES_30}, {-1, false, FBTimeCode::FRAMES_30},
    };
    for (const auto& row : rows) {
        FBTimeCode::Rate rate = FBTimeCode::PAL_25;
        EXPECT_EQ(TrelmDataReader::TimecodeRateOfStandard(row.code, rate), row.known) << row.code;
        EXPECT_EQ(rate, row.rate) << row.code;
    }
}

// Alpha: Hip (root) and Spine, marker Head; five unlabeled markers along X; Z-up output so
// the values come through as the server sends them.
class FrameSampling : public ReaderWithServer {
protected:
    void SetUp() override
    {
        ReaderWithServer::SetUp();
        engine->SetSubjects({{"Alpha", {{"Hip", -1}, {"Spine", 0}}, {"Head"}}});
        engine->SetUnlabeled({{100, 0, 0}, {200, 0, 0}, {300, 0, 0}, {400, 0, 0}, {500, 0, 0}});
        ConnectReader();
        reader->SetAxisMapping(1);
        reader->mUnlabeledMarkerCount = 12;
        engine->Step();
        ASSERT_TRUE(reader->RefreshSceneDescription(false));
    }

    void Pose(double hipX, double headX)
    {
        const double half = std::sqrt(0.5);
        SubjectPose pose;
        pose.segments = {SegmentPose{{hipX, 20, 30}, {0, 0, half, half}}, SegmentPose{{1, 2, 3}, {}}};
        pose.markers = {MarkerPoint{{headX, 0, 1000}}};
        ASSERT_TRUE(engine->SetPose("Alpha", pose));
    }

    // Makes a sample due now and takes it; the sample carries the current frame.
    bool SampleNow()
    {
        engine->Step();
        reader->mLastPollTime = FBTime(0);
        reader->mPollTime = ms(1000);
        FBTime recordTime;
        return reader->FetchSample(recordTime);
    }

    const SegmentInfo& Hip() { return *reader->mSegments.at("Alpha:Alpha_Hip"); }
    const MarkerInfo& Head() { return *reader->mMarkers.at("Alpha:Alpha_Head"); }
};

TEST_F(FrameSampling, SamplesOnlyWhenThePollStampsLieMoreThanOnePeriodApart)
{
    struct Case {
        int pollMs, lastPollMs;
        bool samples;
    };
    const Case cases[] = {{100, 0, true}, {111, 100, false}, {89, 100, false}, {112, 100, true}, {88, 100, true}};
    for (const auto& c : cases) {
        orhost::HostClock::Set(ms(5000));
        engine->Step();
        reader->mPollTime = ms(c.pollMs);
        reader->mLastPollTime = ms(c.lastPollMs);
        FBTime recordTime(-1);
        EXPECT_EQ(reader->FetchSample(recordTime), c.samples) << c.pollMs << " after " << c.lastPollMs;
        if (c.samples) {
            EXPECT_EQ(reader->mLastPollTime, ms(c.pollMs));
            EXPECT_EQ(reader->mPollTime, ms(c.pollMs + 11));
            EXPECT_EQ(reader->mLastFrameTime, ms(c.pollMs));
            EXPECT_EQ(recordTime, ms(c.pollMs));  // no transport start yet: its own stamp
            // The very next call finds exactly one period and only re-reads the clock.
            FBTime untouched(-1);
            EXPECT_FALSE(reader->FetchSample(untouched));
            EXPECT_EQ(untouched.Get(), -1);
            EXPECT_EQ(reader->mLastPollTime, ms(c.pollMs));
        } else {
            EXPECT_EQ(recordTime.Get(), -1);
            EXPECT_EQ(reader->mLastPollTime, ms(c.lastPollMs));
        }
        EXPECT_EQ(reader->mPollTime, ms(5000));
    }
}

TEST_F(FrameSampling, RecordTimeCountsFromTheTransportOrigin)
{
    reader->mTransportOrigin = Seconds(10);
    reader->mStartFrameTime = Seconds(2);
    reader->mLastPollTime = FBTime(0);
    reader->mPollTime = Seconds(2.5);
    engine->Step();
    FBTime recordTime;
    ASSERT_TRUE(reader->FetchSample(recordTime));
    EXPECT_EQ(recordTime, Seconds(10.5));

    // A transport start fixes the origin at the given time and the frame time of then.
    ASSERT_TRUE(reader->MarkTransportStart(Seconds(7)));
    EXPECT_EQ(reader->mStartFrameTime, Seconds(2.5));
    EXPECT_EQ(reader->mTransportOrigin, Seconds(7));
}

TEST_F(FrameSampling, WritesEveryRecordOfAnEnabledKind)
{
    Pose(10, 100);
    ASSERT_TRUE(SampleNow());
    EXPECT_DOUBLE_EQ(Hip().mTranslation[0], 10);
    EXPECT_DOUBLE_EQ(Hip().mTranslation[1], 20);
    EXPECT_DOUBLE_EQ(Hip().mTranslation[2], 30);
    EXPECT_NEAR(Hip().mRotation[0], 0, 1e-9);
    EXPECT_NEAR(Hip().mRotation[1], 0, 1e-9);
    EXPECT_NEAR(Hip().mRotation[2], 90, 1e-9);
    const SegmentInfo& spine = *reader->mSegments.at("Alpha:Alpha_Spine");
    EXPECT_DOUBLE_EQ(spine.mTranslation[2], 3);
    EXPECT_DOUBLE_EQ(Head().mTranslation[0], 100);
    EXPECT_DOUBLE_EQ(Head().mTranslation[2], 1000);

    // Twelve slots, five markers: key positions 0..4 ("0", "1", "10", "11", "2") take them.
    const std::pair<const char*, double> slots[] = {
        {"Unlabeled:0", 100}, {"Unlabeled:1", 200}, {"Unlabeled:10", 300}, {"Unlabeled:11", 400}, {"Unlabeled:2", 500}};
    for (const auto& [key, x] : slots) EXPECT_DOUBLE_EQ(reader->mUnlabeledMarkers.at(key)->mTranslation[0], x) << key;

    // Labeled markers switched off: their records keep the last values, the others move on.
    ASSERT_TRUE(reader->EnableMarkerData(false));
    WaitForKinds(kSegmentsBit | kUnlabeledBit);
    Pose(11, 101);
    ASSERT_TRUE(SampleNow());
    EXPECT_DOUBLE_EQ(Hip().mTranslation[0], 11);
    EXPECT_DOUBLE_EQ(Head().mTranslation[0], 100);
}

TEST_F(FrameSampling, AxisMappingChoosesYUpOrZUp)
{
    Pose(0, 0);  // Head at the server's (0, 0, 1000), Z up
    struct Case {
        int mapping;
        double x, y, z;
    };
    const Case cases[] = {{0, 0, 1000, 0}, {1, 0, 0, 1000}, {2, 0, 0, 1000}};
    for (const auto& c : cases) {
        ASSERT_TRUE(reader->SetAxisMapping(c.mapping));
        ASSERT_TRUE(SampleNow());
        EXPECT_NEAR(Head().mTranslation[0], c.x, 1e-9) << "mapping " << c.mapping;
        EXPECT_NEAR(Head().mTranslation[1], c.y, 1e-9) << "mapping " << c.mapping;
        EXPECT_NEAR(Head().mTranslation[2], c.z, 1e-9) << "mapping " << c.mapping;
    }
}

TEST_F(FrameSampling, PausedSamplingKeepsValuesAndTheStampOfBeforeThePause)
{
    Pose(10, 100);
    ASSERT_TRUE(SampleNow());  // poll 1000 ms -> next stamp 1011 ms
    orhost::HostClock::Set(ms(3000));
    FBTime recordTime(-1);
    ASSERT_FALSE(reader->FetchSample(recordTime));  // re-reads the clock: stamp 3000 ms
    ASSERT_TRUE(reader->SetLivePaused(true));
    EXPECT_TRUE(reader->GetLivePaused());

    Pose(20, 200);
    orhost::HostClock::Set(ms(9000));
    for (int i = 0; i < 3; ++i) {
        engine->Step();
        EXPECT_FALSE(reader->FetchSample(recordTime));
        EXPECT_EQ(reader->mPollTime, ms(3000));
        EXPECT_EQ(reader->mLastPollTime, ms(1000));
    }
    EXPECT_EQ(recordTime.Get(), -1);
    EXPECT_DOUBLE_EQ(Hip().mTranslation[0], 10);
    EXPECT_DOUBLE_EQ(Head().mTranslation[0], 100);

    ASSERT_TRUE(reader->SetLivePaused(false));
    engine->Step();
    ASSERT_TRUE(reader->FetchSample(recordTime));
    EXPECT_EQ(reader->mLastFrameTime, ms(3000));  // not the 9000 ms at which the pause ended
    EXPECT_DOUBLE_EQ(Hip().mTranslation[0], 20);
}

TEST_F(FrameSampling, WithoutANewFrameThereIsNoSampleAndALateFrameIsStampedWhenItIsTaken)
{
    Pose(10, 100);
    ASSERT_TRUE(SampleNow());  // poll 1000 ms -> next stamp 1011 ms
    FBTime recordTime(-1);
    orhost::HostClock::Set(ms(3000));
    ASSERT_FALSE(reader->FetchSample(recordTime));  // re-reads the clock: stamp 3000 ms

    // The server sends nothing: a due sample finds no new frame, writes nothing, records
    // nothing, and keeps the clock current.
    Pose(20, 200);
    orhost::HostClock::Set(ms(5000));
    EXPECT_FALSE(reader->FetchSample(recordTime));
    EXPECT_EQ(recordTime.Get(), -1);
    EXPECT_DOUBLE_EQ(Hip().mTranslation[0], 10) << "a frame already taken was sampled again";
    EXPECT_EQ(reader->mLastFrameTime, ms(1000));
    EXPECT_EQ(reader->mPollTime, ms(5000));

    engine->Step();
    orhost::HostClock::Set(ms(5020));
    ASSERT_TRUE(reader->FetchSample(recordTime));
    EXPECT_EQ(reader->mLastFrameTime, ms(5000)) << "the late frame was stamped with the time before the silence";
    EXPECT_DOUBLE_EQ(Hip().mTranslation[0], 20);
}

TEST_F(FrameSampling, ASampleWhileTheDataLockIsHeldElsewhereWritesNothing)
{
    Pose(10, 100);
    ASSERT_TRUE(SampleNow());
    Pose(20, 200);
    DataLockHolder holder(*reader);
    ASSERT_TRUE(holder.Held());
    engine->Step();
    reader->mLastPollTime = FBTime(0);
    reader->mPollTime = ms(2000);
    FBTime recordTime(-1);
    EXPECT_FALSE(reader->FetchSample(recordTime));
    EXPECT_FALSE(reader->MarkTransportStart(ms(1)));
    FBTime timecodeTime(-1);
    EXPECT_FALSE(reader->GetTimecodeTime(timecodeTime, 5));
    holder.Release();
    EXPECT_EQ(recordTime.Get(), -1);
    EXPECT_EQ(timecodeTime.Get(), -1);
    EXPECT_EQ(reader->mPollTime, ms(2000));
    EXPECT_EQ(reader->mLastFrameTime, ms(1000));
    EXPECT_EQ(reader->mTransportOrigin.Get(), 0);
    EXPECT_DOUBLE_EQ(Hip().mTranslation[0], 10);
}

TEST_F(FrameSampling, TheCatalogueStaysReadableWhileASampleWaitsForAFrame)
{
    ASSERT_TRUE(SampleNow());
    // No new frame: the client waits about two server periods (100 ms here) for one.
    std::atomic<bool> started{false}, done{false};
    std::thread sampler([&] {
        started = true;
        reader->SampleFrame(ms(2000));
        done = true;
    });
    while (!started) os::SleepMs(1);
    int attempts = 0, refused = 0;
    while (!done) {
        ++attempts;
        if (!reader->LockData(5).Owns()) ++refused;  // as evaluation asks: a short wait
        os::SleepMs(2);
    }
    sampler.join();
    EXPECT_GE(attempts, 10) << "the sample did not wait for a frame";
    EXPECT_EQ(refused, 0);
}

TEST_F(FrameSampling, SelectsTheTimecodeRateOfTheStream)
{
    struct Case {
        TimecodeStandard standard;
        bool known;
        FBTimeCode::Rate rate;
    };
    const Case cases[] = {
        {TimecodeStandard::Pal25, true, FBTimeCode::PAL_25},
        {TimecodeStandard::Ntsc, true, FBTimeCode::NTSC_FULL},
        {TimecodeStandard::NtscDrop, true, FBTimeCode::NTSC_DROP},
        {TimecodeStandard::Film24, true, FBTimeCode::FILM_24},
        {TimecodeStandard::Film23976, true, FBTimeCode::FILM_23976},
        {TimecodeStandard::Frames30, true, FBTimeCode::FRAMES_30},
        {TimecodeStandard::None, false, FBTimeCode::FRAMES_30},
    };
    for (const auto& c : cases) {
        engine->SetTimecode(c.standard, {});
        engine->Step();
        ASSERT_TRUE(reader->PullFrame());
        reader->mTimecode = FBTimeCode(FBTimeCode::FILM_23976);
        if (c.standard == TimecodeStandard::Film23976) reader->mTimecode = FBTimeCode(FBTimeCode::PAL_25);
        EXPECT_EQ(reader->SelectTimecodeRate(), c.known) << int(c.standard);
        EXPECT_EQ(reader->mTimecode.GetRate(), c.rate) << int(c.standard);
    }
}

TEST_F(FrameSampling, TakesTheTimecodeWithEverySampleWhenAsked)
{
    engine->SetTimecode(TimecodeStandard::NtscDrop, {1, 2, 3, 4});
    engine->Step();
    ASSERT_TRUE(reader->PullFrame());
    ASSERT_TRUE(reader->SelectTimecodeRate());

    ASSERT_TRUE(SampleNow());  // timecode off: not read
    EXPECT_EQ(reader->mTimecode.GetHours(), 0);

    reader->SetUseTimecode(true);
    engine->SetTimecode(TimecodeStandard::NtscDrop, {1, 2, 3, 4});
    ASSERT_TRUE(SampleNow());
    EXPECT_EQ(reader->mTimecode.GetRate(), FBTimeCode::NTSC_DROP);
    EXPECT_EQ(reader->mTimecode.GetHours(), 1);
    EXPECT_EQ(reader->mTimecode.GetMinutes(), 2);
    EXPECT_EQ(reader->mTimecode.GetSeconds(), 3);
    EXPECT_EQ(reader->mTimecode.GetFrame(), 4.0f);

    // With timecode, a transport start takes the timecode's time, not its argument.
    ASSERT_TRUE(reader->MarkTransportStart(Seconds(7)));
    EXPECT_EQ(reader->mTransportOrigin, reader->mTimecode.GetTime());
    FBTime published;
    ASSERT_TRUE(reader->GetTimecodeTime(published));
    EXPECT_EQ(published, reader->mTimecode.GetTime());
    EXPECT_GT(published, Seconds(3600));
}

// Time-of-day timecode starts again at midnight; a take across it goes on into the next
// day at every rate, so its keys and span stay in order. The days count from the transport
// start, and a timecode that goes back by less than half a day (a source set back) is
// taken as it comes.
TEST_F(FrameSampling, TimecodeCountsOnPastMidnightUntilTheNextTransportStart)
{
    struct Case {
        TimecodeStandard standard;
        unsigned lastFrame;  // of a second
    };
    const Case cases[] = {{TimecodeStandard::Film24, 23},
                          {TimecodeStandard::Pal25, 24},
                          {TimecodeStandard::NtscDrop, 29},
                          {TimecodeStandard::Frames30, 29}};
    reader->SetUseTimecode(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.standard));
        // The next frame carries this timecode; the sample's time is mTimecode's.
        const auto sampleAt = [&](unsigned hours, unsigned minutes, unsigned seconds, unsigned frames) {
            engine->SetTimecode(c.standard, {hours, minutes, seconds, frames});
            EXPECT_TRUE(SampleNow());
            return reader->mTimecode.GetTime();
        };
        sampleAt(23, 59, 59, c.lastFrame);
        ASSERT_TRUE(reader->SelectTimecodeRate());
        const FBTime frame(reader->mTimecode.GetFrameTicks());
        const FBTime lastOfDay = sampleAt(23, 59, 59, c.lastFrame);
        EXPECT_GT(lastOfDay, Seconds(86399));

        EXPECT_EQ(sampleAt(0, 0, 0, 0), lastOfDay + frame) << "midnight is one frame on, not a day back";
        EXPECT_EQ(reader->mTimecode.GetHours(), 24);
        EXPECT_EQ(sampleAt(0, 0, 1, 0), lastOfDay + FBTime(frame.Get() * (c.lastFrame + 2)));
        // A Start choosing the rate again (a reset that reconnects during the take) keeps
        // the day.
        ASSERT_TRUE(reader->SelectTimecodeRate());
        EXPECT_EQ(sampleAt(0, 0, 1, 0), lastOfDay + FBTime(frame.Get() * (c.lastFrame + 2)));
        FBTime published;
        ASSERT_TRUE(reader->GetTimecodeTime(published));
        EXPECT_EQ(published, reader->mTimecode.GetTime());

        // A transport start after midnight lies at its time of day, and the count goes on
        // from there.
        ASSERT_TRUE(reader->MarkTransportStart(Seconds(7)));
        EXPECT_EQ(reader->mTransportOrigin, published - (lastOfDay + frame));
        EXPECT_EQ(reader->mTimecode.GetHours(), 0);
        EXPECT_LT(sampleAt(0, 0, 2, 0), Seconds(3));

        // Set back by less than half a day: as it comes, no day counted.
        sampleAt(12, 0, 0, 0);
        EXPECT_LT(sampleAt(0, 0, 3, 0), Seconds(4));
    }
}

// Sampling on one thread while another rebuilds and reads: each sees whole samples and
// whole catalogues (the sanitizer builds check the locking). Both threads step the server,
// since each GetFrame takes the newest frame for itself.
TEST_F(FrameSampling, SamplingAndRebuildsOnTwoThreadsStayApart)
{
    std::atomic<bool> stop{false};
    std::atomic<int> samples{0};
    std::thread sampler([&] {
        FBTime recordTime;
        while (!stop) {
            engine->Step();
            orhost::HostClock::Advance(ms(12));
            if (reader->FetchSample(recordTime)) ++samples;
        }
    });
    int rebuilds = 0;
    const std::int64_t start = os::MonotonicMs();
    while ((rebuilds < 5 || samples < 5) && ElapsedMs(start) < 5000) {
        engine->Step();
        if (reader->RefreshSceneDescription(rebuilds % 2 == 0)) ++rebuilds;
        if (auto lock = reader->LockData(); lock.Owns()) {
            EXPECT_EQ(reader->mSegments.size(), 2u);
            EXPECT_EQ(reader->mUnlabeledMarkers.size(), 12u);
        }
    }
    stop = true;
    sampler.join();
    EXPECT_GE(rebuilds, 5);
    EXPECT_GE(samples, 5);
}

}  // namespace
