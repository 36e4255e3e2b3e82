// The threaded host with the real plug-in under load: evaluation at 120 Hz and input
// notifications run while the main thread rebinds, resets and records, the user switches
// data kinds, the unlabeled count and the live pause on the panel and removes unused
// characters, and the server adds, renames and removes subjects. Three tests, one concern
// each, every one after the same load: no call into the device holds a host thread for long
// and nothing deadlocks; a new subject still gets models that follow the stream; the
// clean-up takes out what the server no longer lists and every name has one model.
//
// TRELM_STRESS_SECONDS sets how long the load runs (default 3); the "soak" entry runs it
// for 30 s, meant for the ThreadSanitizer build.
#include "stress_fixture.h"
#include "watchdog.h"

#include "orhost/host_side.h"
#include "orhost/panel_user.h"
#include "orhost/panel_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>

using namespace ORSDK2019;

namespace {

double StressSeconds()
{
    const char* text = std::getenv("TRELM_STRESS_SECONDS");
    const double seconds = text ? std::atof(text) : 0.0;
    return seconds > 0 ? seconds : 3.0;
}

// The server's scene changes, one per round, in a cycle that ends where it began.
void ChangeServerScene(lumbrel::server::Engine& server, int round)
{
    switch (round % 4) {
    case 0:
        EXPECT_TRUE(server.AddSubject({"Beta", {{"Root", -1}, {"Arm", 0}}, {"BFHD"}}));
        EXPECT_TRUE(server.SetPose("Beta", {{{{5, 5, 5}, {}, false}, {{0, 0, 50}, {}, false}}, {{{7, 8, 9}, false}}}));
        break;
    case 1: EXPECT_TRUE(server.RenameSubject("Beta", "Gamma")); break;
    case 2: EXPECT_TRUE(server.RenameSubject("Alpha", "AlphaRenamed")); break;
    case 3:
        EXPECT_TRUE(server.RemoveSubject("Gamma"));
        EXPECT_TRUE(server.RenameSubject("AlphaRenamed", "Alpha"));
        break;
    }
}

// The load and what the tests after it need: the panel's controls, the device bound to
// "Performers", the host threads running under a watchdog, and what the load did.
class ThreadedStressTest : public PluginStressTest {
protected:
    void SetUp() override
    {
        PluginStressTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartServer(0));
        device = StartBoundDevice();
        ASSERT_NE(device, nullptr);
        const orhost::Expected<FBComponent*> shown = host->ShowDevicePanel(device);
        ASSERT_TRUE(shown) << shown.message;
        panel = dynamic_cast<FBLayout*>(*shown);
        ASSERT_NE(panel, nullptr);
        switches[0] = dynamic_cast<FBButton*>(orhost::FindControl(*panel, "ButtonEnableBones"));
        switches[1] = dynamic_cast<FBButton*>(orhost::FindControl(*panel, "ButtonEnableMarkers"));
        switches[2] = dynamic_cast<FBButton*>(orhost::FindControl(*panel, "ButtonEnableUnlabeledMarkers"));
        unlabeledCount = dynamic_cast<FBEdit*>(orhost::FindControl(*panel, "EditUnlabeledMarkerCount"));
        pause = dynamic_cast<FBButton*>(orhost::FindControl(*panel, "ButtonPause"));
        removeUnused = dynamic_cast<FBButton*>(orhost::FindControl(*panel, "ButtonReset"));
        for (FBButton* button : switches) ASSERT_NE(button, nullptr);
        ASSERT_NE(unlabeledCount, nullptr);
        ASSERT_NE(pause, nullptr);
        ASSERT_NE(removeUnused, nullptr);

        ASSERT_TRUE(host->RunThreaded(orhost::ThreadRates{120.0, 1.0, 10.0}));
        watchdog = std::make_unique<Watchdog>(
            std::chrono::seconds(10),
            std::vector<Watchdog::Counter>{{"evaluation thread", [this] { return host->EvaluationCount(); }},
                                           {"device input thread", [this] { return host->InputNotifyCount(); }},
                                           {"main thread", [this] { return rounds.load(); }}},
            [this] {
                return "main thread " + std::string(doing.load()) + " in round " + std::to_string(rounds.load());
            });
        RunLoad();
    }

    void TearDown() override
    {
        watchdog.reset();
        if (host) host->StopThreads();
        PluginStressTest::TearDown();
    }

    // Rounds of scene, panel and binding changes for StressSeconds(), ending on a whole
    // cycle of the server's scene changes.
    void RunLoad()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(StressSeconds());
        for (int round = 0; std::chrono::steady_clock::now() < end || round % 4 != 0; ++round) {
            doing = "changing the server's scene";
            ChangeServerScene(*server, round);
            FBButton* toggled = switches[round % 3];
            orhost::PostUserAction(*host, panel, [toggled] { orhost::Click(*toggled); });
            if (round % 5 == 0) {
                const std::string count = std::to_string(1 + round % 7);
                FBEdit* edit = unlabeledCount;
                orhost::PostUserAction(*host, panel, [edit, count] { orhost::TypeText(*edit, count); });
            }
            FBButton* pauseButton = pause;
            if (round % 6 == 1 || round % 6 == 4)
                orhost::PostUserAction(*host, panel, [pauseButton] { orhost::Click(*pauseButton); });
            // Once Gamma is gone and Alpha has its name back, the characters the server no
            // longer lists are taken out while the host threads run.
            FBButton* removeButton = removeUnused;
            if (round % 4 == 3) orhost::PostUserAction(*host, panel, [removeButton] { orhost::Click(*removeButton); });
            doing = "rebinding";
            EXPECT_TRUE(host->Bind(device, host->RootTemplate(device), root));
            ++rebinds;
            if (round % 8 == 7) {
                doing = "resetting";
                EXPECT_TRUE(host->DeviceOperation(device, kOpReset)) << device->Information.Get().str();
                ++resets;
            }
            if (round % 5 == 2) {
                doing = "recording";
                host->StartRecording();
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                host->StopRecording();
                ++recordings;
            }
            doing = "waiting";
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            ++rounds;
        }
    }

    // Every data kind on again and live streaming resumed; false when the panel did not
    // get there in time.
    bool Settle()
    {
        doing = "settling";
        FBButton* const* buttons = switches;
        FBButton* pauseButton = pause;
        orhost::PostUserAction(*host, panel, [buttons, pauseButton] {
            for (int i = 0; i < 3; ++i)
                if (!orhost::ReadControl(*buttons[i]).checked) orhost::Click(*buttons[i]);
            if (orhost::ReadControl(*pauseButton).text == "Resume Live Streaming") orhost::Click(*pauseButton);
        });
        return WaitFor(
            [&] {
                return orhost::ReadControl(*switches[0]).checked && orhost::ReadControl(*switches[1]).checked &&
                       orhost::ReadControl(*pause).text == "Pause Live Streaming";
            },
            std::chrono::seconds(5));
    }

    // The server adds Beta; true once a binding has made its models.
    bool AddBetaAndBind()
    {
        if (!server->AddSubject({"Beta", {{"Root", -1}, {"Arm", 0}}, {"BFHD"}})) return false;
        return WaitFor(
            [&] {
                host->Bind(device, host->RootTemplate(device), root);
                return FBFindModelByLabelName("Beta:Beta_BFHD") != nullptr;
            },
            std::chrono::seconds(5));
    }

    FBDevice* device = nullptr;
    FBLayout* panel = nullptr;
    FBButton* switches[3] = {};
    FBEdit* unlabeledCount = nullptr;
    FBButton* pause = nullptr;
    FBButton* removeUnused = nullptr;
    std::atomic<std::uint64_t> rounds{0};
    std::atomic<const char*> doing{"starting"};
    std::uint64_t rebinds = 0, resets = 0, recordings = 0;
    std::unique_ptr<Watchdog> watchdog;
};

TEST_F(ThreadedStressTest, CallbacksStayShortWhileTheSceneAndTheStreamChange)
{
    watchdog.reset();
    host->StopThreads();
    const orhost::CallbackDurations longest = host->LongestCallbacks();
    const std::uint64_t samples = orhost::HostSide::GetAckCount(*device);
    std::cout << "stress: " << StressSeconds() << " s, " << rounds.load() << " rounds, " << host->EvaluationCount()
              << " evaluations, " << host->InputNotifyCount() << " input notifications, " << samples << " samples, "
              << rebinds << " rebinds, " << resets << " resets, " << recordings
              << " recordings; longest callback ms: main " << longest.mainMs << ", evaluation " << longest.evaluationMs
              << ", input " << longest.inputMs << ", user interface " << longest.userInterfaceMs << "\n";
    RecordProperty("evaluations", std::to_string(host->EvaluationCount()));
    RecordProperty("samples", std::to_string(samples));
    RecordProperty("rebinds", std::to_string(rebinds));
    RecordProperty("longest_callback_ms", std::to_string(std::max({longest.mainMs, longest.evaluationMs,
                                                                   longest.inputMs, longest.userInterfaceMs})));

    // Evaluation and input wait for no lock longer than a few milliseconds: their calls stay
    // short. A user's operation or panel event may wait out the reader's bounded waits (500 ms
    // for each of its two locks, 400 ms for a fresh frame from the server) and a Reset also
    // the connect's 5 s time-out when the server does not answer; past those, a call hangs.
    EXPECT_LT(longest.evaluationMs, 600.0);
    EXPECT_LT(longest.inputMs, 600.0);
    EXPECT_LT(longest.userInterfaceMs, 2000.0);
    EXPECT_LT(longest.mainMs, 6000.0);
    EXPECT_GT(samples, 0u);
    EXPECT_GT(resets, 0u);
}

// Every data kind on again and a new subject: a binding makes its models and the models
// follow the stream.
TEST_F(ThreadedStressTest, AfterTheLoadANewSubjectGetsModelsThatFollowTheStream)
{
    ASSERT_TRUE(Settle());
    server->SetPose("Alpha", AlphaPose({300, 400, 500}));
    EXPECT_TRUE(AddBetaAndBind()) << "the server refused Beta or a binding did not make its models";
    FBModel* head = FBFindModelByLabelName("Alpha:Alpha_LFHD");
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(WaitFor([&] { return IsAt(head, FBVector3d(30, 40, 50)); }, std::chrono::seconds(5)))
        << "the head marker stayed at " << head->Translation.Get()[0] << ", " << head->Translation.Get()[1] << ", "
        << head->Translation.Get()[2];
}

// The server drops a subject: once a binding has seen that, the clean-up takes every
// character the server no longer lists out of the scene, and the rebinds of the load found
// the models of a name again instead of making a second one.
TEST_F(ThreadedStressTest, AfterTheLoadTheCleanUpTakesOutUnlistedCharactersAndEveryNameHasOneModel)
{
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(AddBetaAndBind()) << "the server refused Beta or a binding did not make its models";
    FBModel* head = FBFindModelByLabelName("Alpha:Alpha_LFHD");
    ASSERT_NE(head, nullptr);

    doing = "removing unused characters";
    ASSERT_TRUE(server->RemoveSubject("Beta"));
    FBButton* removeButton = removeUnused;
    EXPECT_TRUE(WaitFor(
        [&] {
            host->Bind(device, host->RootTemplate(device), root);
            orhost::PostUserAction(*host, panel, [removeButton] { orhost::Click(*removeButton); });
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            for (FBModel* model : host->Models()) {
                const std::string name = model->LongName.Get().str();
                if (name.rfind("Beta:", 0) == 0 || name.rfind("Gamma:", 0) == 0 || name.rfind("AlphaRenamed:", 0) == 0)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(5)))
        << "characters the server no longer lists are still in the scene";
    EXPECT_EQ(FBFindModelByLabelName("Alpha:Alpha_LFHD"), head) << "the clean-up took a listed character";
    watchdog.reset();
    host->StopThreads();

    std::multiset<std::string> names;
    for (FBModel* model : host->Models()) names.insert(model->LongName.Get().str());
    for (const std::string& name : names) EXPECT_EQ(names.count(name), 1u) << name << " was made more than once";
    for (const char* name : {"Alpha:RootNode", "Alpha:Alpha_Hip", "Alpha:Alpha_Spine", "Alpha:Alpha_LFHD"})
        EXPECT_EQ(names.count(name), 1u) << name;
}

}  // namespace
