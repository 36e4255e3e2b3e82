// What the device tests share: a private settings folder, a device made by the host's
// factory and deleted as the host deletes it, an in-process motion-capture server on a
// loopback port, and a fresh look at the settings file.
//
//   class MyTest : public DeviceTest {};
//   TEST_F(MyTest, X) { StartServer(); device->SetHostPort(Port().c_str()); ... }
#pragma once

#include "device/optical_device.h"
#include "reader/data_reader.h"

#include <fbsdk/fbsdk.h>
#include <lumbrel_server/engine.h>
#include <orhost/config_dir.h>

#include <test_support/device_settings.h>
#include <test_support/loopback_stage.h>
#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orhost::SetConfigDir(mConfigDir.path());
        device = MakeDevice();
        ASSERT_NE(device, nullptr);
    }

    void TearDown() override
    {
        if (device) device->FBDelete();
        device = nullptr;
        server.reset();
        orhost::SetConfigDir({});
    }

    static TrelmSimpleDeviceOptical* MakeDevice()
    {
        auto handle = TrelmSimpleDeviceOptical::CreateForHost(nullptr, "Trelm Optical", nullptr);
        return static_cast<TrelmSimpleDeviceOptical*>(ORSDK2019::FBGetFBObject(handle));
    }

    // A server on an ephemeral loopback port with subject Alpha (Hip, Spine; marker LFHD).
    // Ticking unless stepped: a stepped server sends no frame until Step.
    void StartServer(bool stepped = false,
                     lumbrel::server::TimecodeStandard timecode = lumbrel::server::TimecodeStandard::None)
    {
        server = test_support::StartLoopbackServer({{"Alpha", {{"Hip", -1}, {"Spine", 0}}, {"LFHD"}}},
                                                   {.stepped = stepped, .timecode = timecode});
    }
    std::string Port() const { return std::to_string(server->Port()); }

    // Points the device at the server through the settings file, as a user would.
    void WriteConnectionSettings() { test_support::PointDeviceAt(server->Port()); }

    // The stored text of a key, read by a new file object; "<missing>" when absent.
    static std::string Setting(const char* key)
    {
        ORSDK2019::FBConfigFile file("@TrelmOpticalDevice.txt");
        const char* value = file.Get("Lumbrel", key, "<missing>");
        return value ? value : "";
    }

    TrelmSimpleDeviceOptical* device = nullptr;
    std::unique_ptr<lumbrel::server::Engine> server;

private:
    test_support::ScratchDir mConfigDir{"device-settings"};
};
