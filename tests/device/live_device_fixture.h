// A stepped host with one optical device started against an in-process server, for the
// tests of the device's template tree, binding, evaluation and recording.
//
//   class MyTest : public LiveDeviceTest {};
//   TEST_F(MyTest, Something) {
//       StartDevice({.markers = true, .bones = true});
//       BindRoot();
//       Sample();                        // one server frame, one host cycle
//       EXPECT_EQ(NodeValue(device->mMarkerTranslationNodes["Alpha:Alpha_LFHD"]), ...);
//   }
//
// The server is stepped: it sends a frame only when a test (or, during Start, a helper
// thread) asks, so values and timecodes are exactly the scripted ones. The host is stepped
// too (virtual clock); every host call runs on the test's thread.
#pragma once

#include "device/optical_device.h"
#include "plugin/plugin_names.h"
#include "reader/data_reader.h"

#include <fbsdk/fbsdk.h>
#include <lumbrel_server/engine.h>
#include <orhost/config_dir.h>
#include <orhost/host.h>
#include <orhost/host_side.h>
#include <orhost/host_system.h>

#include <test_support/loopback_stage.h>
#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// The keys recorded for a node into the current take's base layer.
inline std::vector<ORSDK2019::FBAnimationKey> KeysOf(ORSDK2019::FBAnimationNode* node)
{
    ORSDK2019::FBAnimationNode* curve = orhost::HostSide::GetRecordCurve(*ORSDK2019::FBSystem().CurrentTake, node, 0);
    return curve ? orhost::HostSide::GetKeys(*curve) : std::vector<ORSDK2019::FBAnimationKey>{};
}

struct LiveSettings {
    bool markers = true;
    bool bones = true;
    bool unlabeled = false;
    int unlabeledCount = 2;
    bool timecode = false;
    bool strip = false;
};

class LiveDeviceTest : public ::testing::Test {
protected:
    using Vec = std::array<double, 3>;

    // Alpha: segments Hip (root) and Spine (child of Hip), markers LFHD and RFHD.
    static lumbrel::server::SubjectShape Alpha() { return test_support::Alpha(); }

    void SetUp() override
    {
        RegisterDeviceClassOnce();
        host = std::make_unique<orhost::Host>();
        orhost::SetConfigDir(mConfigDir.path());
        orhost::ClearReferenceTimes();

        engine = test_support::StartLoopbackServer({Alpha()}, {.frameRate = 25, .stepped = true});

        const orhost::Expected<ORSDK2019::FBDevice*> added = host->AddDevice(trelm::plugin_names::kDeviceEntry);
        ASSERT_TRUE(added) << added.message;
        device = static_cast<TrelmSimpleDeviceOptical*>(*added);
        ASSERT_TRUE(host->DeviceOperation(device, ORSDK2019::kOpInit));
    }

    void TearDown() override
    {
        device = nullptr;
        rootModel = nullptr;
        host.reset();
        engine.reset();
        orhost::SetConfigDir({});
    }

    // Applies the settings through the device's setters and starts it. The server is
    // stepped by a helper thread while Start waits for its first frame.
    void StartDevice(const LiveSettings& settings)
    {
        device->SetHostAddress("127.0.0.1");
        device->SetHostPort(std::to_string(engine->Port()).c_str());
        device->SetAxisMapping(1);  // Z-up, the server's own frame: values pass unchanged
        device->SetStreamMarkers(settings.markers);
        device->SetStreamBones(settings.bones);
        device->SetStreamUnlabeledMarkers(settings.unlabeled);
        device->SetUnlabeledMarkerCount(settings.unlabeledCount);
        device->SetUseTimecode(settings.timecode);
        device->SetStripCharacterName(settings.strip);
        if (settings.timecode) engine->SetTimecode(lumbrel::server::TimecodeStandard::Pal25, {1, 0, 0, 0});

        const bool started = OperateWithServerTicking(ORSDK2019::kOpStart);
        ASSERT_TRUE(started) << device->Information.Get().c_str() << ": "
                             << device->mDataReader->mClient->GetLastError().Message.c_str();
        // Let the frames of the start settle, then take samples so that the next frame a
        // test steps is the newest the client holds (a cycle without a new frame takes no
        // sample, so the second one gets a frame of its own).
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        host->Step(orhost::ms(12));
        Sample();
    }

    // A device operation while a helper thread steps the server, as a Start or a Reset
    // waits for frames.
    bool OperateWithServerTicking(ORSDK2019::kDeviceOperations operation)
    {
        return test_support::WhileServerTicks(*engine, [&] { return host->DeviceOperation(device, operation); });
    }

    // One server frame, then one host cycle (input, evaluation, idle) 12 ms later: the
    // device takes exactly one sample of that frame.
    void Sample()
    {
        engine->Step();
        host->Step(orhost::ms(12));
        TakeLateFrame();
    }

    // True once the client's current frame is the newest the server made.
    bool HoldsNewestFrame()
    {
        const auto current = device->mDataReader->mClient->GetFrameNumber();
        return current.Result == TrelmLumbrelSDK::CPP::Result::Success &&
               current.FrameNumber + 1 >= engine->FrameNumber();
    }

    // The client waits two frame periods for a frame (20 ms at 100 a second); on a loaded
    // machine the frame can arrive after that, and would then be taken by a later cycle (or
    // queued at the next transport start) as a frame of its own. Input cycles at the same
    // host time take it, as the first cycle does on an idle machine; each waits for it.
    void TakeLateFrame()
    {
        for (int cycle = 0; cycle < 50 && !HoldsNewestFrame(); ++cycle) {
            host->InputNotify();
            host->Evaluate();
        }
    }

    // Makes the newest frame the server sent the client's current one without a sample, so
    // that a frame still on its way when one part of a test ends is neither sampled by the
    // next part nor queued at its transport start as a frame of its own.
    void DropLateFrames()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!HoldsNewestFrame() && std::chrono::steady_clock::now() < deadline)
            device->mDataReader->mClient->GetFrame();
        ASSERT_TRUE(HoldsNewestFrame()) << "the newest frame never reached the client";
    }

    // Binds a scene model to the root template; the device refreshes its catalogue from a
    // new frame first.
    bool BindRoot()
    {
        if (!rootModel) rootModel = host->NewModel(orhost::ModelKind::Null, "Performer");
        engine->Step();
        return host->Bind(device, host->RootTemplate(device), rootModel);
    }

    static Vec NodeValue(ORSDK2019::FBAnimationNode* node)
    {
        Vec value{};
        if (node) node->ReadData(value.data());
        return value;
    }

    static std::string NameOf(const ORSDK2019::FBComponent* component)
    {
        return component ? component->LongName.Get().str() : std::string("<null>");
    }

    std::unique_ptr<orhost::Host> host;
    std::unique_ptr<lumbrel::server::Engine> engine;
    TrelmSimpleDeviceOptical* device = nullptr;
    ORSDK2019::FBModel* rootModel = nullptr;

private:
    static void RegisterDeviceClassOnce()
    {
        static const bool registered = [] {
            TrelmSimpleDeviceOptical::AssignTypeId();
            return ORSDK2019::FBObject_Register("Boxes/Devices", "Trelm Stream Device", "Trelm Stream Device",
                                                TrelmSimpleDeviceOptical::CreateForHost, true, "");
        }();
        ASSERT_TRUE(registered);
    }

    test_support::ScratchDir mConfigDir{"device-live"};
};

// Subject with the pose values a test scripts; identity rotations unless given.
inline lumbrel::server::SubjectPose AlphaPose(lumbrel::server::Vec3 hip, lumbrel::server::Quat hipRotation,
                                              lumbrel::server::Vec3 lfhd, lumbrel::server::Vec3 rfhd = {})
{
    lumbrel::server::SubjectPose pose;
    pose.segments = {{hip, hipRotation, false}, {{0, 0, 0}, {}, false}};
    pose.markers = {{lfhd, false}, {rfhd, false}};
    return pose;
}
