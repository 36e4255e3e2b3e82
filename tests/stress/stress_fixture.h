// The real plug-in, loaded by the headless host as orhost loads it, against an in-process
// motion-capture server on loopback that streams on its own clock (120 Hz), for the
// stress and fault tests that run the host threaded.
//
//   class MyStressTest : public PluginStressTest {};
//   TEST_F(MyStressTest, Something) {
//       StartServer(0);                            // ephemeral port, subject Alpha
//       FBDevice* device = StartBoundDevice();     // Init, Start, bind to "Performers"
//       ASSERT_TRUE(host->RunThreaded(orhost::ThreadRates{120.0, 1.0, 10.0}));
//       ...
//   }
//
// Threads: the test's thread is the host's main thread; the server and the host threads
// run their own. The settings folder is a fresh one per test.
#pragma once

#include "orhost/config_dir.h"
#include "orhost/host.h"
#include "orhost/host_side.h"
#include "orhost/progress_log.h"
#include "plugin/plugin_names.h"

#include "lumbrel_server/engine.h"

#include <test_support/device_settings.h>
#include <test_support/loopback_stage.h>
#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class PluginStressTest : public ::testing::Test {
protected:
    // Alpha: segments Hip (root) and Spine, markers LFHD and RFHD; its values in millimetres.
    static lumbrel::server::SubjectShape Alpha() { return test_support::Alpha(); }
    static lumbrel::server::SubjectPose AlphaPose(lumbrel::server::Vec3 head)
    {
        return {{{{10, 20, 955}, {}, false}, {{0, 0, 120}, {}, false}}, {{head, false}, {{-100, -200, 1500}, false}}};
    }

    void SetUp() override
    {
        orhost::ProgressLog::SetTerminalMuted(true);
        orhost::SetConfigDir(mConfigDir.path());
        host = std::make_unique<orhost::Host>();
        const orhost::Result loaded = host->LoadPlugin(
            orhost::Host::PluginPathBeside(trelm::plugin_names::kLibraryFile), trelm::plugin_names::kEntryPoint);
        ASSERT_TRUE(loaded.ok) << loaded.message;
    }

    void TearDown() override
    {
        host.reset();
        server.reset();
        orhost::SetConfigDir({});
    }

    // A server streaming Alpha at 120 Hz on port (0: an ephemeral one), with the device's
    // settings pointing at it: address, port, the server's own Z-up axes (values pass
    // unchanged), bones, markers and four unlabeled slots on.
    void StartServer(std::uint16_t port, lumbrel::server::Vec3 head = {100, -200, 1500})
    {
        server = std::make_unique<lumbrel::server::Engine>(
            lumbrel::server::EngineOptions{.bindAddress = "127.0.0.1", .port = port, .frameRate = 120});
        server->SetSubjects({Alpha()});
        server->SetPose("Alpha", AlphaPose(head));
        server->SetUnlabeled({{1, 2, 3}, {4, 5, 6}});
        server->Start();
        test_support::PointDeviceAt(server->Port());
        ORSDK2019::FBConfigFile settings(trelm::plugin_names::kSettingsFile);
        settings.Set("Lumbrel", "AxisMapping", "1");
        settings.Set("Lumbrel", "StreamBones", "1");
        settings.Set("Lumbrel", "StreamMarkers", "1");
        settings.Set("Lumbrel", "StreamUnlabeledMarkers", "1");
        settings.Set("Lumbrel", "UnlabeledMarkerCount", "4");
    }

    // Adds the device, runs Init and Start and binds a null "Performers" to its root template.
    ORSDK2019::FBDevice* StartBoundDevice()
    {
        const orhost::Expected<ORSDK2019::FBDevice*> added = host->AddDevice(trelm::plugin_names::kDeviceEntry);
        if (!added) {
            ADD_FAILURE() << added.message;
            return nullptr;
        }
        ORSDK2019::FBDevice* device = *added;
        EXPECT_TRUE(host->DeviceOperation(device, ORSDK2019::kOpInit));
        EXPECT_TRUE(host->DeviceOperation(device, ORSDK2019::kOpStart)) << device->Information.Get().str();
        root = host->NewModel(orhost::ModelKind::Null, "Performers");
        EXPECT_TRUE(host->Bind(device, host->RootTemplate(device), root));
        EXPECT_EQ(device->Status.Get().str(), "Model bound, good to go.");
        return device;
    }

    // Polls done every few milliseconds on the real clock; false when timeout passed first.
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The keys of every keyed take curve, by the recorded node's name and data type.
    static std::map<std::string, std::vector<ORSDK2019::FBAnimationKey>> TakeKeys(const ORSDK2019::FBTake& take)
    {
        std::map<std::string, std::vector<ORSDK2019::FBAnimationKey>> keys;
        for (const ORSDK2019::FBTakeCurve& curve : orhost::HostSide::GetCurves(take))
            if (curve.curve && curve.curve->GetKeyCount() > 0)
                keys[curve.sourceName + " " + curve.dataType] = orhost::HostSide::GetKeys(*curve.curve);
        return keys;
    }

    // A model's translation within a micrometre of expected (centimetres).
    static bool IsAt(const ORSDK2019::FBModel* model, ORSDK2019::FBVector3d expected)
    {
        const ORSDK2019::FBVector3d at = model->Translation.Get();
        for (int i = 0; i < 3; ++i)
            if (std::abs(at[i] - expected[i]) > 1e-4) return false;
        return true;
    }

    std::unique_ptr<orhost::Host> host;
    std::unique_ptr<lumbrel::server::Engine> server;
    ORSDK2019::FBModel* root = nullptr;

private:
    test_support::ScratchDir mConfigDir{"stress-settings"};
};
