// The server's scene changes in the middle of a take while the host runs threaded: a
// subject removed or renamed, a marker or a segment gone, a segment added. The take keeps
// every key it had; an entry that the server no longer streams gets no key from then on
// (a key there would be a pose nobody sent), while every entry still streamed goes on
// being keyed with the server's values.
#include "stress_fixture.h"

#include "orhost/host_side.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ORSDK2019;

namespace {

using lumbrel::server::SubjectPose;
using lumbrel::server::SubjectShape;

SubjectPose AlphaAt()
{
    return {{{{10, 20, 955}, {}, false}, {{0, 0, 120}, {}, false}},
            {{{100, -200, 1500}, false}, {{-100, -200, 1500}, false}}};
}
SubjectShape Beta() { return {"Beta", {{"Root", -1}, {"Arm", 0}}, {"BFHD", "BBCK"}}; }
SubjectPose BetaPose()
{
    return {{{{5, 6, 7}, {}, false}, {{0, 0, 50}, {}, false}}, {{{70, 80, 90}, false}, {{-70, -80, -90}, false}}};
}

struct SceneChange {
    const char* name;
    void (*apply)(lumbrel::server::Engine&);
    std::vector<std::string> gone;  // curve name prefixes of the entries no longer streamed
};

const SceneChange kChanges[] = {
    {"SubjectRemoved", [](lumbrel::server::Engine& server) { ASSERT_TRUE(server.RemoveSubject("Beta")); }, {"Beta:"}},
    {"SubjectRenamed",
     [](lumbrel::server::Engine& server) { ASSERT_TRUE(server.RenameSubject("Beta", "Gamma")); },
     {"Beta:"}},
    {"MarkerAndSegmentGone",
     [](lumbrel::server::Engine& server) {
         // No frame between the new shape and its pose, whose values would start at the origin.
         server.Stall(std::chrono::milliseconds(300));
         server.SetSubjects({test_support::Alpha(), {"Beta", {{"Root", -1}}, {"BFHD"}}});
         ASSERT_TRUE(server.SetPose("Alpha", AlphaAt()));
         ASSERT_TRUE(server.SetPose("Beta", {{{{5, 6, 7}, {}, false}}, {{{70, 80, 90}, false}}}));
     },
     {"Beta:Beta_BBCK", "Beta:Beta_Arm"}},
    {"SegmentAdded",
     [](lumbrel::server::Engine& server) {
         // No frame between the new shape and its pose, whose values would start at the origin.
         server.Stall(std::chrono::milliseconds(300));
         server.SetSubjects(
             {test_support::Alpha(), {"Beta", {{"Root", -1}, {"Arm", 0}, {"Hand", 1}}, {"BFHD", "BBCK"}}});
         ASSERT_TRUE(server.SetPose("Alpha", AlphaAt()));
         SubjectPose pose = BetaPose();
         pose.segments.push_back({{0, 0, 20}, {}, false});
         ASSERT_TRUE(server.SetPose("Beta", pose));
     },
     {}},
};

class SceneChangeTest : public PluginStressTest, public ::testing::WithParamInterface<SceneChange> {};

TEST_P(SceneChangeTest, EntriesNoLongerStreamedGetNoKeysAndTheOthersKeepTheirValues)
{
    const SceneChange& change = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer(0));
    server->SetSubjects({test_support::Alpha(), Beta()});
    ASSERT_TRUE(server->SetPose("Alpha", AlphaAt()));
    ASSERT_TRUE(server->SetPose("Beta", BetaPose()));
    FBDevice* device = StartBoundDevice();
    ASSERT_NE(device, nullptr);

    ASSERT_TRUE(host->RunThreaded(orhost::ThreadRates{120.0, 1.0, 10.0}));
    host->StartRecording();
    const auto acks = [&] { return orhost::HostSide::GetAckCount(*device); };
    const std::uint64_t atStart = acks();
    ASSERT_TRUE(WaitFor([&] { return acks() >= atStart + 20; }, std::chrono::seconds(5)));
    ASSERT_NO_FATAL_FAILURE(change.apply(*server));
    // Frames sent before the change may still be keyed; past a few frame periods none is.
    const std::uint64_t atChange = acks();
    ASSERT_TRUE(WaitFor([&] { return acks() >= atChange + 20; }, std::chrono::seconds(5)));
    const auto keysAfterChange = TakeKeys(*host->CurrentTake());
    const std::uint64_t settled = acks();
    ASSERT_TRUE(WaitFor([&] { return acks() >= settled + 40; }, std::chrono::seconds(5)));
    host->StopRecording();
    host->StopThreads();
    const auto keys = TakeKeys(*host->CurrentTake());

    EXPECT_EQ(device->Status.Get().str(), "Model bound, good to go.");
    const auto isGone = [&](const std::string& curve) {
        return std::any_of(change.gone.begin(), change.gone.end(),
                           [&](const std::string& prefix) { return curve.rfind(prefix, 0) == 0; });
    };
    // Two subjects' two markers and two segments (translation and rotation each).
    ASSERT_EQ(keys.size(), 12u);
    std::set<std::string> goneSeen;
    for (const auto& [curve, curveKeys] : keys) {
        const std::size_t before = keysAfterChange.at(curve).size();
        if (isGone(curve)) {
            goneSeen.insert(curve);
            EXPECT_EQ(curveKeys.size(), before) << curve << " was keyed after the server stopped streaming it";
        } else {
            EXPECT_GE(curveKeys.size(), before + 30) << curve << " was not keyed on";
        }
        // Every key holds a value the server sent: none at the origin (the test's poses
        // place nothing there) unless the entry is a rotation (identity, 0 degrees).
        if (curve.find("Lcl Rotation") != std::string::npos) continue;
        for (const FBAnimationKey& key : curveKeys)
            EXPECT_FALSE(key.mValue[0] == 0 && key.mValue[1] == 0 && key.mValue[2] == 0)
                << curve << " keyed at the origin";
    }
    // The last key of a marker that goes on, and of one that stays where the server last had
    // it, is the server's position in centimetres.
    const std::map<std::string, FBVector3d> lastPositions{{"Alpha:Alpha_LFHD Lcl Translation", {10, -20, 150}},
                                                          {"Beta:Beta_BFHD Lcl Translation", {7, 8, 9}}};
    for (const auto& [curve, expected] : lastPositions) {
        const FBAnimationKey& last = keys.at(curve).back();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(last.mValue[i], expected[i], 1e-9) << curve << " axis " << i;
    }
    for (const std::string& prefix : change.gone)
        EXPECT_TRUE(std::any_of(goneSeen.begin(), goneSeen.end(),
                                [&](const std::string& curve) { return curve.rfind(prefix, 0) == 0; }))
            << "no curve of " << prefix;
}

INSTANTIATE_TEST_SUITE_P(Changes, SceneChangeTest, ::testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<SceneChange>& info) { return info.param.name; });

}  // namespace
