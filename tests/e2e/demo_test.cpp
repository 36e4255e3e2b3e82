// orhost demo run as a person runs it: one command, an embedded server, five files.
#include "demo_png.h"
#include "process.h"

#include "fbsdk/fbfiles.h"
#include "orhost/config_dir.h"
#include "orhost/panel_view.h"
#include "orhost/scene_file.h"

#include <test_support/scratch_dir.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include <unistd.h>

using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// One demo run, the checks of what it printed and left behind.
struct DemoRun {
    fs::path out;
    e2e::ProcessResult result;
    std::string port;  // the embedded server's, from the summary
};

void CheckRanEveryStepAndPrintsTheSummary(const DemoRun& run)
{
    const auto& [out, result, port] = run;
    EXPECT_THAT(result.output, AllOf(HasSubstr("[12/12] Opening the scene in a fresh host"), HasSubstr("demo passed"),
                                     HasSubstr("status: Model bound, good to go.")));
    // The summary reports what the default stage streams, with timecode on the take.
    EXPECT_THAT(result.output,
                AllOf(HasSubstr("subjects            2"), HasSubstr("unlabeled slots     8"), HasSubstr("same names")));
    EXPECT_TRUE(
        std::regex_search(result.output, std::regex(R"(take span timecode  01:00:\d\d:\d\d to 01:00:\d\d:\d\d)")))
        << result.output;
    EXPECT_TRUE(std::regex_search(result.output, std::regex(R"(keys recorded       [1-9]\d* \()"))) << result.output;
    // The live status line showed samples arriving with timecode.
    EXPECT_TRUE(std::regex_search(result.output, std::regex(R"(recording .* [1-9]\d* samples .* timecode 01:00:)")))
        << result.output;
}

void CheckSavedASceneTheHostReadsBack(const DemoRun& run)
{
    const auto& [out, result, port] = run;
    const orhost::Expected<orhost::SceneDocument> loaded = orhost::LoadSceneFile(out / "demo.trelmscene");
    ASSERT_TRUE(loaded) << loaded.message;
    const orhost::SceneDocument& scene = *loaded;
    ASSERT_EQ(scene.devices.size(), 1u);
    const std::vector<orhost::FbxField>& fields = scene.devices[0].fields;
    const auto stored = std::find_if(fields.begin(), fields.end(),
                                     [](const auto& f) { return f.name == "NetworkPort"; });
    ASSERT_NE(stored, fields.end());
    ASSERT_EQ(stored->values.size(), 1u);
    EXPECT_EQ(std::get<std::string>(stored->values[0]), port);
    ASSERT_FALSE(scene.models.empty());
    EXPECT_EQ(std::count_if(scene.models.begin(), scene.models.end(),
                            [](const orhost::SceneModel& model) { return model.parent == orhost::kNoParent; }),
              1);
    EXPECT_EQ(scene.models[0].name, "Performers");
    ASSERT_FALSE(scene.takes.empty());
    ASSERT_FALSE(scene.takes[0].layers.empty());
    EXPECT_FALSE(scene.takes[0].layers[0].curves.empty());
    // The span runs from the timecode at the start to the one at the stop: the take's 2 s,
    // give or take the timecode frames that the real-time start and stop fall in.
    constexpr double kTicksPerSecond = 705'600'000.0;
    EXPECT_NEAR((scene.takes[0].stopTicks - scene.takes[0].startTicks) / kTicksPerSecond, 2.0, 2.0 / 30.0);
}

void CheckKeptItsSettingsInTheOutputFolder(const DemoRun& run)
{
    const auto& [out, result, port] = run;
    orhost::SetConfigDir(out);
    ORSDK2019::FBConfigFile settings("@TrelmOpticalDevice.txt");
    EXPECT_EQ(fs::path(settings.GetFullPath()), out / "TrelmOpticalDevice.txt");
    for (const auto& [key, value] : std::vector<std::pair<const char*, std::string>>{{"HostAddress", "127.0.0.1"},
                                                                                     {"HostPort", port},
                                                                                     {"StreamBones", "1"},
                                                                                     {"StreamMarkers", "1"},
                                                                                     {"StreamUnlabeledMarkers", "1"},
                                                                                     {"UnlabeledMarkerCount", "8"},
                                                                                     {"UseTimecode", "1"}})
        EXPECT_EQ(std::string(settings.Get("Lumbrel", key, "(none)")), value) << key;
    orhost::SetConfigDir({});
}

void CheckDrewThreePicturesThatShowSomething(const DemoRun& run)
{
    const auto& [out, result, port] = run;
    struct Picture {
        const char* file;
        int minWidth, minHeight;
        long minColoured;  // bones and markers, curves, check marks
    };
    for (const Picture& picture : {Picture{"panel.png", orhost::kDevicePanelWidth, orhost::kDevicePanelHeight, 20},
                                   Picture{"stage.png", 600, 400, 500}, Picture{"curves.png", 600, 400, 500}}) {
        const e2e::PngFacts facts = e2e::ReadPng(out / picture.file);
        EXPECT_TRUE(facts.valid) << picture.file;
        EXPECT_GE(facts.width, picture.minWidth) << picture.file;
        EXPECT_GE(facts.height, picture.minHeight) << picture.file;
        EXPECT_GE(facts.colouredPixels, picture.minColoured) << picture.file;
    }
}

TEST(DemoTest, RunsTheWholeRoadAndLeavesFiveReadableFiles)
{
    const test_support::ScratchDir scratch("demo");
    DemoRun run;
    run.out = scratch / "out";
    run.result = e2e::Run({ORHOST_PATH, "demo", "--out", run.out.string(), "--seconds", "2"},
                          std::chrono::seconds(150));
    ASSERT_EQ(run.result.exitCode, 0) << run.result.output;
    std::smatch served;
    if (std::regex_search(run.result.output, served, std::regex(R"(127\.0\.0\.1:(\d+) \(embedded\))")))
        run.port = served[1];
    ASSERT_FALSE(run.port.empty()) << run.result.output;
    {
        SCOPED_TRACE("summary");
        CheckRanEveryStepAndPrintsTheSummary(run);
    }
    {
        SCOPED_TRACE("scene file");
        CheckSavedASceneTheHostReadsBack(run);
    }
    {
        SCOPED_TRACE("settings file");
        CheckKeptItsSettingsInTheOutputFolder(run);
    }
    {
        SCOPED_TRACE("pictures");
        CheckDrewThreePicturesThatShowSomething(run);
    }
}

// A step that fails ends the demo with its number and a reason a person can act on.
TEST(DemoFailureTest, EndsWithTheFailedStepAndWhy)
{
    const test_support::ScratchDir scratch("demo-failure");
    const fs::path out = scratch / "out";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases{
        {{"demo", "--out", "/dev/null/demo"}, 1, {"step 1 failed: cannot make the folder /dev/null/demo"}},
        // The plug-in's path is named, so the user knows what to fix.
        {{"--plugin", "/nonexistent/libNoPlugin.so", "demo", "--out", out.string()},
         1,
         {"step 3 failed: ", "/nonexistent/libNoPlugin.so"}},
        {{"demo", "--out", out.string(), "--seconds", "0"}, 2, {"--seconds"}},
    };
    for (const Case& failing : cases) {
        std::vector<std::string> argv{ORHOST_PATH};
        argv.insert(argv.end(), failing.arguments.begin(), failing.arguments.end());
        const e2e::ProcessResult run = e2e::Run(argv);
        EXPECT_EQ(run.exitCode, failing.exitCode) << run.output;
        for (const std::string& message : failing.messages) EXPECT_THAT(run.output, HasSubstr(message));
        EXPECT_THAT(run.output, ::testing::Not(HasSubstr("demo passed")));
    }
}

}  // namespace

namespace {

// The tenth setting, "KeyEveryFrame": written with its default by a first host, switched on
// the panel, read back by a new host process, and its check box drawn below "Use Timecode".
TEST(KeyEveryFrameSettingTest, IsStoredWithTheOthersAndDrawnBelowUseTimecode)
{
    const test_support::ScratchDir dir("key-every-frame");
    auto orhost = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {ORHOST_PATH, "--config-dir", (dir / "config").string()});
        return e2e::Run(arguments);
    };
    auto stored = [&] {
        std::ifstream file(dir / "config" / "TrelmOpticalDevice.txt");
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    const std::regex unchecked(R"(ButtonEnableKeyEveryFrame +14, 202  150x 18  check box \[ \] "Key Every Frame")");
    const std::regex checked(R"(ButtonEnableKeyEveryFrame +14, 202  150x 18  check box \[x\] "Key Every Frame")");

    const e2e::ProcessResult first = orhost({"panel", "--png", (dir / "off.png").string()});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_TRUE(std::regex_search(first.output, unchecked)) << first.output;
    EXPECT_THAT(first.output, HasSubstr("ButtonPause                     14, 229"));
    EXPECT_THAT(stored(), AllOf(HasSubstr("StripCharacterNameFromObjectName=0\n"), HasSubstr("KeyEveryFrame=0\n")));

    const e2e::ProcessResult click = orhost({"panel", "--act", "click:ButtonEnableKeyEveryFrame"});
    ASSERT_EQ(click.exitCode, 0) << click.output;
    EXPECT_THAT(stored(), HasSubstr("KeyEveryFrame=1\n"));

    const e2e::ProcessResult again = orhost({"panel", "--png", (dir / "on.png").string()});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(std::regex_search(again.output, checked)) << again.output;
    // Every other check box is off: the only colour in either picture is this box's tick.
    const e2e::PngFacts off = e2e::ReadPng(dir / "off.png");
    const e2e::PngFacts on = e2e::ReadPng(dir / "on.png");
    ASSERT_TRUE(off.valid && on.valid);
    EXPECT_EQ(off.colouredPixels, 0);
    EXPECT_GT(on.colouredPixels, 0);
}

}  // namespace
