// Connection, stream switches, axis mapping and live pause against a loopback server.
#include "orhost/host_clock.h"
#include "os/os_services.h"
#include "reader_fixture.h"
#include "test_support/refusing_port.h"

#include <thread>

using lumbrel::server::kMarkersBit;
using lumbrel::server::kSegmentsBit;
using lumbrel::server::kUnlabeledBit;

namespace {

using ReaderDefaults = ReaderWithServer;

TEST_F(ReaderDefaults, NewReaderHasTheDocumentedState)
{
    EXPECT_EQ(reader->GetHostAddress(), "localhost");
    EXPECT_EQ(reader->GetHostPort(), "801");
    EXPECT_EQ(reader->mUnlabeledMarkerCount, 100);
    EXPECT_FALSE(reader->GetUseTimecode());
    EXPECT_FALSE(reader->GetLivePaused());
    EXPECT_EQ(reader->mTimecode.GetRate(), ORSDK2019::FBTimeCode::FRAMES_30);
    EXPECT_TRUE(reader->mSubjectNames.empty());
    EXPECT_TRUE(reader->mSegments.empty());
    EXPECT_TRUE(reader->mMarkers.empty());
    EXPECT_TRUE(reader->mUnlabeledMarkers.empty());
    EXPECT_EQ(reader->mPollTime.Get(), 0);
    EXPECT_EQ(reader->mLastFrameTime.Get(), 0);
    EXPECT_FALSE(reader->IsStreamConfigured());  // not connected
    // All three kinds are wanted: a plain connect asks the server for every one.
    ConnectReader(kAllKinds);
    EXPECT_TRUE(reader->IsStreamConfigured());
}

TEST_F(ReaderDefaults, EveryOperationFailsWithoutAClient)
{
    reader->mClient.reset();
    ORSDK2019::FBTime time(7);
    EXPECT_FALSE(reader->Connect(0));
    EXPECT_FALSE(reader->Disconnect());
    EXPECT_FALSE(reader->IsStreamConfigured());
    EXPECT_FALSE(reader->PullFrame());
    EXPECT_FALSE(reader->EnableSegmentData(false));
    EXPECT_FALSE(reader->EnableMarkerData(false));
    EXPECT_FALSE(reader->EnableUnlabeledMarkerData(false));
    EXPECT_FALSE(reader->IsSegmentDataEnabled());
    EXPECT_FALSE(reader->IsMarkerDataEnabled());
    EXPECT_FALSE(reader->IsUnlabeledMarkerDataEnabled());
    EXPECT_FALSE(reader->SetAxisMapping(0));
    EXPECT_FALSE(reader->RefreshSceneDescription(false));
    EXPECT_FALSE(reader->SelectTimecodeRate());
    EXPECT_FALSE(reader->UpdateTimecode());
    reader->mPollTime = orhost::ms(100);
    EXPECT_FALSE(reader->FetchSample(time));
    EXPECT_EQ(time.Get(), 7);
}

using ReaderConnect = ReaderWithServer;

TEST_F(ReaderConnect, WhenAlreadyConnectedMakesNoAttemptButReappliesTheStream)
{
    ConnectReader();
    const auto firstId = engine->Clients().at(0).id;
    // Behind the reader's back: a stream that no longer matches the wanted kinds.
    reader->mClient->DisableMarkerData();
    ASSERT_FALSE(reader->IsStreamConfigured());

    const std::int64_t start = os::MonotonicMs();
    EXPECT_TRUE(reader->Connect(5));
    EXPECT_LT(ElapsedMs(start), TrelmDataReader::kConnectRetryMs);  // no attempt, no sleep
    EXPECT_TRUE(reader->IsStreamConfigured());
    ASSERT_EQ(engine->ClientCount(), 1u);
    EXPECT_EQ(engine->Clients().at(0).id, firstId);
}

TEST_F(ReaderConnect, AnAttemptThatSucceedsDoesNotPause)
{
    reader->SetHostAddress("127.0.0.1");
    reader->SetHostPort(std::to_string(engine->Port()));
    const std::int64_t start = os::MonotonicMs();
    ASSERT_TRUE(reader->Connect(5));
    EXPECT_LT(ElapsedMs(start), TrelmDataReader::kConnectRetryMs);
    EXPECT_TRUE(engine->WaitForClients(1, std::chrono::seconds(5)));
}

TEST_F(ReaderConnect, GivesUpAfterTheTimeOutWithAtLeastOneAttempt)
{
    const test_support::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    reader->SetHostAddress("127.0.0.1");
    reader->SetHostPort(std::to_string(refusing.Port()));
    struct Case {
        int timeoutSeconds;
        std::int64_t minMs, maxMs;
    };
    // A negative time-out gives up before the first attempt; zero makes exactly one
    // attempt and its 200 ms pause; 5 tries every 200 ms for 5 seconds.
    const Case cases[] = {{-1, 0, 100}, {0, 200, 1300}, {5, 5000, 6500}};
    for (const auto& c : cases) {
        const std::int64_t start = os::MonotonicMs();
        EXPECT_FALSE(reader->Connect(c.timeoutSeconds));
        const std::int64_t elapsed = ElapsedMs(start);
        EXPECT_GE(elapsed, c.minMs) << "time-out " << c.timeoutSeconds;
        EXPECT_LE(elapsed, c.maxMs) << "time-out " << c.timeoutSeconds;
    }
    EXPECT_FALSE(reader->IsStreamConfigured());
}

TEST_F(ReaderConnect, WithAnEmptyAddressTriesTheBarePort)
{
    reader->SetHostAddress("");
    reader->SetHostPort(std::to_string(engine->Port()));
    EXPECT_EQ(reader->GetHostAddress(), "");
    const std::int64_t start = os::MonotonicMs();
    EXPECT_FALSE(reader->Connect(0));  // ":port" names no host: one attempt, then give up
    EXPECT_GE(ElapsedMs(start), TrelmDataReader::kConnectRetryMs);
    EXPECT_EQ(engine->ClientCount(), 0u);
}

TEST_F(ReaderConnect, SwitchesSetWhileDisconnectedAreAppliedOnConnect)
{
    EXPECT_TRUE(reader->EnableMarkerData(false));
    ConnectReader(kSegmentsBit | kUnlabeledBit);
    EXPECT_FALSE(reader->IsMarkerDataEnabled());
    EXPECT_TRUE(reader->IsSegmentDataEnabled());
    EXPECT_TRUE(reader->IsStreamConfigured());

    // Each kind is compared with the wanted one.
    struct Flip {
        void (*flip)(TrelmLumbrelSDK::CPP::Client&);
        void (*restore)(TrelmLumbrelSDK::CPP::Client&);
    };
    const Flip flips[] = {
        {[](auto& c) { c.DisableSegmentData(); }, [](auto& c) { c.EnableSegmentData(); }},
        {[](auto& c) { c.EnableMarkerData(); }, [](auto& c) { c.DisableMarkerData(); }},
        {[](auto& c) { c.DisableUnlabeledMarkerData(); }, [](auto& c) { c.EnableUnlabeledMarkerData(); }},
    };
    for (const auto& f : flips) {
        f.flip(*reader->mClient);
        EXPECT_FALSE(reader->IsStreamConfigured());
        f.restore(*reader->mClient);
        EXPECT_TRUE(reader->IsStreamConfigured());
    }

    // Switched while connected, the server follows at once.
    EXPECT_TRUE(reader->EnableSegmentData(false));
    EXPECT_TRUE(reader->EnableUnlabeledMarkerData(false));
    EXPECT_TRUE(reader->EnableMarkerData(true));
    WaitForKinds(kMarkersBit);
    EXPECT_TRUE(reader->IsStreamConfigured());
}

// The first frame of a slow or bursty link comes later than the client's own wait (two of
// the server's frame periods, 100 ms here): Start's pull waits for it, within its bound.
TEST_F(ReaderConnect, PullFrameWaitsForALateFrameWithinItsBound)
{
    ConnectReader();
    const std::int64_t start = os::MonotonicMs();
    EXPECT_FALSE(reader->PullFrame()) << "no frame was made";
    EXPECT_GE(ElapsedMs(start), TrelmDataReader::kFreshFrameWaitMs);
    EXPECT_LT(ElapsedMs(start), TrelmDataReader::kFreshFrameWaitMs + TrelmDataReader::kLockWaitMs);

    std::thread server([this] {
        os::SleepMs(250);
        engine->Step();
    });
    EXPECT_TRUE(reader->PullFrame()) << "a frame 250 ms late was not waited for";
    server.join();
}

TEST_F(ReaderConnect, DisconnectReportsTheClientsResult)
{
    ConnectReader();
    EXPECT_TRUE(reader->Disconnect());
    EXPECT_TRUE(engine->WaitForClients(0, std::chrono::seconds(5), false));
    EXPECT_FALSE(reader->IsStreamConfigured());
    EXPECT_FALSE(reader->Disconnect());  // nothing left to disconnect
    // The next Start connects again.
    ConnectReader();
    EXPECT_TRUE(reader->IsStreamConfigured());
}

}  // namespace
