// The progress display: what the headless host shows, on the terminal and in its record.
#include "fbsdk/fbfiles.h"
#include "orhost/progress_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ORSDK2019;
using orhost::ProgressEntry;
using orhost::ProgressLog;

namespace {

// Drives FBProgress and compares what it prints to stderr with what ProgressLog records. The log
// and the mute switch are shared by all displays, so the fixture clears the log before a test and
// turns muting off after it, even when the test fails.
class ProgressTest : public testing::Test {
protected:
    void SetUp() override { ProgressLog::Clear(); }
    void TearDown() override { ProgressLog::SetTerminalMuted(false); }
};

TEST_F(ProgressTest, EveryChangeIsShownAndRecordedOnce)
{
    testing::internal::CaptureStderr();
    {
        // The display ends with this scope, inside the capture, so anything printed at its end
        // would show up in the comparison.
        FBProgress progress;
        progress.Caption = "Trelm optical device";
        progress.Text = "Connecting to localhost:801";
        progress.Text = "Connecting to localhost:801";  // unchanged: not shown again
        progress.Percent = 50;
    }
    const std::string terminal = testing::internal::GetCapturedStderr();
    const std::vector<ProgressEntry> expected = {
        {"Trelm optical device", "", 0},
        {"Trelm optical device", "Connecting to localhost:801", 0},
        {"Trelm optical device", "Connecting to localhost:801", 50},
    };
    EXPECT_EQ(ProgressLog::Entries(), expected);
    // A percentage of 0 is not printed, while 50 adds "(50%)".
    EXPECT_EQ(terminal,
              "[progress] Trelm optical device: \n"
              "[progress] Trelm optical device: Connecting to localhost:801\n"
              "[progress] Trelm optical device: Connecting to localhost:801 (50%)\n");
}

TEST_F(ProgressTest, MutedTerminalStillRecords)
{
    ProgressLog::SetTerminalMuted(true);
    EXPECT_TRUE(ProgressLog::IsTerminalMuted());
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i] {
            FBProgress progress;
            progress.Caption = "Thread";
            progress.Text = std::to_string(i);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    int shownTexts = 0;
    // Setting the caption records an entry whose text is still empty. Those are left out, so one
    // entry for each of the four threads remains.
    for (const ProgressEntry& entry : ProgressLog::Entries()) shownTexts += entry.text.empty() ? 0 : 1;
    EXPECT_EQ(shownTexts, 4);
    ProgressLog::Clear();
    EXPECT_TRUE(ProgressLog::Entries().empty());
}

}  // namespace
