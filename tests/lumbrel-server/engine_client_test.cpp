// The engine as the plug-in's stream client sees it.
#include <TrelmLumbrelSDK/Client.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "lumbrel_server/engine.h"
#include "lumbrel_server/performers_stage.h"

namespace lumbrel::server {
namespace {

using namespace std::chrono_literals;
namespace sdk = TrelmLumbrelSDK::CPP;

// Checks the engine in the test's own process through SDK clients connected over loopback. The
// fixture's engine makes a frame only on Step, so a test sets up the scene, steps once, takes the
// frame with GetFrame and compares it with what was set. The order matters: connect, wait until
// the engine has every client's options, then step, because an earlier frame would carry no
// values. The last test instead lets an engine tick on its own clock. This mask is what the engine
// reports for a client whose three Enable calls have all arrived.
constexpr std::uint8_t kAllKinds = kSegmentsBit | kMarkersBit | kUnlabeledBit;

// At 4 frames per second the client waits the longest it ever does for a frame, so a
// stepped frame is never missed on a slow (sanitized) build.
class EngineWithClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The number beside a segment is its parent's index in the same list, and -1 marks a root:
        // Spine's 0 means Hips. Beta has no markers and is given no pose.
        engine.SetSubjects({{"Alpha", {{"Hips", -1}, {"Spine", 0}}, {"LFHD"}}, {"Beta", {{"Root", -1}}, {}}});
        SubjectPose alpha;
        // One entry for each segment, in the order declared above. The quaternion has unit length
        // (0.36 + 0.64 = 1), and its unequal parts would show a swapped component order.
        alpha.segments = {{{10, 20, 900}, {0, 0, 0, 1}}, {{0, 5, 100}, {0, 0.6, 0, 0.8}}};
        alpha.markers = {{{1, 2, 3}}};
        ASSERT_TRUE(engine.SetPose("Alpha", alpha));
        engine.SetUnlabeled({{7, 8, 9}, {10, 11, 12}});
        engine.Start();
    }

    // Connects a client that streams every kind in the server's own (Z-up) frame.
    void Connect(sdk::Client& client)
    {
        // The engine was started on port 0, so the port has to be asked for after Start.
        client.Connect(("127.0.0.1:" + std::to_string(engine.Port())).c_str());
        ASSERT_TRUE(client.IsConnected().Connected) << client.GetLastError().Message.c_str();
        client.EnableSegmentData();
        client.EnableMarkerData();
        client.EnableUnlabeledMarkerData();
        // Each axis maps to itself, so values read from the client can be compared directly with
        // those set.
        client.SetAxisMapping(sdk::Direction::PositiveX, sdk::Direction::PositiveY, sdk::Direction::PositiveZ);
    }

    // The options travel on their own; frames made before they arrive carry no values.
    bool WaitUntilEveryClientStreams(std::uint8_t kinds, std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto clients = engine.Clients();
            std::size_t ready = 0;
            // Adds 1 only for a welcomed client whose mask matches exactly; one whose options have
            // arrived in part does not count yet.
            for (const auto& c : clients) ready += c.welcomed && c.kinds == kinds;
            // The count has to match exactly too, so an unexpected extra streaming client makes
            // the wait fail after 3 seconds.
            if (ready == count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Stepped mode leaves the moment of each frame to the test. The timecode start is a value no
    // default would give by chance, and the first test expects it back.
    Engine engine{{.bindAddress = "127.0.0.1",
                   .port = 0,
                   .frameRate = 4,
                   .stepped = true,
                   .timecode = TimecodeStandard::Pal25,
                   .timecodeStart = {10, 20, 30, 12}}};
};

TEST_F(EngineWithClient, ClientReadsTheSceneValuesAndTimecode)
{
    sdk::Client client;
    Connect(client);
    ASSERT_TRUE(WaitUntilEveryClientStreams(kAllKinds, 1));
    engine.Step();
    ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);

    ASSERT_EQ(client.GetSubjectCount().SubjectCount, 2u);
    EXPECT_STREQ(client.GetSubjectName(0).SubjectName, "Alpha");
    EXPECT_STREQ(client.GetSubjectName(1).SubjectName, "Beta");
    EXPECT_EQ(client.GetSegmentCount("Alpha").SegmentCount, 2u);
    EXPECT_STREQ(client.GetSegmentName("Alpha", 1).SegmentName, "Spine");
    EXPECT_STREQ(client.GetSegmentParentName("Alpha", "Spine").SegmentName, "Hips");
    // A root has no parent, which the client reports as an empty name.
    EXPECT_STREQ(client.GetSegmentParentName("Alpha", "Hips").SegmentName, "");
    EXPECT_EQ(client.GetMarkerCount("Beta").MarkerCount, 0u);

    const auto t = client.GetSegmentLocalTranslation("Alpha", "Spine");
    ASSERT_EQ(t.Result, sdk::Result::Success);
    EXPECT_DOUBLE_EQ(t.Translation[1], 5);
    EXPECT_DOUBLE_EQ(t.Translation[2], 100);
    const auto q = client.GetSegmentLocalRotationQuaternion("Alpha", "Spine");
    // 0.6 has no exact binary form, so this also shows that the value travels as a double: a float
    // on the way would be off by about 0.00000002, far more than EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(q.Rotation[1], 0.6);
    EXPECT_DOUBLE_EQ(q.Rotation[3], 0.8);
    const auto m = client.GetMarkerGlobalTranslation("Alpha", "LFHD");
    EXPECT_DOUBLE_EQ(m.Translation[0], 1);
    EXPECT_DOUBLE_EQ(m.Translation[2], 3);
    EXPECT_EQ(client.GetUnlabeledMarkerCount().MarkerCount, 2u);
    EXPECT_DOUBLE_EQ(client.GetUnlabeledMarkerGlobalTranslation(1).Translation[1], 11);

    const auto tc = client.GetTimecode();
    ASSERT_EQ(tc.Result, sdk::Result::Success);
    // The first frame carries the start timecode itself, 10:20:30:12, not the one after it.
    EXPECT_EQ((std::array{tc.Hours, tc.Minutes, tc.Seconds, tc.Frames}), (std::array{10u, 20u, 30u, 12u}));
    EXPECT_EQ(tc.Standard, sdk::TimecodeStandard::PAL);
}

TEST_F(EngineWithClient, RenameAddAndRemoveReachAConnectedClient)
{
    sdk::Client client;
    Connect(client);
    ASSERT_TRUE(WaitUntilEveryClientStreams(kAllKinds, 1));
    // Three edits before a single step, so the client sees just their result. Alpha, Beta becomes
    // Alpha, Gamma, then Alpha, Gamma, Delta, then Gamma, Delta: a rename keeps the subject's
    // place and an addition goes to the end.
    ASSERT_TRUE(engine.RenameSubject("Beta", "Gamma"));
    ASSERT_TRUE(engine.AddSubject({"Delta", {{"Hips", -1}}, {"C7"}}));
    ASSERT_TRUE(engine.RemoveSubject("Alpha"));
    engine.Step();
    ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);
    ASSERT_EQ(client.GetSubjectCount().SubjectCount, 2u);
    EXPECT_STREQ(client.GetSubjectName(0).SubjectName, "Gamma");
    EXPECT_STREQ(client.GetSubjectName(1).SubjectName, "Delta");
    EXPECT_STREQ(client.GetMarkerName("Delta", 0).MarkerName, "C7");
    EXPECT_EQ(client.GetSegmentLocalTranslation("Alpha", "Hips").Result, sdk::Result::InvalidSubjectName);
}

// A subject with `segments` chained segments and `markers` markers.
SubjectShape Sized(const std::string& name, std::size_t segments, std::size_t markers)
{
    SubjectShape subject{name, {}, {}};
    // Each segment hangs from the one before: S0 gets -1 and is the root, S1 gets 0. The cast
    // comes before the subtraction because an unsigned 0 - 1 would wrap around.
    for (std::size_t i = 0; i < segments; ++i) subject.segments.push_back({"S" + std::to_string(i), int(i) - 1});
    for (std::size_t i = 0; i < markers; ++i) subject.markers.push_back("M" + std::to_string(i));
    return subject;
}

// The engine refuses a scene no client would take, whoever makes it, and the connected
// client keeps the scene it has instead of dropping the connection.
TEST_F(EngineWithClient, OverLimitScenesAreRefusedFromEveryCaller)
{
    sdk::Client client;
    Connect(client);
    ASSERT_TRUE(WaitUntilEveryClientStreams(kAllKinds, 1));
    // Kept to show further down that refused scenes do not change the generation.
    const std::uint32_t generation = engine.Generation();

    const std::string too_long(256, 'n');
    std::vector<SubjectShape> too_many;
    for (int i = 0; i < 257; ++i) too_many.push_back(Sized("P" + std::to_string(i), 1, 0));
    // Each scene is exactly one over a limit, and its text has to match in full, with the subject
    // named or numbered.
    const std::vector<std::pair<std::vector<SubjectShape>, std::string>> scenes = {
        {{Sized("Big", 513, 0)}, "subject 'Big' has 513 segments (limit 512)"},
        {{Sized("Dotted", 1, 513)}, "subject 'Dotted' has 513 markers (limit 512)"},
        {{Sized(too_long, 1, 0)}, "subject 0 has a name of 256 bytes (limit 255)"},
        {{{"Named", {{too_long, -1}}, {}}}, "segment 0 of subject 'Named' has a name of 256 bytes (limit 255)"},
        {too_many, "scene description has 257 subjects (limit 256)"},
    };
    for (const auto& [scene, reason] : scenes) {
        try {
            // SetSubjects reports a refusal by throwing with the reason, while AddSubject and
            // RenameSubject return false.
            engine.SetSubjects(scene);
            ADD_FAILURE() << "a scene was taken that a client refuses: " << reason;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
        // AddSubject takes one subject, so the scene with too many of them can only be tried
        // through SetSubjects.
        if (scene.size() == 1) {
            EXPECT_FALSE(engine.AddSubject(scene[0])) << reason;
        }
    }
    EXPECT_FALSE(engine.RenameSubject("Beta", too_long));
    // At the limit is fine; one more subject is not.
    std::vector<SubjectShape> full(too_many.begin(), too_many.end() - 2);
    ASSERT_TRUE(engine.AddSubject(Sized("Edge", 512, 512)));
    // Only the accepted Edge counts: all the refused calls before it left the generation as it
    // was.
    EXPECT_EQ(engine.Generation(), generation + 1);

    engine.Step();
    ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);
    ASSERT_TRUE(client.IsConnected().Connected) << client.GetLastError().Message.c_str();
    // Alpha, Beta and Edge. Beta is still there because its rename was refused.
    ASSERT_EQ(client.GetSubjectCount().SubjectCount, 3u);
    EXPECT_STREQ(client.GetSubjectName(2).SubjectName, "Edge");
    EXPECT_EQ(client.GetSegmentCount("Edge").SegmentCount, 512u);

    // 257 less the last two leaves 255, so Last fills the 256th place and the next subject is
    // refused.
    engine.SetSubjects(full);  // 255 subjects
    EXPECT_TRUE(engine.AddSubject(Sized("Last", 1, 0)));
    EXPECT_FALSE(engine.AddSubject(Sized("OneTooMany", 1, 0)));
    EXPECT_EQ(engine.Subjects().size(), 256u);
}

TEST_F(EngineWithClient, ManyClientsStreamTheStageAndAreDroppedTogether)
{
    // The stage takes the place of the fixture's two subjects, so the clients below count its
    // three performers.
    engine.SetStage(MakePerformersStage({.performers = 3, .unlabeled = 5, .seed = 11}));
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<sdk::Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<sdk::Client>());
        Connect(*clients.back());
    }
    // All six have to be ready before the one step, or a late client would get a frame without
    // values or none at all.
    ASSERT_TRUE(WaitUntilEveryClientStreams(kAllKinds, kClients));
    engine.Step();
    for (auto& client : clients) {
        ASSERT_EQ(client->GetFrame().Result, sdk::Result::Success);
        EXPECT_EQ(client->GetSubjectCount().SubjectCount, 3u);
        EXPECT_EQ(client->GetUnlabeledMarkerCount().MarkerCount, 5u);
        EXPECT_EQ(client->GetSegmentLocalTranslation("Gamma", "LeftFoot").Result, sdk::Result::Success);
    }
    engine.DropAllClients();
    for (auto& client : clients) {
        // A client notices the closed connection some time after the drop, so its state is polled,
        // with up to 3 seconds for each client.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (client->IsConnected().Connected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(client->IsConnected().Connected);
    }
    EXPECT_TRUE(engine.WaitForClients(0, 2s, false));
}

}  // namespace
}  // namespace lumbrel::server

namespace lumbrel::server {
namespace {

// Ticking on its own clock, the engine hands a reading client consecutive frames while
// another client never reads at all.
TEST(TickingEngine, StreamsOnItsOwnClockPastAClientThatNeverReads)
{
    // Without the stepped option the engine makes frames by itself, here one every 10 ms.
    Engine engine({.bindAddress = "127.0.0.1", .port = 0, .frameRate = 100});
    // The 4000 unlabeled markers make the sleeper's frames large, so a queue without a bound would
    // soon pass the limit checked at the end.
    engine.SetStage(MakePerformersStage({.performers = 2, .unlabeled = 4000, .seed = 1}));
    engine.Start();
    const std::string address = "127.0.0.1:" + std::to_string(engine.Port());
    sdk::Client sleeper;  // connects, asks for everything, then never takes a frame
    sleeper.Connect(address.c_str());
    sleeper.EnableUnlabeledMarkerData();
    sdk::Client reader;
    reader.Connect(address.c_str());
    ASSERT_TRUE(reader.IsConnected().Connected);
    reader.EnableSegmentData();
    std::uint64_t previous = 0;
    int taken = 0;
    for (int i = 0; i < 50; ++i) {
        // A wait that runs out is no failure by itself; the total at the end decides.
        if (reader.GetFrame().Result != sdk::Result::Success) continue;
        const auto number = reader.GetFrameNumber().FrameNumber;
        if (taken > 0) {
            // Numbers have to rise, but gaps are allowed: a slow reader may miss frames and must
            // not get one twice or out of order.
            EXPECT_GT(number, previous);
        }
        previous = number;
        ++taken;
    }
    // Half of the 50 tries is enough, which leaves room for a slow machine.
    EXPECT_GE(taken, 25) << "a frame is due every 10 ms and GetFrame waits 20 ms for one";
    // Holds for the sleeper too: what waits for a client that never reads stays below 1 MiB
    // (1,048,576 bytes).
    for (const auto& status : engine.Clients()) EXPECT_LT(status.queuedBytes, 1u << 20);
}

}  // namespace
}  // namespace lumbrel::server
