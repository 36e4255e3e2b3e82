/*
 * Runs a live engine on the loopback address and talks to it with a raw client, so the checks see
 * the messages as they cross the socket. The engines that make frames here are stepped: a frame
 * exists once a test calls Step, which keeps frame numbers and timecode predictable. The usual
 * path is to set the scene, Start, connect to Port(), finish the handshake, change something, Step
 * and read the result back. The server writes from its own threads, so tests settle on a reply, a
 * client count or a deadline before they judge its state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lumbrel_server/engine.h"
#include "raw_client.h"

namespace lumbrel::server {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::Received;

// The three kinds together, for a client that wants everything a frame can carry. A mask of 0 is
// valid too: such a client still gets frames, with all three vectors absent.
constexpr std::uint8_t kAllKinds = kSegmentsBit | kMarkersBit | kUnlabeledBit;

// Each segment is a name and the index of its parent in the same list, -1 for the root. Spine's 0
// therefore hangs it under Hips, and a parent has to stand before its children.
SubjectShape Alpha() { return {"Alpha", {{"Hips", -1}, {"Spine", 0}}, {"LFHD", "RFHD"}}; }
// One segment and no markers, so a full frame of this scene has three segments (Alpha's two, then
// Beta's) but still only Alpha's two markers.
SubjectShape Beta() { return {"Beta", {{"Root", -1}}, {}}; }

class EngineProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The subjects go in before the pose, because SetPose finds its subject by name and the
        // pose must match that subject's counts: two segments and two markers here.
        engine.SetSubjects({Alpha(), Beta()});
        SubjectPose alpha;
        // Rotations are x, y, z, w. The Spine's is a unit quaternion (0.36 + 0.64 = 1) with
        // unequal parts, so a swapped component would show in the tests that read it back.
        alpha.segments = {{{10, 20, 900}, {0, 0, 0, 1}}, {{0, 0, 100}, {0, 0.6, 0, 0.8}}};
        alpha.markers = {{{1, 2, 3}}, {{4, 5, 6}}};
        ASSERT_TRUE(engine.SetPose("Alpha", alpha));
        engine.SetUnlabeled({{7, 8, 9}, {10, 11, 12}, {13, 14, 15}});
        // Start comes last, so the first client to connect already finds the whole scene. Port()
        // is of use to clients only from here on, as the configured port is 0.
        engine.Start();
    }

    // The frame returned is a view into the message kept in `holder`: it lives as long as the
    // holder does and is lost when the same holder is filled again. Null means that no frame came
    // in time or that its content did not verify, so callers assert on it before use.
    const wire::Frame* NextFrame(RawClient& client, Received& holder)
    {
        auto message = client.Expect(wire::Message::Frame);
        if (!message || !message->envelope) return nullptr;
        holder = std::move(*message);
        return holder.envelope->message_as_Frame();
    }

    // Port 0 lets the system pick a free port, so runs side by side do not collide. GoogleTest
    // builds a new fixture for each test, hence each starts with a new engine and its own frame
    // numbers.
    Engine engine{{.bindAddress = "127.0.0.1", .port = 0, .frameRate = 60, .stepped = true}};
};

// Sends Hello by hand instead of calling Handshake, so that Welcome and the description can each
// be examined in the order they arrive.
TEST_F(EngineProtocol, HandshakeGivesWelcomeThenDescriptionThenFrames)
{
    RawClient client(engine.Port());
    client.Send(wire::MakeHello(wire::kProtocolVersion, "raw"));
    // Next takes whatever message comes first. If the server sent anything before Welcome, the
    // cast below would give null and the test would stop there.
    auto welcome = client.Next();
    ASSERT_TRUE(welcome && welcome->envelope);
    const wire::Welcome* w = welcome->envelope->message_as_Welcome();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->protocol_version(), wire::kProtocolVersion);
    EXPECT_EQ(w->server_name()->str(), "Lumbrel Simulator");
    EXPECT_EQ(w->frame_rate(), 60);
    EXPECT_EQ(w->up_axis(), wire::UpAxis::Z);
    EXPECT_EQ(wire::CheckWelcome(*w), std::nullopt);

    auto description = client.Next();
    ASSERT_TRUE(description && description->envelope);
    const wire::SceneDescription* scene = description->envelope->message_as_SceneDescription();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->generation(), engine.Generation());
    EXPECT_EQ(wire::CheckSceneDescription(*scene), std::nullopt);
    ASSERT_EQ(scene->subjects()->size(), 2u);
    const wire::Subject* alpha = scene->subjects()->Get(0);
    EXPECT_EQ(alpha->name()->str(), "Alpha");
    EXPECT_EQ(alpha->segments()->Get(1)->name()->str(), "Spine");
    EXPECT_EQ(alpha->segments()->Get(1)->parent(), 0);
    EXPECT_EQ(alpha->segments()->Get(0)->parent(), -1);
    EXPECT_EQ(alpha->markers()->Get(1)->str(), "RFHD");

    // Having the description in hand does not prove that the engine counts this client yet, so the
    // test waits for the count before it goes on.
    ASSERT_TRUE(engine.WaitForClients(1, 2s));
    client.Send(wire::MakeStreamOptions(static_cast<wire::DataKind>(kAllKinds)));
    client.Send(wire::MakePing(41));
    ASSERT_TRUE(client.Expect(wire::Message::Pong));  // the options were read before the Pong
    engine.Step();
    Received holder;
    const wire::Frame* first = NextFrame(client, holder);
    ASSERT_TRUE(first);
    EXPECT_EQ(wire::CheckFrame(*first, wire::ShapeOf(*scene)), std::nullopt);
    EXPECT_EQ(first->generation(), scene->generation());
    // A frame's vectors run on across subjects in scene order, without names: index 1 is Alpha's
    // Spine, and Beta's Root would be index 2. The description is what gives these positions a
    // meaning.
    const auto* spine = first->segments()->Get(1);
    EXPECT_EQ(spine->translation().z(), 100);
    EXPECT_EQ(spine->rotation().y(), 0.6);
    EXPECT_EQ(first->markers()->Get(1)->position().x(), 4);
    EXPECT_EQ(first->unlabeled()->Get(2)->z(), 15);
    // Copied out now, because the next NextFrame call refills `holder` and leaves `first` pointing
    // at a message that is gone.
    const auto number = first->frame_number();
    engine.Step();  // one at a time: frames made faster than they are written replace each other
    const wire::Frame* second = NextFrame(client, holder);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->frame_number(), number + 1);
}

// Both pings are sent before either answer is read, so the test covers the order of the replies as
// well as the echo of each sequence.
TEST_F(EngineProtocol, PingIsAnsweredWithItsSequence)
{
    RawClient client(engine.Port());
    client.Handshake(0);
    client.Send(wire::MakePing(7));
    client.Send(wire::MakePing(8));
    for (std::uint32_t sequence : {7u, 8u}) {
        auto pong = client.Expect(wire::Message::Pong);
        ASSERT_TRUE(pong && pong->envelope);
        EXPECT_EQ(pong->envelope->message_as_Pong()->sequence(), sequence);
    }
}

// The Goodbye must be the very first message, with no Welcome ahead of it, and the connection must
// end after it. The reason has to carry both numbers so that a user can tell which side is behind.
TEST_F(EngineProtocol, VersionMismatchGetsGoodbyeWithBothVersionsAndIsClosed)
{
    RawClient client(engine.Port());
    client.Send(wire::MakeHello(wire::kProtocolVersion + 1, "future"));
    auto goodbye = client.Next();
    ASSERT_TRUE(goodbye && goodbye->envelope);
    const wire::Goodbye* g = goodbye->envelope->message_as_Goodbye();
    ASSERT_TRUE(g);
    const std::string reason = g->reason()->str();
    EXPECT_NE(reason.find(std::to_string(wire::kProtocolVersion + 1)), std::string::npos) << reason;
    // The word is part of the search because a bare number could also be found inside a longer
    // one, as 1 is in 10.
    EXPECT_NE(reason.find("version " + std::to_string(wire::kProtocolVersion)), std::string::npos) << reason;
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(engine.WaitForClients(0, 2s, false));
}

TEST_F(EngineProtocol, ClientThatBreaksTheProtocolIsClosed)
{
    // Each case fails at a different layer: the order of messages, the length in front of a
    // message, and the content after it. In the second, only a few bytes follow the length, so the
    // server has to refuse on the length alone and not wait for the rest.
    const struct {
        const char* what;
        wire::Bytes bytes;
    } cases[] = {
        {"first message is not Hello", wire::MakePing(1)},
        {"length over the limit", {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}},
        {"garbage that fails the verifier", {8, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        // A new connection for each case, since the one before was closed by the server. The
        // engine itself must survive them all, or the later cases could not connect.
        RawClient client(engine.Port());
        client.Send(c.bytes);
        EXPECT_TRUE(client.WaitClosed()) << c.what;
    }
    // Closing the socket is not enough: the broken clients must also leave the engine's own count.
    EXPECT_TRUE(engine.WaitForClients(0, 2s, false));
}

// Each client gets exactly the kinds it asked for; the engine builds one message per set.
TEST_F(EngineProtocol, FramesCarryOnlyTheKindsEachClientAskedFor)
{
    // No kind, each kind alone, one pair and all three. Six clients with different masks share a
    // single Step, so a message built for one set and sent to another client would be caught.
    const std::uint8_t masks[] = {0, kSegmentsBit, kMarkersBit, kUnlabeledBit, kSegmentsBit | kUnlabeledBit, kAllKinds};
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::uint8_t mask : masks) {
        // The clients are held by pointer, so they stay where they are while the vector grows.
        clients.push_back(std::make_unique<RawClient>(engine.Port()));
        clients.back()->Handshake(mask);
    }
    engine.Step();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        Received holder;
        const wire::Frame* frame = NextFrame(*clients[i], holder);
        ASSERT_TRUE(frame) << "mask " << int(masks[i]);
        // A kind that was not asked for is left out of the message and reads as null. An empty
        // vector would fail here, because it would mean "asked for, but there are none".
        EXPECT_EQ(frame->segments() != nullptr, bool(masks[i] & kSegmentsBit)) << "mask " << int(masks[i]);
        EXPECT_EQ(frame->markers() != nullptr, bool(masks[i] & kMarkersBit)) << "mask " << int(masks[i]);
        EXPECT_EQ(frame->unlabeled() != nullptr, bool(masks[i] & kUnlabeledBit)) << "mask " << int(masks[i]);
    }
}

// Add, rename and remove while connected: each sends a description one generation on,
// before the first frame of that generation, and the frame matches it.
TEST_F(EngineProtocol, SceneChangesSendANewDescriptionBeforeTheirFrames)
{
    RawClient client(engine.Port());
    client.Handshake(kAllKinds);
    std::uint32_t generation = engine.Generation();
    // The steps build on each other and must stay in this order: the rename needs Beta from the
    // fixture, and the removal's expected list already holds Delta and Gamma. The lambdas run in
    // the loop below, not while the table is built.
    const struct {
        const char* what;
        std::function<bool()> change;
        std::vector<std::string> subjects;
    } steps[] = {
        {"add",
         [&] {
             return engine.AddSubject({"Gamma", {{"Hips", -1}, {"Head", 0}}, {"HEAD"}});
         },
         {"Alpha", "Beta", "Gamma"}},
        {"rename", [&] { return engine.RenameSubject("Beta", "Delta"); }, {"Alpha", "Delta", "Gamma"}},
        {"remove", [&] { return engine.RemoveSubject("Alpha"); }, {"Delta", "Gamma"}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(step.change()) << step.what;
        engine.Step();
        // Next and not Expect, because order is the point: a frame that overtook its description
        // would be taken here and give a null `scene`.
        auto message = client.Next();
        ASSERT_TRUE(message && message->envelope) << step.what;
        const wire::SceneDescription* scene = message->envelope->message_as_SceneDescription();
        ASSERT_TRUE(scene) << step.what << ": the description must come before the frame";
        // The increment counts the steps: from generation g, add gives g + 1, rename g + 2 and
        // remove g + 3. The last value is kept for the check after the loop.
        EXPECT_EQ(scene->generation(), ++generation) << step.what;
        EXPECT_EQ(wire::CheckSceneDescription(*scene), std::nullopt);
        std::vector<std::string> names;
        for (const auto* subject : *scene->subjects()) names.push_back(subject->name()->str());
        EXPECT_EQ(names, step.subjects) << step.what;
        Received holder;
        const wire::Frame* frame = NextFrame(client, holder);
        ASSERT_TRUE(frame);
        // The shape is taken from the description just received, so a frame still laid out for the
        // former scene would be reported, for example one with too many segments after the
        // removal.
        EXPECT_EQ(wire::CheckFrame(*frame, wire::ShapeOf(*scene)), std::nullopt) << step.what;
    }
    // Refused changes leave the generation alone.
    EXPECT_FALSE(engine.AddSubject({"Gamma", {}, {}}));
    // Each refusal has its own cause: Nobody is not in the scene, Delta is a name already taken,
    // and Alpha was removed by the last step.
    EXPECT_FALSE(engine.RenameSubject("Nobody", "X"));
    EXPECT_FALSE(engine.RenameSubject("Gamma", "Delta"));
    EXPECT_FALSE(engine.RemoveSubject("Alpha"));
    // Child names index 1 as its parent, which comes after it. Parents must come first, so that a
    // reader can build the tree in one pass.
    EXPECT_FALSE(engine.AddSubject({"Bad", {{"Child", 1}, {"Parent", -1}}, {}}));
    EXPECT_EQ(engine.Generation(), generation);
}

// An occluded segment is sent as the identity, with w = 1, and not as four zeros, so its rotation
// is still a valid one. Before the call, Spine's z was 100 and LFHD's x was 1.
TEST_F(EngineProtocol, OcclusionZeroesTheValueAndSetsTheFlag)
{
    RawClient client(engine.Port());
    client.Handshake(kAllKinds);
    ASSERT_TRUE(engine.SetSegmentOccluded("Alpha", "Spine", true));
    ASSERT_TRUE(engine.SetMarkerOccluded("Alpha", "LFHD", true));
    // An unknown marker is reported by the return value and changes nothing, as the untouched
    // second marker below confirms.
    EXPECT_FALSE(engine.SetMarkerOccluded("Alpha", "Nope", true));
    engine.Step();
    Received holder;
    const wire::Frame* frame = NextFrame(client, holder);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->segments()->Get(0)->occluded());
    EXPECT_TRUE(frame->segments()->Get(1)->occluded());
    EXPECT_EQ(frame->segments()->Get(1)->translation().z(), 0);
    EXPECT_EQ(frame->segments()->Get(1)->rotation().w(), 1);
    EXPECT_TRUE(frame->markers()->Get(0)->occluded());
    EXPECT_EQ(frame->markers()->Get(0)->position().x(), 0);
    EXPECT_FALSE(frame->markers()->Get(1)->occluded());
}

// What a client must defend itself against arrives as the client would see it.
TEST_F(EngineProtocol, MalformedMessagesReachTheClientBroken)
{
    {
        // Each malformed message gets a connection of its own, closed at the end of its block,
        // because a client may be unable to read on after one of them.
        RawClient client(engine.Port());
        client.Handshake(0);
        engine.SendMalformed(MalformedMessage::OversizeLength);
        // An empty result alone would also come from plain silence. StreamError is what shows that
        // the client met the bad length.
        EXPECT_FALSE(client.Next(1000ms));
        ASSERT_TRUE(client.StreamError());
    }
    {
        RawClient client(engine.Port());
        client.Handshake(0);
        engine.SendMalformed(MalformedMessage::FailsVerifier);
        auto message = client.Next();
        ASSERT_TRUE(message);
        // The length was right, so the message is delivered, but its content cannot be read: there
        // is no envelope, and `problem` says why.
        EXPECT_EQ(message->envelope, nullptr);
        EXPECT_FALSE(message->problem.empty());
    }
    for (auto kind : {MalformedMessage::DescriptionWithCycle, MalformedMessage::DescriptionBadParent}) {
        RawClient client(engine.Port());
        client.Handshake(0);
        engine.SendMalformed(kind);
        auto message = client.Expect(wire::Message::SceneDescription);
        ASSERT_TRUE(message && message->envelope);
        // These two pass the verifier, which checks the layout of the bytes and not what the
        // parent indices mean. Only CheckSceneDescription finds the fault, which is why a client
        // has to call it too.
        EXPECT_NE(wire::CheckSceneDescription(*message->envelope->message_as_SceneDescription()), std::nullopt);
    }
}

// Drop-frame timecode skips labels 00 and 01 at the start of each minute not divisible by ten. So
// 00:00:59:29 is followed by 00:01:00:02, and with two frames to a label the four steps give
// sub-frames 0, 1, 0, 1.
TEST_F(EngineProtocol, TimecodeIsStampedFromTheStartWithSubFrames)
{
    RawClient client(engine.Port());
    client.Handshake(0);
    engine.SetTimecode(TimecodeStandard::NtscDrop, {0, 0, 59, 29});  // 60 Hz: two frames per label
    const struct {
        unsigned seconds, frames, sub;
    } expected[] = {{59, 29, 0}, {59, 29, 1}, {0, 2, 0}, {0, 2, 1}};
    for (const auto& e : expected) {
        engine.Step();
        Received holder;
        const wire::Frame* frame = NextFrame(client, holder);
        ASSERT_TRUE(frame);
        const wire::Timecode* tc = frame->timecode();
        EXPECT_EQ(tc->standard(), 3);
        // The table leaves the minute out because the seconds settle it here: 59 belongs to minute
        // 0, and 0 to minute 1.
        EXPECT_EQ(tc->minutes(), e.seconds == 59 ? 0 : 1);
        EXPECT_EQ(tc->seconds(), e.seconds);
        EXPECT_EQ(tc->frames(), e.frames);
        EXPECT_EQ(tc->sub_frame(), e.sub);
    }
}

// A client that never reads must not hold up the others or make the server grow.
TEST_F(EngineProtocol, ClientThatNeverReadsCostsBoundedMemoryAndDelaysNoOne)
{
    std::vector<Vec3> cloud(20000);  // ~480 kB per frame fills the socket buffers at once
    engine.SetUnlabeled(cloud);
    // The sleeper connects first. The checks at the end rely on that order, reading it as
    // statuses[0] and the reader as statuses[1].
    RawClient sleeper(engine.Port());
    sleeper.Handshake(kAllKinds);
    RawClient reader(engine.Port());
    reader.Handshake(kAllKinds);

    const int steps = 60;
    std::size_t largest_queue = 0;
    // The reader takes each frame before the next one is made, so it has no reason to fall behind.
    // Any frame it lost would be the sleeper's doing.
    for (int i = 0; i < steps; ++i) {
        engine.Step();
        Received holder;
        const wire::Frame* frame = NextFrame(reader, holder);
        ASSERT_TRUE(frame) << "step " << i;
        ASSERT_EQ(frame->unlabeled()->size(), cloud.size());
        // Sampled after every step and over both clients, because the peak may come in the middle
        // of the run and be gone by its end.
        for (const auto& status : engine.Clients()) largest_queue = std::max(largest_queue, status.queuedBytes);
    }
    const std::size_t frame_bytes = cloud.size() * sizeof(wire::Vec3);
    // With frames of about 480 kB the limit is near 2.9 MB, while sixty frames queued without a
    // limit would need about 29 MB.
    EXPECT_LE(largest_queue, 6 * frame_bytes);  // one being written, a backlog of four, small messages
    // The reader may hold the last frame before the server's network thread has counted its
    // write as done: wait for that count rather than read it at once.
    auto statuses = engine.Clients();
    // The size is tested before statuses[1] is read, in case a client has gone. The loop also
    // gives up after five seconds, and the checks below then report what was missing.
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         statuses.size() == 2 && statuses[1].framesSent < static_cast<std::uint64_t>(steps) &&
         std::chrono::steady_clock::now() < deadline;
         statuses = engine.Clients())
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_GT(statuses[0].framesDropped, 0u) << "the sleeper's frames were replaced, not queued";
    EXPECT_EQ(statuses[1].framesDropped, 0u);
    EXPECT_EQ(statuses[1].framesSent, static_cast<std::uint64_t>(steps));
}

TEST_F(EngineProtocol, StallHoldsEverythingThenSendsTheNewestFrame)
{
    RawClient client(engine.Port());
    client.Handshake(0);
    // The stall starts before the frames and the ping, so all of them are held. The client stays
    // connected throughout.
    engine.Stall(400ms);
    engine.Step(3);
    // FrameNumber is the number the next frame will get, so the newest one made is one less.
    const auto last = engine.FrameNumber() - 1;
    client.Send(wire::MakePing(5));
    // The wait of 150 ms ends well inside the 400 ms stall, which leaves room for a slow machine.
    EXPECT_FALSE(client.Next(150ms)) << "nothing may arrive during a stall";
    EXPECT_EQ(engine.ClientCount(), 1u);
    // The Pong is expected first although the ping was sent after the steps: a held frame must not
    // delay or displace a reply.
    auto pong = client.Next(2000ms);
    ASSERT_TRUE(pong && pong->envelope);
    EXPECT_EQ(pong->envelope->message_type(), wire::Message::Pong);
    Received holder;
    const wire::Frame* frame = NextFrame(client, holder);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame_number(), last) << "older frames of the stall are dropped";
}

// Ten frames made back to back, as a tick that fell behind makes them: a client still writing
// keeps the frames of the server's catch-up window (50 ms), at least four, in order; past that
// it skips to the newest. Whether the first frame goes out at once or waits too depends on
// whether the handshake's last write has ended, so either count of frames kept is right.
TEST(EngineBacklog, ABurstOfFramesReachesAClientWholeWithinTheCatchUpWindow)
{
    // At 60 Hz `expected` is the case where frame 0 is written at once and 1 to 4 are kept; in
    // `orExpected` frame 0 waits too, so 0 to 3 are kept. Frame 9 ends both lists, having taken
    // the place of those between.
    const struct {
        double rate;
        std::vector<std::uint64_t> expected, orExpected;
    } cases[] = {
        {240, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // 12 frames in 50 ms
        {60, {0, 1, 2, 3, 4, 9}, {0, 1, 2, 3, 9}},  // 3 frames in 50 ms: four kept, then the newest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Engine engine({.bindAddress = "127.0.0.1", .port = 0, .frameRate = c.rate, .stepped = true});
        engine.SetSubjects({Alpha()});
        engine.Start();
        RawClient client(engine.Port());
        client.Handshake(kAllKinds);
        engine.Step(10);
        std::vector<std::uint64_t> received;
        std::uint64_t first = 0;
        // The loop ends when nothing has come for 300 ms, so frames that should have been skipped
        // would still be collected and spoil the match.
        while (auto message = client.Next(300ms)) {
            if (!message->envelope || message->envelope->message_type() != wire::Message::Frame) continue;
            const auto number = message->envelope->message_as_Frame()->frame_number();
            // Numbers are counted from the first frame received, so the lists above need not know
            // where the engine starts.
            if (received.empty()) first = number;
            received.push_back(number - first);
        }
        EXPECT_TRUE(received == c.expected || received == c.orExpected) << ::testing::PrintToString(received);
    }
}

// Frames larger than the socket buffers, made while a lone client does not read: they wait
// in its backlog, so their writes go to the send threads; the client pauses after each frame,
// so each write fills the socket and goes on from where it stopped once the socket drains.
// Every frame must arrive whole, in order, with its values where they belong.
TEST(EngineBacklog, LargeFramesKeptForAPausedClientArriveWholeAndInOrder)
{
    Engine engine({.bindAddress = "127.0.0.1", .port = 0, .frameRate = 240, .stepped = true});
    engine.SetSubjects({Alpha()});
    std::vector<Vec3> cloud(wire::kMaxUnlabeledMarkers);  // ~1.6 MB per frame, past the socket's buffer
    // Each point holds its own index, so a piece lost, repeated or shifted within a frame shows
    // up: point 4321 must read 4321, 4321.5, -4321.
    for (std::size_t i = 0; i < cloud.size(); ++i)
        cloud[i] = {static_cast<double>(i), static_cast<double>(i) + 0.5, -static_cast<double>(i)};
    engine.SetUnlabeled(cloud);
    engine.Start();
    RawClient client(engine.Port());
    // Far less than one frame, so a write cannot finish until the client has read many times. It
    // is set before the handshake, ahead of any frame.
    client.LimitReceiveBuffer(64 * 1024);
    client.Handshake(kAllKinds);
    constexpr int kFrames = 5;  // one being written, the backlog's least of four
    engine.Step(kFrames);
    std::this_thread::sleep_for(50ms);  // the server meets a full socket before the client reads

    std::vector<std::uint64_t> numbers;
    while (auto message = client.Next(500ms)) {
        ASSERT_TRUE(message->envelope) << "a frame reached the client broken after frame " << numbers.size();
        if (message->envelope->message_type() != wire::Message::Frame) continue;
        const wire::Frame* frame = message->envelope->message_as_Frame();
        ASSERT_EQ(frame->unlabeled()->size(), cloud.size());
        // The start, a point well inside and the very end, so a frame cut short or resumed at the
        // wrong place is noticed without comparing every point.
        for (const std::size_t k : {std::size_t{0}, std::size_t{4321}, cloud.size() - 1}) {
            EXPECT_EQ(frame->unlabeled()->Get(static_cast<flatbuffers::uoffset_t>(k))->x(), cloud[k].x);
            EXPECT_EQ(frame->unlabeled()->Get(static_cast<flatbuffers::uoffset_t>(k))->y(), cloud[k].y);
        }
        numbers.push_back(frame->frame_number());
        std::this_thread::sleep_for(20ms);
    }
    // The count comes first because the loop below would pass on an empty or one-frame list. Five
    // frames with consecutive numbers mean that none was dropped or sent twice.
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kFrames)) << ::testing::PrintToString(numbers);
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST_F(EngineProtocol, DropClosesOneClientOrAll)
{
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(engine.Port()));
        clients.back()->Handshake(0);
    }
    ASSERT_TRUE(engine.WaitForClients(3, 2s));
    const auto statuses = engine.Clients();
    ASSERT_EQ(statuses.size(), 3u);
    // Statuses follow the order of connection, so statuses[1] is clients[1]. The name is the one
    // the client gave in its Hello.
    EXPECT_EQ(statuses[1].name, "raw");
    EXPECT_TRUE(engine.DropClient(statuses[1].id));
    // The id stops being valid as soon as the first call returns, even if the client has not yet
    // noticed the close.
    EXPECT_FALSE(engine.DropClient(statuses[1].id));
    EXPECT_TRUE(clients[1]->WaitClosed());
    EXPECT_TRUE(engine.WaitForClients(2, 2s));
    // A frame still reaches a neighbour after the drop, so closing one client leaves the others
    // served.
    engine.Step();
    EXPECT_TRUE(clients[0]->Expect(wire::Message::Frame));
    engine.DropAllClients();
    EXPECT_TRUE(clients[0]->WaitClosed());
    EXPECT_TRUE(clients[2]->WaitClosed());
    EXPECT_TRUE(engine.WaitForClients(0, 2s, false));
}

TEST_F(EngineProtocol, ManyClientsEachGetEveryFrame)
{
    constexpr int kClients = 24;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(engine.Port()));
        clients.back()->Handshake(kSegmentsBit);
    }
    ASSERT_TRUE(engine.WaitForClients(kClients, 5s));
    EXPECT_EQ(engine.ClientCount(), static_cast<std::size_t>(kClients));
    engine.Step();
    // Read once after the single Step: all 24 clients must get this same frame, not merely some
    // frame.
    const auto number = engine.FrameNumber() - 1;
    for (auto& client : clients) {
        Received holder;
        const wire::Frame* frame = NextFrame(*client, holder);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->frame_number(), number);
        EXPECT_EQ(frame->segments()->size(), 3u);
    }
    // Stop is called while the clients are still connected, and each must see its connection end
    // instead of waiting for more.
    engine.Stop();
    for (auto& client : clients) EXPECT_TRUE(client->WaitClosed());
}

TEST(EngineStart, ReportsWhyItCannotListen)
{
    // The first engine takes a free port and keeps it for the whole test, which makes the second
    // one's failure certain.
    Engine first({.bindAddress = "127.0.0.1", .port = 0, .stepped = true});
    first.Start();
    Engine second({.bindAddress = "127.0.0.1", .port = first.Port(), .stepped = true});
    try {
        second.Start();
        // FAIL ends the test by returning, not by throwing, so the handler below does not swallow
        // it.
        FAIL() << "a port in use was bound twice";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())),
                  std::string::npos)
            << e.what();
    }
    // A bad address is found when Start tries to use it, so building the engine succeeds. A frame
    // rate of 0 is refused earlier, in the constructor.
    Engine bad({.bindAddress = "not-an-address", .port = 0});
    EXPECT_THROW(bad.Start(), std::system_error);
    EXPECT_THROW(Engine({.frameRate = 0}), std::invalid_argument);
}

}  // namespace
}  // namespace lumbrel::server
