// The live paths under the host's own threads: evaluation and input run while the main
// thread rebinds (rebuilding the catalogue and filing new nodes) and the user-interface
// thread switches data kinds. Meant for the ThreadSanitizer build, where any unguarded
// access among them is reported; in every build it checks that the device ends up with the
// scene and values the server streams.
#include "live_device_fixture.h"

#include "orhost/host_side.h"
#include <cmath>

using namespace ORSDK2019;

class DeviceLiveThreadsTest : public LiveDeviceTest {};

TEST_F(DeviceLiveThreadsTest, EvaluationInputAndRebindsRunTogether)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({.unlabeled = true, .unlabeledCount = 4}));
    ASSERT_TRUE(BindRoot());
    ASSERT_TRUE(engine->SetPose("Alpha", AlphaPose({0, 0, 500}, {}, {10, 20, 30})));

    orhost::ThreadRates rates;
    rates.evaluationHz = 240;
    rates.inputIntervalMs = 1;
    rates.idleIntervalMs = 5;
    ASSERT_TRUE(host->RunThreaded(rates));

    const std::vector<lumbrel::server::SubjectShape> scenes[] = {
        {Alpha()},
        {Alpha(), {"Beta", {{"Root", -1}, {"Arm", 0}}, {"BFHD"}}},
        {Alpha(), {"Gamma", {{"Root", -1}}, {"G1", "G2"}}},
    };
    for (int round = 0; round < 12; ++round) {
        engine->SetSubjects(scenes[round % 3]);
        engine->SetPose("Alpha", AlphaPose({0, 0, 500}, {}, {10, 20, 30}));
        for (int i = 0; i < 3; ++i) engine->Step();
        host->PostUIEvent([this, round] { device->SetStreamUnlabeledMarkers(round % 2 == 0); });
        EXPECT_TRUE(BindRoot());
        engine->Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }

    // Settle: frames keep coming until evaluation has written the scripted values.
    bool settled = false;
    for (int i = 0; i < 200 && !settled; ++i) {
        engine->Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Vec marker = NodeValue(device->mMarkerTranslationNodes["Alpha:Alpha_LFHD"]);
        settled = std::abs(marker[0] - 1) < 1e-9 && std::abs(marker[1] - 2) < 1e-9 && std::abs(marker[2] - 3) < 1e-9;
    }
    host->StopThreads();

    EXPECT_TRUE(settled) << "evaluation kept writing the streamed values";
    EXPECT_GT(host->EvaluationCount(), 0u);
    EXPECT_GT(host->InputNotifyCount(), 0u);
    EXPECT_GT(orhost::HostSide::GetAckCount(*device), 0u);
    for (const char* subject : {"Alpha", "Beta", "Gamma", "Unlabeled"})
        EXPECT_EQ(device->mSubjectTemplates.count(subject), 1u) << subject << " was built once and kept";
    EXPECT_EQ(device->mCreatedModels.size(), 1u);
}
