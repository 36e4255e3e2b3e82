// The host's settings folder for one test: a scratch folder (scratch_dir.h) that is the
// host's settings folder from construction until destruction, with the host's progress
// log kept off the terminal. Link orhost_headless.
//
//   class MyTest : public ::testing::Test {
//   protected:
//       test_support::HostSettingsDir mSettings{"my-test"};   // before the host is made
//   };
//   WriteScene(mSettings / "take.json");
#pragma once

#include <orhost/config_dir.h>
#include <orhost/progress_log.h>
#include <test_support/scratch_dir.h>

#include <filesystem>
#include <string>

namespace test_support {

class HostSettingsDir {
public:
    explicit HostSettingsDir(const std::string& purpose) : mDir(purpose)
    {
        orhost::ProgressLog::SetTerminalMuted(true);
        orhost::SetConfigDir(mDir.path());
    }
    ~HostSettingsDir() { orhost::SetConfigDir({}); }
    HostSettingsDir(const HostSettingsDir&) = delete;
    HostSettingsDir& operator=(const HostSettingsDir&) = delete;

    const std::filesystem::path& path() const { return mDir.path(); }
    std::filesystem::path operator/(const std::string& name) const { return mDir / name; }

private:
    ScratchDir mDir;
};

}  // namespace test_support
