// A scratch folder for one test: made empty under the test temporary folder with a name
// no other process or test shares (the process id, the test's name and a counter), removed
// when the test passed and kept when it failed, with its path in the failure output so the
// files can be looked at.
//
//   test_support::ScratchDir dir("settings");        // e.g. a fixture member
//   orhost::SetConfigDir(dir.path());
//   WriteScene(dir / "take.json");
//
// Destroy it while the test that made it still runs (a fixture member or a local), so that
// it knows whether the test failed. Not thread-safe: make it on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace test_support {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& purpose) : mPath(UniquePath(purpose))
    {
        std::error_code error;
        std::filesystem::remove_all(mPath, error);
        std::filesystem::create_directories(mPath, error);
        if (error) ADD_FAILURE() << "cannot make the scratch folder " << mPath << ": " << error.message();
    }
    ~ScratchDir()
    {
        if (::testing::Test::HasFailure()) {
            std::cerr << "scratch folder kept: " << mPath.string() << "\n";
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return mPath; }
    std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

private:
    static std::filesystem::path UniquePath(const std::string& purpose)
    {
        static std::atomic<int> counter{0};
        std::string test = "process";
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
            test = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : test)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
        test.resize(std::min<std::size_t>(test.size(), 100));  // a parameterised name can be long
        return std::filesystem::path(::testing::TempDir()) /
               ("trelm-" + purpose + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + test);
    }

    std::filesystem::path mPath;
};

}  // namespace test_support
