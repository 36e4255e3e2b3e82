// A stepped host with the probe plug-in loaded, and its call log.
#pragma once

#include "orhost/host.h"
#include "orhost/live_objects.h"
#include "orhost/progress_log.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

// The probe plug-in's entry point (probe_plugin.cpp).
inline constexpr const char* kProbeEntryPoint = "EntryPointProbe";

inline void FBSystemScene() { ORSDK2019::FBSystem().Scene.Get(); }

class ProbeHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orhost::ProgressLog::SetTerminalMuted(true);
        FBSystemScene();  // the scene lives as long as the host library: not a leak
        mObjectsBefore = orhost::LiveObjectSnapshot();
        mHost = std::make_unique<orhost::Host>();
        ASSERT_TRUE(mHost->LoadPlugin(PROBE_PLUGIN_PATH, kProbeEntryPoint).ok);
        void* library = dlopen(PROBE_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        mReadLog = reinterpret_cast<const char* (*)()>(dlsym(library, "ProbeLog"));
        mClearLog = reinterpret_cast<void (*)()>(dlsym(library, "ProbeClearLog"));
        mHoldKeying = reinterpret_cast<void (*)(bool)>(dlsym(library, "ProbeHoldKeying"));
        mWaitKeyingHeld = reinterpret_cast<bool (*)(int)>(dlsym(library, "ProbeWaitKeyingHeld"));
        dlclose(library);
        ASSERT_TRUE(mReadLog && mClearLog && mHoldKeying && mWaitKeyingHeld);
        mClearLog();
    }
    void TearDown() override
    {
        mHost.reset();
        // The host deletes what it and the plug-in made; scene-lifetime objects stay.
        EXPECT_EQ(orhost::LiveObjectSnapshot(), mObjectsBefore) << "host objects left behind";
    }

    // The log lines that begin with prefix.
    std::vector<std::string> Lines(const std::string& prefix = "") const
    {
        std::vector<std::string> lines;
        std::istringstream log(mReadLog());
        for (std::string line; std::getline(log, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        return lines;
    }
    void ClearLog() { mClearLog(); }

    std::unique_ptr<orhost::Host> mHost;
    std::map<std::string, int> mObjectsBefore;
    // Holds the probe device's next sample (true) until released (false).
    void (*mHoldKeying)(bool) = nullptr;
    // True once a held sample has begun, within the given milliseconds.
    bool (*mWaitKeyingHeld)(int) = nullptr;

private:
    const char* (*mReadLog)() = nullptr;
    void (*mClearLog)() = nullptr;
};
