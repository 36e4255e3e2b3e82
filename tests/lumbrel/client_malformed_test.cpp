/*
 * Feeds the client broken messages and checks that it drops the connection, keeps a reason that
 * names the fault and still answers queries sensibly. The broken bytes come from a scripted fake
 * server, which allows exact control of what follows the Welcome, and from the real engine's own
 * malformed messages. A sound script run the same way shows that the losses come from the faults
 * and not from the setup.
 */
#include "engine_fixture.h"
#include "fake_server.h"
#include "lumbrel/messages.h"

using namespace lumbrel::wire;
using namespace std::chrono;

namespace {

// Reads the state once more after the loop, so a loss during the last sleep is not missed.
bool LostWithin(CPP::Client& client, milliseconds limit)
{
    const auto end = steady_clock::now() + limit;
    while (client.IsConnected().Connected && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
    return !client.IsConnected().Connected;
}

// Generation and segment count are free parameters so that a frame can disagree with the
// description sent before it.
Bytes FrameOf(std::uint32_t generation, std::size_t segmentCount)
{
    const std::vector<SegmentValue> segments(segmentCount);
    return MakeFrame({1, generation, {}, true, false, false, segments, {}, {}});
}

}  // namespace

TEST(ClientMalformed, ABadMessageClosesTheConnectionWithItsReason)
{
    struct Case {
        const char* what;
        std::vector<Bytes> after;  // sent after the Welcome
        const char* reasonPart;
    };
    // Lengths come lowest byte first: ff ff ff 7f is 2147483647, refused without waiting for a
    // body of that size. In the cycle X and Y are each other's parent; in the next case Y names
    // parent 9 where only 0 and 1 exist. The frames go wrong against a description of generation 1
    // with two segments.
    const std::vector<Case> cases = {
        {"oversize length", {Bytes{0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4}}, "exceeds the limit"},
        {"zero length", {Bytes{0, 0, 0, 0}}, "empty message"},
        {"fails the verifier", {Bytes{12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, "failed verification"},
        {"description with a cycle",
         {MakeSceneDescription(1, std::vector<SubjectDescription>{{"A", {{"X", 1}, {"Y", 0}}, {}}})},
         "form a cycle"},
        {"parent out of range",
         {MakeSceneDescription(1, std::vector<SubjectDescription>{{"A", {{"X", -1}, {"Y", 9}}, {}}})},
         "not a segment of that subject"},
        {"frame count mismatch", {FakeServer::AlphaDescription(), FrameOf(1, 1)}, "1 segment values for 2"},
        {"frame of another generation", {FakeServer::AlphaDescription(), FrameOf(7, 2)}, "generation 7"},
        {"frame before any description", {FrameOf(1, 2)}, "before any scene description"},
        {"goodbye", {FakeServer::AlphaDescription(), MakeGoodbye("shutting down")}, "shutting down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The Welcome goes first, so Connect succeeds and the fault hits a session already open.
        std::vector<Bytes> answer = {FakeServer::Welcome()};
        answer.insert(answer.end(), c.after.begin(), c.after.end());
        FakeServer server(answer);
        CPP::Client client;
        client.EnableSegmentData();
        ASSERT_EQ(client.Connect(server.Address().c_str()).Result, CPP::Result::Success);
        EXPECT_TRUE(LostWithin(client, milliseconds(500)));
        const std::string reason = client.GetLastError().Message.c_str();
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
        EXPECT_EQ(client.GetFrame().Result, CPP::Result::ConnectionLost);
        // GetFrame reports the lost connection, but queries about the current frame report
        // NoFrame, since none was ever taken.
        EXPECT_EQ(client.GetSubjectCount().Result, CPP::Result::NoFrame);
        EXPECT_EQ(client.Disconnect().Result, CPP::Result::ConnectionLost);
    }
}

TEST(ClientMalformed, TheSameScriptWithSoundMessagesStaysConnected)
{
    FakeServer server({FakeServer::Welcome(), FakeServer::AlphaDescription(), FrameOf(1, 2)});
    CPP::Client client;
    client.EnableSegmentData();
    ASSERT_EQ(client.Connect(server.Address().c_str()).Result, CPP::Result::Success);
    bool got = false;
    // GetFrame can return before the frame has arrived, hence the repeated tries.
    for (int i = 0; i < 100 && !got; ++i) got = client.GetFrame().Result == CPP::Result::Success;
    EXPECT_TRUE(got);
    EXPECT_TRUE(client.IsConnected().Connected);
    EXPECT_EQ(client.GetSegmentCount("Alpha").SegmentCount, 2u);
}

TEST_F(EngineFixture, BrokenMessagesFromTheServerEngineEndTheSessionCleanly)
{
    using lumbrel::server::MalformedMessage;
    for (auto kind : {MalformedMessage::OversizeLength, MalformedMessage::FailsVerifier,
                      MalformedMessage::DescriptionWithCycle, MalformedMessage::DescriptionBadParent}) {
        SCOPED_TRACE(static_cast<int>(kind));
        if (!client.IsConnected().Connected) {
            // Ends the lost session before connecting again. Its result is ignored, as it reports
            // the earlier loss.
            client.Disconnect();
            ASSERT_EQ(client.Connect(address.c_str()).Result, CPP::Result::Success);
            // The engine must know the client before the next step, or the frame could be made
            // with nobody to send it to.
            ASSERT_TRUE(engine->WaitForClients(1, seconds(2)));
        }
        StepAndGet();
        engine->SendMalformed(kind);
        EXPECT_TRUE(LostWithin(client, milliseconds(500)));
        EXPECT_STRNE(client.GetLastError().Message.c_str(), "");
        // The frame taken before the fault is still the current one.
        EXPECT_EQ(client.GetSubjectCount().SubjectCount, 2u);
    }
}
