// The panel as the host finds it in the plug-in library: registered once, right after the
// device's two entries, tied to the device's unique class name; made for a device shown by
// the host, and driven from the host's user-interface thread while the host threads run.
#include "plugin/plugin_names.h"

#include <fbsdk/fbsdk.h>
#include <orhost/host.h>
#include <orhost/live_objects.h>
#include <orhost/panel_user.h>
#include <orhost/panel_view.h>

#include <test_support/host_settings_dir.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using namespace ORSDK2019;

namespace {

class LayoutRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<orhost::Host>();
        ASSERT_TRUE(host->LoadPlugin(TRELM_PLUGIN_PATH, trelm::plugin_names::kEntryPoint).ok);
    }
    void TearDown() override { host.reset(); }

    test_support::HostSettingsDir mConfigDir{"layout-host-settings"};
    std::unique_ptr<orhost::Host> host;
};

TEST_F(LayoutRegistrationTest, ThePanelIsRegisteredOnceRightAfterTheDevice)
{
    ASSERT_TRUE(host->LoadPlugin(TRELM_PLUGIN_PATH, trelm::plugin_names::kEntryPoint)
                    .ok);  // the host asks again: nothing more is registered
    const std::vector<orhost::Registration> registered = host->Registrations();
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(registered[0].entry, "Trelm Stream Device");
    EXPECT_EQ(registered[1].group, "FbxStorable/Device");
    const orhost::Registration& panel = registered[2];
    EXPECT_EQ(panel.group, "UI_Associated_ClassName");
    EXPECT_EQ(panel.entry, "TrelmDeviceOptical");
    EXPECT_EQ(panel.description, "TrelmDeviceOptical Device Layout");
    EXPECT_EQ(panel.icon, "TrelmOpticalDevice.tif");
    EXPECT_TRUE(panel.allocatable);
}

TEST_F(LayoutRegistrationTest, TheHostShowsThePanelOfTheDeviceWithItsIdentity)
{
    FBDevice* device = host->AddDevice(trelm::plugin_names::kDeviceEntry).ValueOr(nullptr);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(host->DeviceOperation(device, kOpInit));
    const orhost::Expected<FBComponent*> shown = host->ShowDevicePanel(device);
    ASSERT_TRUE(shown) << shown.message;
    FBComponent* panel = *shown;
    EXPECT_STREQ(panel->ClassName(), "TrelmDeviceOpticalLayout");
    EXPECT_EQ(panel->GetTypeId(), device->GetTypeId() + 1) << "the panel's type id follows the device's";
    EXPECT_TRUE(panel->mAllocated);
    for (int type : {panel->GetTypeId(), FBDeviceLayout::TypeInfo, FBLayout::TypeInfo, FBVisualComponent::TypeInfo,
                     FBComponent::TypeInfo})
        EXPECT_TRUE(panel->Is(type)) << type;
    for (int type : {FBDevice::TypeInfo, FBBox::TypeInfo, device->GetTypeId()}) EXPECT_FALSE(panel->Is(type)) << type;
    auto* layout = dynamic_cast<FBDeviceLayout*>(panel);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->GetDevice(), device);

    EXPECT_EQ(orhost::LiveObjectCount("TrelmDeviceOpticalLayout"), 1);
    host->CloseDevicePanel(device);
    EXPECT_EQ(orhost::LiveObjectCount("TrelmDeviceOpticalLayout"), 0);
}

TEST_F(LayoutRegistrationTest, PostedActionsOfAClosedPanelAreDropped)
{
    FBDevice* device = host->AddDevice(trelm::plugin_names::kDeviceEntry).ValueOr(nullptr);
    ASSERT_TRUE(host->DeviceOperation(device, kOpInit));
    auto* panel = dynamic_cast<FBLayout*>(host->ShowDevicePanel(device).ValueOr(nullptr));
    ASSERT_NE(panel, nullptr);
    auto* count = dynamic_cast<FBEdit*>(orhost::FindControl(*panel, "EditUnlabeledMarkerCount"));
    ASSERT_NE(count, nullptr);
    bool ran = false;
    orhost::PostUserAction(*host, panel, [&] { ran = orhost::TypeText(*count, "5"); });
    host->CloseDevicePanel(device);
    host->UIIdle();
    EXPECT_FALSE(ran);
    FBConfigFile settings("@TrelmOpticalDevice.txt");
    EXPECT_STREQ(settings.Get("Lumbrel", "UnlabeledMarkerCount", ""), "100");
}

// Waits on the real clock for the host threads; false after 5 s.
bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

TEST_F(LayoutRegistrationTest, UserInterfaceThreadEventsMeetDeviceOperationsOnTheMainThread)
{
    FBDevice* device = host->AddDevice(trelm::plugin_names::kDeviceEntry).ValueOr(nullptr);
    ASSERT_TRUE(host->DeviceOperation(device, kOpInit));
    auto* panel = dynamic_cast<FBLayout*>(host->ShowDevicePanel(device).ValueOr(nullptr));
    ASSERT_NE(panel, nullptr);
    auto* pause = dynamic_cast<FBButton*>(orhost::FindControl(*panel, "ButtonPause"));
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(
        host->RunThreaded(orhost::ThreadRates{.evaluationHz = 60.0, .inputIntervalMs = 2.0, .idleIntervalMs = 1.0}));

    // Each round: online (idle enables the button), a click posted for the user-interface
    // thread pauses, then the main thread's Stop takes the device offline and releases it.
    for (int round = 0; round < 20; ++round) {
        device->Online = true;
        ASSERT_TRUE(Eventually([&] { return pause->Enabled.Get(); }));
        orhost::PostUserAction(*host, panel, [pause] { orhost::Click(*pause); });
        ASSERT_TRUE(Eventually([&] { return pause->Caption.Get().str() == "Resume Live Streaming"; }));
        // Stop takes the device offline first (then reports that a reader that never
        // connected could not disconnect).
        host->DeviceOperation(device, kOpStop);
        ASSERT_FALSE(device->Online);
        EXPECT_EQ(pause->Caption.Get().str(), "Pause Live Streaming");
        ASSERT_TRUE(Eventually([&] { return !pause->Enabled.Get(); }));
    }
    host->StopThreads();
}

}  // namespace
