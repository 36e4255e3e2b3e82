// The real plug-in, found beside the test program as orhost finds it, driven by a stepped
// host against an in-process server: start, bind, models follow, record, save, and open
// again with the server gone.
#include "orhost/host.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "orhost/live_objects.h"
#include "plugin/plugin_names.h"

#include "lumbrel_server/engine.h"

#include <test_support/device_settings.h>
#include <test_support/host_settings_dir.h>
#include <test_support/loopback_stage.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace ORSDK2019;
using orhost::ms;

namespace {

// Gives each test a running server with one posed subject and a host that has loaded the plug-in.
// SetUp starts the server first, since the device settings need its port, and TearDown takes the
// host down before the server. StartBoundDevice then brings a device to the bound state, and
// StepUntil drives the host by hand until streamed data has had its effect; the threaded test lets
// the host's own threads do that instead.
class RealPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
        // real number is known only from Port(), after Start().
        mServer = std::make_unique<lumbrel::server::Engine>(
            lumbrel::server::EngineOptions{.bindAddress = "127.0.0.1", .port = 0, .frameRate = 120});
        mServer->SetSubjects({test_support::Alpha()});
        // The pose is set before the server starts and is away from the origin, so a model that
        // has left zero shows that streamed data arrived.
        mServer->SetPose("Alpha", {{{{10, 20, 955}, {}, false}, {{0, 0, 120}, {}, false}},
                                   {{{100, -200, 1500}, false}, {{-100, -200, 1500}, false}}});
        mServer->Start();

        mHost = std::make_unique<orhost::Host>();
        const std::string plugin = orhost::Host::PluginPathBeside(trelm::plugin_names::kLibraryFile);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(mHost->LoadPlugin(plugin, trelm::plugin_names::kEntryPoint).ok) << plugin;
        test_support::PointDeviceAt(mServer->Port());
        FBConfigFile settings(trelm::plugin_names::kSettingsFile);
        // Bones and markers are both switched on before any device exists; the counts of curves
        // and models in the tests below depend on both.
        settings.Set("Lumbrel", "StreamBones", "1");
        settings.Set("Lumbrel", "StreamMarkers", "1");
    }
    void TearDown() override
    {
        // The host goes first, so its devices are torn down while the server is still there. A
        // test that has already reset the server is fine, as resetting an empty pointer does
        // nothing.
        mHost.reset();
        mServer.reset();
    }

    // Host cycles on the virtual clock while real frames arrive, until done or 5 s passed.
    bool StepUntil(const std::function<bool()>& done)
    {
        // The limit is real time, while each pass moves the host's clock by 12 ms and sleeps for
        // about 2 ms. Host time can therefore run well ahead of the wall clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            mHost->Step(ms(12));
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Returns null only if the device could not be added. Later failures are recorded with EXPECT
    // and the device is still returned, so a caller's null check does not prove that it started or
    // bound.
    FBDevice* StartBoundDevice()
    {
        FBDevice* device = mHost->AddDevice(trelm::plugin_names::kDeviceEntry).ValueOr(nullptr);
        if (!device) return nullptr;
        EXPECT_TRUE(mHost->DeviceOperation(device, kOpInit));
        EXPECT_TRUE(mHost->DeviceOperation(device, kOpStart)) << device->Information.Get().str();
        EXPECT_EQ(device->Information.Get().str(), "Started");
        mRoot = mHost->NewModel(orhost::ModelKind::Null, "Performers");
        mHost->Bind(device, mHost->RootTemplate(device), mRoot);
        EXPECT_EQ(device->Status.Get().str(), "Model bound, good to go.");
        return device;
    }

    // Declared first, so it exists before SetUp writes any settings and is destroyed after the
    // host and the server. The tests also keep their scene files in it.
    test_support::HostSettingsDir mConfigDir{"real-plugin"};
    std::unique_ptr<lumbrel::server::Engine> mServer;
    std::unique_ptr<orhost::Host> mHost;
    FBModel* mRoot = nullptr;
};

TEST_F(RealPluginTest, BoundModelsFollowTheStreamAndATakeIsRecorded)
{
    FBDevice* device = StartBoundDevice();
    ASSERT_NE(device, nullptr);
    FBModel* head = FBFindModelByLabelName("Alpha:Alpha_LFHD");
    ASSERT_NE(head, nullptr);
    ASSERT_NE(FBFindModelByLabelName("Alpha:RootNode"), nullptr);
    EXPECT_EQ(FBFindModelByLabelName("Alpha:RootNode")->Parent.Get(), mRoot);

    ASSERT_TRUE(StepUntil([&] { return head->Translation.Get() != FBVector3d(); }));
    FBModelTemplate* headTemplate = mHost->FindTemplate(device, "Alpha:Alpha_LFHD");
    ASSERT_NE(headTemplate, nullptr);
    double node[3];
    headTemplate->AnimationNodes[0]->ReadData(node);
    // No step runs between the wait and this comparison, so node and model hold the same
    // evaluation and can be compared exactly.
    EXPECT_EQ(head->Translation.Get(), FBVector3d(node[0], node[1], node[2]));

    mHost->StartRecording();
    // The count runs on from before the recording, so the wait is for ten samples more than this
    // and not for ten in total.
    const std::uint64_t samplesBefore = orhost::HostSide::GetAckCount(*device);
    ASSERT_TRUE(StepUntil([&] { return orhost::HostSide::GetAckCount(*device) >= samplesBefore + 10; }));
    mHost->StopRecording();
    std::size_t keyedCurves = 0;
    for (const FBTakeCurve& curve : orhost::HostSide::GetCurves(*mHost->CurrentTake()))
        if (curve.curve->GetKeyCount() > 0) ++keyedCurves;
    EXPECT_EQ(keyedCurves, 6u);  // two markers, two segments with two nodes each
}

TEST_F(RealPluginTest, SceneOpensWithTheServerGoneAndRebindsTheSameModels)
{
    FBDevice* device = StartBoundDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(StepUntil([&] { return orhost::HostSide::GetAckCount(*device) > 3; }));
    // Kept to show after opening that the restored binding found the saved models again: had it
    // made its own, the count would be higher.
    const std::size_t modelCount = mHost->Models().size();
    const std::string path = (mConfigDir / "take.json").string();
    ASSERT_TRUE(mHost->SaveScene(path).ok);

    mHost->NewScene();
    EXPECT_EQ(orhost::LiveObjectCount("FBModelTemplate"), 0);
    // The server goes before the scene is opened, so subjects, templates and bindings can only
    // come from the file.
    mServer.reset();

    orhost::Result opened = mHost->OpenScene(path);
    ASSERT_TRUE(opened.ok) << opened.message;
    ASSERT_EQ(mHost->Devices().size(), 1u);
    FBDevice* restored = mHost->Devices().front();
    EXPECT_EQ(mHost->Models().size(), modelCount) << "the binding made models anew";
    // Looked up by name, because mRoot still points to the model of the scene that was cleared.
    FBModel* root = FBFindModelByLabelName("Performers");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(restored->ModelBindingRoot.Get(), root);
    EXPECT_EQ(mHost->RootTemplate(restored)->Model.Get(), root);
    EXPECT_EQ(restored->Status.Get().str(), "Model bound, good to go.");
    FBModelTemplate* spine = mHost->FindTemplate(restored, "Alpha:Alpha_Spine");
    ASSERT_NE(spine, nullptr);
    EXPECT_EQ(spine->Model.Get(), FBFindModelByLabelName("Alpha:Alpha_Spine"));
    EXPECT_EQ(spine->Model.Get()->Parent.Get(), FBFindModelByLabelName("Alpha:Alpha_Hip"));
}

TEST_F(RealPluginTest, ThreadedHostKeepsRunningWhileTheUserRebindsAndResets)
{
    FBDevice* device = StartBoundDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(mHost->RunThreaded(orhost::ThreadRates{120.0, 1.0, 10.0}));
    FBModel* head = FBFindModelByLabelName("Alpha:Alpha_LFHD");
    ASSERT_NE(head, nullptr);
    // Evaluation, input and idle run on their threads while the main thread does what a user
    // does: bind again, reset the device, record a little.
    for (int round = 0; round < 3; ++round) {
        // Same template and same root as in StartBoundDevice, so each round must reuse the models
        // that are already there.
        mHost->Bind(device, mHost->RootTemplate(device), mRoot);
        EXPECT_TRUE(mHost->DeviceOperation(device, kOpReset)) << device->Information.Get().str();
        mHost->StartRecording();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        mHost->StopRecording();
    }
    // The last reset may have left the stream still reconnecting, so the models get up to five
    // seconds to move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head->Translation.Get() == FBVector3d() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The threads are stopped before the final checks, so nothing changes the models or the sample
    // count while they are read.
    mHost->StopThreads();
    EXPECT_NE(head->Translation.Get(), FBVector3d());
    EXPECT_GT(orhost::HostSide::GetAckCount(*device), 0u);
    // One root given by the test, one root node of the subject, two segments and two markers: six
    // models, even after four bindings.
    EXPECT_EQ(mHost->Models().size(), 1u + 1u + 2u + 2u) << "a binding made models twice";
}

// A version-1 scene written by the earlier host (a take of one performer's bones) opens
// with the same take: every component's keys as the file holds them, read here on their
// own; saved again (version 2) and opened, the take is still the same.
TEST_F(RealPluginTest, VersionOneSceneOpensWithTheSameTake)
{
    // Parsed here without the host's own loader, so a mistake in that loader cannot hide in the
    // expected values.
    const nlohmann::json file = nlohmann::json::parse(std::ifstream(SCENE_V1_FIXTURE));
    ASSERT_EQ(file["version"], 1);
    // node -> component -> [time, value] of the file's base layer.
    std::map<std::string, std::map<int, std::vector<std::pair<std::int64_t, double>>>> expected;
    std::size_t keys = 0;
    for (const auto& curve : file["takes"][0]["layers"][0]["curves"]) {
        auto& component = expected[curve["node"].get<std::string>()][curve["component"].get<int>()];
        for (const auto& key : curve["keys"]) component.emplace_back(key[0].get<std::int64_t>(), key[1].get<double>());
        // Counts keys per component: a curve with three components of 40 keys each adds 120.
        keys += curve["keys"].size();
    }
    ASSERT_GT(keys, 100u);

    // A failed ASSERT in here leaves only the lambda, not the test, so the steps after a call
    // still run.
    const auto expectTake = [&](const char* when) {
        FBTake* take = mHost->CurrentTake();
        EXPECT_EQ(take->LongName.Get().str(), file["currentTake"].get<std::string>()) << when;
        EXPECT_EQ(take->LocalTimeSpan.Get().GetStart().Get(), file["takes"][0]["start"].get<std::int64_t>()) << when;
        std::size_t found = 0;
        for (const FBTakeCurve& curve : orhost::HostSide::GetCurves(*take)) {
            const auto components = expected.find(curve.sourceName);
            ASSERT_NE(components, expected.end()) << when << ": " << curve.sourceName;
            const std::vector<FBAnimationKey> got = orhost::HostSide::GetKeys(*curve.curve);
            for (const auto& [component, times] : components->second) {
                // One host key carries the values of all components, so each component in the file
                // must have as many keys as the whole curve.
                ASSERT_EQ(got.size(), times.size()) << when << ": " << curve.sourceName;
                for (std::size_t k = 0; k < times.size(); ++k) {
                    EXPECT_EQ(got[k].mTime.Get(), times[k].first) << when << ": " << curve.sourceName;
                    // Compared for exact equality: neither loading nor saving again may round a
                    // value.
                    EXPECT_EQ(got[k].mValue[component], times[k].second) << when << ": " << curve.sourceName;
                }
                found += times.size();
            }
        }
        // The loop visits only curves the host has, so a curve lost on loading would go unnoticed
        // there. It shows here, as a total below the file's.
        EXPECT_EQ(found, keys) << when;
        FBModel* foot = FBFindModelByLabelName("Alpha:Alpha_LeftFoot");
        ASSERT_NE(foot, nullptr) << when;
        EXPECT_EQ(foot->Parent.Get(), FBFindModelByLabelName("Alpha:Alpha_LeftLeg")) << when;
    };
    orhost::Result opened = mHost->OpenScene(SCENE_V1_FIXTURE);
    ASSERT_TRUE(opened.ok) << opened.message;
    expectTake("version 1");
    const std::string resaved = (mConfigDir / "resaved.json").string();
    ASSERT_TRUE(mHost->SaveScene(resaved).ok);
    opened = mHost->OpenScene(resaved);
    ASSERT_TRUE(opened.ok) << opened.message;
    expectTake("saved again");
}

}  // namespace
