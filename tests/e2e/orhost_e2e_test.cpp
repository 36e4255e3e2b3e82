// The orhost and lumbrel-server programs run as a user runs them, on loopback ports.
#include "process.h"

#include <test_support/scratch_dir.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Each test runs the host as separate child processes and judges them by exit code and printed
// text. Runs within one test share a settings folder inside that test's own scratch directory, so
// what one run stores the next can find, while other tests are unaffected. A test that needs a
// server owns it through a unique_ptr and passes the address from StartServer to the host.
class OrhostProgramTest : public ::testing::Test {
protected:
    // orhost with its settings in this test's folder.
    e2e::ProcessResult Orhost(std::vector<std::string> arguments)
    {
        // The program path and --config-dir go in front, so {"device"} becomes the path,
        // --config-dir, the folder, then device: the option has to precede the subcommand. The
        // vector is a by-value copy, so a caller can still print its own arguments afterwards.
        arguments.insert(arguments.begin(), {ORHOST_PATH, "--config-dir", (mDir / "config").string()});
        return e2e::Run(arguments);
    }

    // A server on a free loopback port; returns "127.0.0.1:PORT".
    std::string StartServer(std::unique_ptr<e2e::BackgroundProcess>& server)
    {
        // The caller keeps the process object, because the server has to outlive this function.
        // Port 0 lets the system pick a free port, so the real number is known only from what the
        // server prints.
        server = std::make_unique<e2e::BackgroundProcess>(std::vector<std::string>{
            LUMBREL_SERVER_PATH, "--bind", "127.0.0.1", "--port", "0", "--performers", "1", "--unlabeled", "2"});
        const std::string line = server->WaitForLine("listening on");
        std::smatch port;
        // The pattern wants a colon, digits and then a space: ":4801 " yields 4801, but a port at
        // the very end of the line would not match. The match points into line, which is why line
        // is a named local that lives as long as port.
        if (!std::regex_search(line, port, std::regex(":([0-9]+) "))) {
            // ASSERT macros need a void function, so this records the failure and returns an empty
            // address; callers stop on that with ASSERT_FALSE(address.empty()).
            ADD_FAILURE() << "the server did not say where it listens: " << line;
            return "";
        }
        return "127.0.0.1:" + port[1].str();
    }

    // The number after "label: " in the output, or -1.
    static long Number(const std::string& output, const std::string& label)
    {
        std::smatch found;
        // The label is pasted into the pattern unescaped, and the first match anywhere in the
        // output counts. The colon must follow it directly, so "models" does not pick up "models
        // after streaming: 12".
        if (!std::regex_search(output, found, std::regex(label + ": ([0-9]+)"))) return -1;
        return std::stol(found[1].str());
    }

    // Declared before mDir because members are initialized in declaration order and mDir's
    // initializer calls path() on this one.
    test_support::ScratchDir mScratch{"orhost-e2e"};
    const std::filesystem::path mDir = mScratch.path();
};

TEST_F(OrhostProgramTest, PluginInfoListsTheRegistrationsAndTheDevicesTypeTests)
{
    const e2e::ProcessResult info = Orhost({"plugin-info"});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_THAT(info.output, AllOf(HasSubstr("group: Boxes/Devices\n    entry: Trelm Stream Device\n"
                                             "    description: Trelm Mocap Device\n    icon: TrelmOpticalDevice.tif"),
                                   HasSubstr("group: FbxStorable/Device\n    entry: TrelmDeviceOptical"),
                                   HasSubstr("class name: TrelmSimpleDeviceOptical"),
                                   HasSubstr("unique class name: TrelmDeviceOptical"), HasSubstr("is FBDevice: yes"),
                                   HasSubstr("is FBBox: yes"), HasSubstr("is FBModel: no")));
}

TEST_F(OrhostProgramTest, CommandLineMistakesAreExplained)
{
    // Exit code 2 goes with a command line that cannot be understood, 1 with a well-formed command
    // whose file is missing.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"device", "--no-such-option"}, 2, "usage: orhost"},
        {{"frobnicate"}, 2, "usage: orhost"},
        {{"device", "--server", "no-port"}, 2, "--server wants HOST:PORT"},
        {{"--plugin", "/nonexistent/plugin.so", "plugin-info"}, 1, "Plug-in not found: /nonexistent/plugin.so"},
        {{"open", (mDir / "no-such-scene.json").string()}, 1, "Cannot open scene"},
    };
    for (const Case& c : cases) {
        const e2e::ProcessResult result = Orhost(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.front() << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message));
    }
    const e2e::ProcessResult help = Orhost({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.output, AllOf(HasSubstr("--plugin"), HasSubstr("--config-dir"), HasSubstr("--stepped"),
                                   HasSubstr("plugin-info"), HasSubstr("record"), HasSubstr("--timecode"),
                                   HasSubstr("open"), HasSubstr("device")));
}

TEST_F(OrhostProgramTest, DeviceStartsAgainstAServerAndTheSettingsOutliveTheProcess)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty());
    const e2e::ProcessResult first = Orhost({"device", "--server", address});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_THAT(first.output,
                AllOf(HasSubstr("information: Started"), HasSubstr("status: Please perform model binding"),
                      HasSubstr("[progress] Trelm Stream Device: Connecting to device")));

    std::ifstream settings(mDir / "config" / "TrelmOpticalDevice.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A missing settings file gives an empty string, which then fails the check
    // below.
    const std::string stored((std::istreambuf_iterator<char>(settings)), {});
    EXPECT_THAT(stored, AllOf(HasSubstr("[Lumbrel]"), HasSubstr("HostPort=" + address.substr(address.rfind(':') + 1))));

    // A new host process with no --server reaches the server the settings name.
    const e2e::ProcessResult second = Orhost({"--stepped", "device", "--seconds", "0.3"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_THAT(second.output, HasSubstr("information: Started"));
    // Number gives -1 when the line is missing, so this fails both for no samples and for no
    // report.
    EXPECT_GT(Number(second.output, "samples taken"), 0);
}

TEST_F(OrhostProgramTest, DeviceAgainstAClosedPortGivesUpAfterTheConnectTimeOut)
{
    const e2e::ProcessResult result = Orhost({"device", "--server", "127.0.0.1:" + std::to_string(e2e::ClosedPort())});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_THAT(result.output, HasSubstr("Cannot connect to server."));
    // Loopback refuses a closed port at once, so a run this long shows that the host kept waiting
    // instead of giving up on the first refusal. The upper bound catches a host that hangs.
    EXPECT_GE(result.seconds, 4.5);
    EXPECT_LT(result.seconds, 15.0);
}

TEST_F(OrhostProgramTest, RecordedSceneOpensWithoutTheServerAndStreamsIntoTheSameModels)
{
    const std::string scene = (mDir / "take.json").string();
    std::string address;
    {
        std::unique_ptr<e2e::BackgroundProcess> server;
        address = StartServer(server);
        ASSERT_FALSE(address.empty());
        const e2e::ProcessResult record = Orhost({"record", "--server", address, "--seconds", "1", "--out", scene});
        ASSERT_EQ(record.exitCode, 0) << record.output;
        // Matches the --performers 1 that StartServer passes.
        EXPECT_EQ(Number(record.output, "subjects"), 1);
        EXPECT_GT(Number(record.output, "segments"), 0);
        EXPECT_GT(Number(record.output, "keys per node"), 50);  // about 90 samples per second
        EXPECT_THAT(record.output, HasSubstr("scene saved: " + scene));
    }  // the server is gone

    const e2e::ProcessResult opened = Orhost({"open", scene});
    ASSERT_EQ(opened.exitCode, 0) << opened.output;
    EXPECT_THAT(opened.output, AllOf(HasSubstr("address: 127.0.0.1"), HasSubstr("model name: Performers"),
                                     HasSubstr("subjects: Alpha\n"), HasSubstr("  Alpha:Alpha_Hips\n"),
                                     HasSubstr("template tree:\n  Performers -> Performers\n"
                                               "    RootNode (Alpha) -> Alpha:RootNode\n"),
                                     HasSubstr("bound model: Performers"), Not(HasSubstr("Alpha 1:"))));
    // Without --server, opening a scene must not stream, so no sample count may appear.
    EXPECT_THAT(opened.output, Not(HasSubstr("samples taken")));
    // Baseline for the last check: streaming into the reopened scene must leave this count
    // unchanged, which shows that existing models are reused and not duplicated.
    const long models = Number(opened.output, "models");
    EXPECT_GT(models, 1);

    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string newAddress = StartServer(server);
    ASSERT_FALSE(newAddress.empty());
    const e2e::ProcessResult streamed = Orhost({"open", scene, "--server", newAddress, "--seconds", "1"});
    ASSERT_EQ(streamed.exitCode, 0) << streamed.output;
    EXPECT_THAT(streamed.output, AllOf(HasSubstr("information: Started"),
                                       HasSubstr("port: " + newAddress.substr(newAddress.rfind(':') + 1))));
    EXPECT_GT(Number(streamed.output, "samples taken"), 0);
    EXPECT_EQ(Number(streamed.output, "models after streaming"), models);
}

// A save that fails says why, fails the command, and keeps the take: when the requested
// folder went away during the take, the take is saved under another name in the settings
// folder, and opens there.
TEST_F(OrhostProgramTest, RecordWhoseSaveFailsSavesTheTakeElsewhereAndSaysWhere)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty());
    const std::filesystem::path folder = mDir / "gone";
    std::filesystem::create_directories(folder);
    const std::string scene = (folder / "take.json").string();
    // Orhost returns only when the program has ended, but the folder must vanish while recording
    // runs, so the process is started in the background with the same settings folder spelled out.
    e2e::BackgroundProcess record({ORHOST_PATH, "--config-dir", (mDir / "config").string(), "record", "--server",
                                   address, "--seconds", "1.5", "--out", scene});
    // Waiting for a status line makes sure the run is under way before the folder is removed; the
    // 1.5 seconds of recording leave time to remove it before the save.
    ASSERT_FALSE(record.WaitForLine("status: ").empty());
    std::filesystem::remove_all(folder);
    const e2e::ProcessResult result = record.WaitForExit();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.output, AllOf(HasSubstr("Cannot save scene " + scene), Not(HasSubstr("scene saved: "))));
    std::smatch saved;
    // The dot does not match a newline, so the capture ends with the path's own line. This is an
    // ASSERT because the path is used below.
    ASSERT_TRUE(std::regex_search(result.output, saved, std::regex("scene saved instead: (.*)\\n"))) << result.output;
    const std::filesystem::path elsewhere = saved[1].str();
    EXPECT_EQ(elsewhere.parent_path(), mDir / "config");
    // Only the start of the name is checked: the requested file's stem followed by a marker, with
    // the rest left open.
    EXPECT_THAT(elsewhere.filename().string(), testing::StartsWith("take.unsaved-"));
    const e2e::ProcessResult opened = Orhost({"open", elsewhere.string()});
    ASSERT_EQ(opened.exitCode, 0) << opened.output;
    EXPECT_THAT(opened.output, HasSubstr("bound model: Performers"));
}

}  // namespace
