// The client called from several threads at once, as a host does: readers on threads of
// their own while another takes frame after frame and switches settings.
#include "engine_fixture.h"

#include <atomic>
#include <latch>
#include <vector>

using lumbrel::server::MarkerPoint;
using lumbrel::server::SegmentPose;
using lumbrel::server::SubjectPose;

namespace {

// Every value of frame k is (k, k, k): a value whose parts differ was torn between frames.
SubjectPose PoseOfFrame(double k, std::size_t segments, std::size_t markers)
{
    SubjectPose pose;
    pose.segments.assign(segments, SegmentPose{{k, k, k}, {0, 0, 0, 1}, false});
    pose.markers.assign(markers, MarkerPoint{{k, k, k}, false});
    return pose;
}

}  // namespace

// Each reader sees whole values of one frame at a time and never an older frame after a
// newer one, while GetFrame moves on and the axis mapping is set again and again on a third
// thread; the readers' threads end after the client is gone, and let go of its frames then.
TEST(ClientThreads, ReadersSeeWholeFramesInOrderWhileFramesMoveOn)
{
    auto engine = test_support::StartLoopbackServer(TwoSubjects(), {.stepped = true});
    auto client = std::make_unique<CPP::Client>();
    client->EnableSegmentData();
    client->EnableMarkerData();
    ASSERT_EQ(
        client->SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::PositiveY, CPP::Direction::PositiveZ).Result,
        CPP::Result::Success);
    ASSERT_EQ(client->Connect(("127.0.0.1:" + std::to_string(engine->Port())).c_str()).Result, CPP::Result::Success);
    ASSERT_TRUE(engine->WaitForClients(1, std::chrono::seconds(2)));
    const auto takeFrame = [&](double k) {
        engine->SetPose("Alpha", PoseOfFrame(k, 3, 2));
        engine->Step();
        for (int i = 0; i < 100; ++i)
            if (client->GetFrame().Result == CPP::Result::Success) return true;
        return false;
    };
    // Until a frame with every kind arrived.
    bool valuesCame = false;
    for (int i = 0; i < 200 && !valuesCame; ++i)
        valuesCame = takeFrame(0) && client->GetMarkerGlobalTranslation("Alpha", "LFHD").Result == CPP::Result::Success;
    ASSERT_TRUE(valuesCame);

    constexpr int kReaders = 3, kFrames = 150;
    std::atomic<bool> framesDone{false};
    std::atomic<int> torn{0}, backwards{0}, failed{0}, reads{0};
    std::latch readersDone(kReaders);
    std::latch clientGone(1);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            double last = 0;
            const auto check = [&](CPP::Result::Enum result, const double* t) {
                if (result != CPP::Result::Success) ++failed;
                if (t[0] != t[1] || t[1] != t[2]) ++torn;
                if (t[0] < last) ++backwards;
                last = t[0];
                ++reads;
            };
            while (!framesDone.load()) {
                // Odd readers ask for segments, even ones for markers.
                if (r % 2) {
                    for (const char* name : {"Hip", "Spine", "Head"}) {
                        const auto t = client->GetSegmentLocalTranslation("Alpha", name);
                        check(t.Result, t.Translation);
                    }
                } else {
                    for (const char* name : {"LFHD", "RFHD"}) {
                        const auto t = client->GetMarkerGlobalTranslation("Alpha", name);
                        check(t.Result, t.Translation);
                    }
                }
                const auto number = client->GetFrameNumber();
                if (number.Result != CPP::Result::Success) ++failed;
            }
            readersDone.count_down();
            clientGone.wait();
        });
    }
    std::thread settings([&] {
        while (!framesDone.load())
            client->SetAxisMapping(CPP::Direction::PositiveX, CPP::Direction::PositiveY, CPP::Direction::PositiveZ);
    });
    int taken = 0;
    for (int k = 1; k <= kFrames; ++k) taken += takeFrame(k) ? 1 : 0;
    framesDone.store(true);
    settings.join();
    readersDone.wait();
    client.reset();
    clientGone.count_down();
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(taken, kFrames);
    EXPECT_GT(reads.load(), kReaders * 3);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
}
