// The client's frame queue: every frame in arrival order, bounded with the oldest dropped
// and counted; newest wins without it. And the sub-frame count of a genlocked timecode.
#include "engine_fixture.h"

#include <vector>

namespace {

// Frames the queue received since the connection began (queued now or dropped).
std::uint64_t Received(const CPP::Client& client)
{
    const auto queue = client.GetFrameQueueCount();
    return queue.QueuedFrames + queue.DroppedFrames;
}

// Steps `count` frames one by one, each once the queue has received the one before: a
// server drops a frame that a newer one overtakes before it reaches the socket.
void StepQueued(lumbrel::server::Engine& engine, const CPP::Client& client, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::uint64_t before = Received(client);
        engine.Step();
        for (int wait = 0; wait < 2000 && Received(client) == before; ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        ASSERT_EQ(Received(client), before + 1) << "frame " << i << " never reached the queue";
    }
}

// The frame numbers GetFrame makes current, one by one, until it finds no frame.
std::vector<std::uint64_t> TakeAll(CPP::Client& client)
{
    std::vector<std::uint64_t> numbers;
    while (client.GetFrame().Result == CPP::Result::Success) numbers.push_back(client.GetFrameNumber().FrameNumber);
    return numbers;
}

}  // namespace

TEST_F(EngineFixture, QueueGivesEveryFrameInOrderWhereNewestWinsGivesOne)
{
    StepAndGet();
    const std::uint64_t first = client.GetFrameNumber().FrameNumber;
    EXPECT_FALSE(client.IsFrameQueueEnabled().Enabled);

    // Newest wins: of three frames only the last becomes current.
    engine->Step(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(TakeAll(client), std::vector<std::uint64_t>{first + 3});

    ASSERT_EQ(client.EnableFrameQueue().Result, CPP::Result::Success);
    EXPECT_TRUE(client.IsFrameQueueEnabled().Enabled);
    const auto empty = client.GetFrameQueueCount();
    EXPECT_EQ(empty.QueuedFrames, 0u);
    EXPECT_EQ(empty.Capacity, 240u) << "two seconds at the server's 120 frames a second";
    ASSERT_NO_FATAL_FAILURE(StepQueued(*engine, client, 10));
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = first + 4; n <= first + 13; ++n) expected.push_back(n);
    EXPECT_EQ(TakeAll(client), expected);
    EXPECT_EQ(client.GetFrameQueueCount().DroppedFrames, 0u);

    // Back to newest wins: of the frames waiting the newest is kept.
    ASSERT_NO_FATAL_FAILURE(StepQueued(*engine, client, 5));
    ASSERT_EQ(client.DisableFrameQueue().Result, CPP::Result::Success);
    EXPECT_EQ(TakeAll(client), std::vector<std::uint64_t>{first + 18});
}

TEST_F(EngineFixture, FullQueueDropsTheOldestAndCountsThem)
{
    ASSERT_EQ(client.EnableFrameQueue().Result, CPP::Result::Success);
    StepAndGet();
    const std::uint64_t first = client.GetFrameNumber().FrameNumber;
    // The receive thread never waits: the ten oldest make room.
    ASSERT_NO_FATAL_FAILURE(StepQueued(*engine, client, 250));
    const auto full = client.GetFrameQueueCount();
    EXPECT_EQ(full.QueuedFrames, 240u);
    EXPECT_EQ(full.DroppedFrames, 10u);
    const std::vector<std::uint64_t> taken = TakeAll(client);
    ASSERT_EQ(taken.size(), 240u);
    EXPECT_EQ(taken.front(), first + 11);
    EXPECT_EQ(taken.back(), first + 250);

    // A new connection starts counting again and keeps the option.
    ASSERT_EQ(client.Disconnect().Result, CPP::Result::Success);
    EXPECT_EQ(client.GetFrameQueueCount().Result, CPP::Result::NotConnected);
    ASSERT_EQ(client.Connect(address.c_str()).Result, CPP::Result::Success);
    EXPECT_TRUE(client.IsFrameQueueEnabled().Enabled);
    const auto fresh = client.GetFrameQueueCount();
    EXPECT_EQ(fresh.DroppedFrames, 0u);
    EXPECT_EQ(fresh.Capacity, 240u);
}

TEST_F(EngineFixture, GenlockedTimecodeCountsSubFramesOfEachTimecodeFrame)
{
    engine->SetTimecode(lumbrel::server::TimecodeStandard::Frames30, {1, 0, 0, 0});
    ASSERT_EQ(client.EnableFrameQueue().Result, CPP::Result::Success);
    ASSERT_NO_FATAL_FAILURE(StepQueued(*engine, client, 8));
    // 120 frames a second over 30 timecode frames: four sub-frames each, 0 to 3, the
    // timecode frame moving on with sub-frame 0.
    std::uint32_t previousFrames = 0, previousSubFrame = 0;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(client.GetFrame().Result, CPP::Result::Success);
        const auto timecode = client.GetTimecode();
        EXPECT_EQ(timecode.SubFramesPerFrame, 4u);
        if (i > 0) {
            EXPECT_EQ(timecode.SubFrame, (previousSubFrame + 1) % 4) << i;
            EXPECT_EQ(timecode.Frames, previousFrames + (timecode.SubFrame == 0 ? 1 : 0)) << i;
        }
        previousFrames = timecode.Frames;
        previousSubFrame = timecode.SubFrame;
    }
}
