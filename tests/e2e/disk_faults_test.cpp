// orhost against real disk faults, run as processes: a full filesystem (a small tmpfs,
// mounted where the test may mount, else skipped), a file-size limit on the process (writes
// fail with EFBIG, no root needed), a folder below a regular file, a save killed with
// SIGKILL, and files cut short. The take is what users keep: it must never run against
// other settings than the ones given, and a failed write is never told as a success.
#include "process.h"

#include <test_support/scratch_dir.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteFile(const fs::path& path, const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }

// The names in a folder that a save or a settings write left as temporaries.
std::vector<std::string> Temporaries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

// A small tmpfs mounted on a folder for the test's life; Fill() leaves it no free byte.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const fs::path& at) : mAt(at)
    {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") != 0) mProblem = std::strerror(errno);
    }
    ~SmallFilesystem()
    {
        if (mProblem.empty()) ::umount2(mAt.c_str(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    // Empty when mounted; else why not (the test skips).
    const std::string& Problem() const { return mProblem; }

    // Writes a filler file until the filesystem refuses a single byte more.
    void Fill() const
    {
        const int fd = ::open((mAt / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "x", 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }

private:
    fs::path mAt;
    std::string mProblem;
};

#define SKIP_UNLESS_MOUNTED(filesystem)                                                                                \
    if (!(filesystem).Problem().empty())                                                                               \
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << (filesystem).Problem()                                      \
                 << "); the file-size-limit cases cover the same faults"

struct Case {
    std::vector<std::string> arguments;  // after orhost and --config-dir
    int exitCode;
    std::vector<std::string> said;
    std::vector<std::string> notSaid;
};

class DiskFaultTest : public ::testing::Test {
protected:
    // A server with one walking performer; returns "127.0.0.1:PORT".
    std::string StartServer(std::unique_ptr<e2e::BackgroundProcess>& server, const std::string& performers = "1")
    {
        server = std::make_unique<e2e::BackgroundProcess>(std::vector<std::string>{
            LUMBREL_SERVER_PATH, "--bind", "127.0.0.1", "--port", "0", "--performers", performers, "--unlabeled", "0"});
        return e2e::ListeningAddress(*server);
    }

    static std::vector<std::string> Orhost(const fs::path& config, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {ORHOST_PATH, "--config-dir", config.string()});
        return arguments;
    }

    // The settings a user had: the server at address, bones and markers streamed.
    static std::string StoredSettings(const std::string& address)
    {
        const auto colon = address.rfind(':');
        return "[Lumbrel]\nHostAddress=" + address.substr(0, colon) + "\nHostPort=" + address.substr(colon + 1) +
               "\nAxisMapping=0\nStreamMarkers=1\nStreamUnlabeledMarkers=0\nUnlabeledMarkerCount=100\n"
               "StreamBones=1\nUseTimecode=0\nStripCharacterNameFromObjectName=0\nKeyEveryFrame=0\n";
    }

    static void RunCases(const fs::path& config, const std::vector<Case>& cases, const e2e::ChildOptions& limits)
    {
        std::vector<std::future<e2e::ProcessResult>> runs;
        for (const Case& c : cases)
            runs.push_back(std::async(std::launch::async,
                                      [&, argv = Orhost(config, c.arguments)] { return e2e::Run(argv, limits); }));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const e2e::ProcessResult result = runs[i].get();
            std::string line;
            for (const std::string& argument : cases[i].arguments) line += argument + " ";
            SCOPED_TRACE(line);
            EXPECT_EQ(result.exitCode, cases[i].exitCode) << result.output;
            for (const std::string& text : cases[i].said) EXPECT_THAT(result.output, HasSubstr(text));
            for (const std::string& text : cases[i].notSaid) EXPECT_THAT(result.output, Not(HasSubstr(text)));
        }
    }

    // The commands of the settings tests and what each must say, against a server at `old`
    // whose address the settings file in `config` holds (StoredSettings).
    static std::vector<Case> SettingsCases(const fs::path& config, const std::string& old)
    {
        const std::string oldPort = old.substr(old.rfind(':') + 1);
        const std::string closed = std::to_string(e2e::ClosedPort());
        const std::string file = "'" + (config / "TrelmOpticalDevice.txt").string() + "'";
        const std::string stops = "Nothing was started; make room on that disk, or give another --config-dir.";
        const std::vector<std::string> neverConnects{"Connecting to device", "recording:"};
        return std::vector<Case>{
            {{"device", "--server", "127.0.0.1:" + closed},
             1,
             {"cannot store the setting HostPort=" + closed + " in " + file,
              "it would run with HostPort=" + oldPort + " instead", stops},
             neverConnects},
            {{"record", "--server", "127.0.0.1:" + closed, "--seconds", "1"},
             1,
             {"cannot store the setting HostPort=" + closed, stops},
             neverConnects},
            {{"panel", "--server", "127.0.0.1:" + closed},
             1,
             {"cannot store the setting HostPort=" + closed},
             neverConnects},
            {{"record", "--server", old, "--seconds", "1", "--stream", "markers"},
             1,
             {"cannot store the setting StreamBones=0 in " + file, "it would run with StreamBones=1 instead"},
             neverConnects},
            {{"record", "--server", old, "--seconds", "1", "--timecode"},
             1,
             {"cannot store the setting UseTimecode=1", "UseTimecode=0 instead"},
             neverConnects},
            // The switch is clicked on the panel; the device's Start reads it from the file.
            {{"record", "--server", old, "--seconds", "1", "--key-every-frame"},
             1,
             {"cannot store the setting KeyEveryFrame=1", "KeyEveryFrame=0 instead"},
             neverConnects},
            // A panel's change the file cannot take is shown, and said to hold for this run only.
            {{"panel", "--act", "click:ButtonEnableKeyEveryFrame"},
             1,
             {"the panel's change KeyEveryFrame=1 could not be stored in " + file, "it holds for this run only",
              "check box [x] \"Key Every Frame\""},
             {}},
            {{"panel", "--act", "type:EditNetworkPort=" + oldPort},
             0,
             {"edit \"" + oldPort + "\""},
             {"could not be stored"}},
            // The demo's settings folder is its --out; it is set up through the panel.
            {{"demo", "--out", (config / "demo").string(), "--seconds", "0.5"},
             1,
             {"step 4 failed: The device's settings file", "the panel was given (a warning above says why"},
             {"demo passed"}},
            // What the file holds already is what the device uses: nothing stops it.
            {{"device", "--server", old, "--seconds", "0.3"},
             0,
             {"information: Started"},
             {"cannot store the setting"}},
        };
    }

    // Runs SettingsCases with the settings file of `config` written first, then `fault`
    // (the fault is in place when it returns), and finds the file as it was.
    void CheckSettingsCases(const fs::path& config, const std::function<void()>& fault, const e2e::ChildOptions& limits)
    {
        std::unique_ptr<e2e::BackgroundProcess> server;
        const std::string old = StartServer(server);
        ASSERT_FALSE(old.empty());
        fs::create_directories(config);
        WriteFile(config / "TrelmOpticalDevice.txt", StoredSettings(old));
        fault();
        RunCases(config, SettingsCases(config, old), limits);
        EXPECT_EQ(Slurp(config / "TrelmOpticalDevice.txt"), StoredSettings(old));
        EXPECT_THAT(Temporaries(config), testing::IsEmpty());
    }

    // A scene's place and the settings folder of a take, for the save tests.
    struct Folders {
        fs::path out, config;
    };
    static constexpr const char* kPreviousScene = "the scene of an earlier take\n";

    // The folders made, a previous scene at --out and settings the take runs with as given.
    static void Prepare(const Folders& folders, const std::string& address)
    {
        fs::create_directories(folders.out);
        fs::create_directories(folders.config);
        WriteFile(folders.out / "take.json", kPreviousScene);
        WriteFile(folders.config / "TrelmOpticalDevice.txt", StoredSettings(address));
    }

    // The take is said to be lost: nothing says "saved", the previous scene is whole, and
    // neither folder holds a temporary or a rescued file.
    static void ExpectLost(const e2e::ProcessResult& result, const Folders& folders, const std::string& why)
    {
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_THAT(result.output,
                    AllOf(HasSubstr("Cannot save scene " + (folders.out / "take.json").string()), HasSubstr(why),
                          HasSubstr("the take could not be saved anywhere and is lost with this process"),
                          Not(HasSubstr("scene saved"))));
        EXPECT_EQ(Slurp(folders.out / "take.json"), kPreviousScene);
        for (const fs::path& folder : {folders.out, folders.config}) {
            EXPECT_THAT(Temporaries(folder), testing::IsEmpty()) << folder;
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".unsaved-"))) << folder;
        }
    }

    test_support::ScratchDir mScratch{"disk-faults"};
    const fs::path mDir = mScratch.path();
};

// A command whose server, streams, timecode or key-every-frame choice cannot be stored stops
// before it connects, naming the setting, the file and what the device would have used; a
// command whose settings the file already holds runs. The settings file stays as it was.
TEST_F(DiskFaultTest, SettingsThatCannotBeStoredUnderAFileSizeLimitStopTheCommandBeforeItConnects)
{
    CheckSettingsCases(mDir / "limited", [] {}, {.fileSizeBytes = 64});
}

TEST_F(DiskFaultTest, SettingsThatCannotBeStoredOnAFullDiskStopTheCommandBeforeItConnects)
{
    SmallFilesystem disk(mDir / "full");
    SKIP_UNLESS_MOUNTED(disk);
    CheckSettingsCases(mDir / "full" / "config", [&] { disk.Fill(); }, {});
}

// A picture that cannot be written fails its command with the reason, and the picture
// that was there stays whole: no partial PNG takes its place.
TEST_F(DiskFaultTest, PicturesThatCannotBeWrittenFailTheCommandAndKeepThePreviousOne)
{
    const fs::path pictures = mDir / "pictures";
    fs::create_directories(pictures);
    const std::string previous = "the picture of an earlier run\n";
    WriteFile(pictures / "panel.png", previous);
    WriteFile(pictures / "a-file", "not a folder\n");
    const fs::path config = mDir / "config";
    const std::vector<Case> cases{
        {{"panel", "--png", (pictures / "panel.png").string()},
         1,
         {"Cannot write the panel picture \"" + (pictures / "panel.png").string() + "\": cannot write",
          "File too large"},
         {"picture: "}},
        {{"panel", "--png", (pictures / "a-file" / "panel.png").string()},
         1,
         {"Cannot write the panel picture", "Not a directory"},
         {"picture: "}},
        // The demo draws its pictures before it saves the scene.
        {{"demo", "--out", (mDir / "demo").string(), "--seconds", "0.5"},
         1,
         {"step 9 failed: Cannot write the panel picture", "File too large"},
         {"demo passed"}},
    };
    // Far below a picture's size, above the settings file's.
    RunCases(config, cases, {.fileSizeBytes = 2048});
    EXPECT_EQ(Slurp(pictures / "panel.png"), previous);
    EXPECT_THAT(Temporaries(pictures), testing::IsEmpty());
    EXPECT_THAT(Temporaries(mDir / "demo"), testing::IsEmpty());
    EXPECT_FALSE(fs::exists(mDir / "demo" / "panel.png"));
}

// A take whose scene cannot be saved at --out, nor beside it, nor in the settings folder
// fails with exit 1 and says it is lost: nothing says "saved", the file that was at --out
// stays whole and no partial file is left. The demo ends at its save step.
TEST_F(DiskFaultTest, ASceneThatCannotBeWrittenUnderAFileSizeLimitIsSaidLost)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty());
    {
        SCOPED_TRACE("file-size limit on every file");
        const Folders folders{mDir / "limited" / "out", mDir / "limited" / "config"};
        Prepare(folders, address);
        ExpectLost(e2e::Run(Orhost(folders.config, {"record", "--server", address, "--seconds", "0.5", "--out",
                                                    (folders.out / "take.json").string()}),
                            {.fileSizeBytes = 4096}),
                   folders, "File too large");
    }

    {
        SCOPED_TRACE("the demo's scene");
        const fs::path out = mDir / "demo";
        // Room for the pictures (some 40 kB), not for the scene (some 400 kB).
        const e2e::ProcessResult demo = e2e::Run({ORHOST_PATH, "demo", "--out", out.string(), "--seconds", "0.5"},
                                                 {.fileSizeBytes = 100000});
        EXPECT_EQ(demo.exitCode, 1) << demo.output;
        EXPECT_THAT(demo.output,
                    AllOf(HasSubstr("step 10 failed: Cannot save scene " + (out / "demo.trelmscene").string()),
                          HasSubstr("File too large"), Not(HasSubstr("demo passed"))));
        EXPECT_FALSE(fs::exists(out / "demo.trelmscene"));
        EXPECT_THAT(Temporaries(out), testing::IsEmpty());
    }
}

// A disk that fills during the take: the scene goes to the settings folder when that has
// room, with the command saying where, else it is said lost; either way the command exits 1
// and the file that was at --out stays whole. An --out on a disk already full is refused
// before the take.
TEST_F(DiskFaultTest, ASceneOnADiskThatFilledIsSavedElsewhereOrSaidLost)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty());
    SmallFilesystem disk(mDir / "full");
    SKIP_UNLESS_MOUNTED(disk);
    const Folders fullOut{mDir / "full" / "out", mDir / "free-config"};
    const Folders fullBoth{mDir / "full" / "out-2", mDir / "full" / "config"};
    Prepare(fullOut, address);
    Prepare(fullBoth, address);
    // The disk fills during the takes.
    const auto start = [&](const Folders& folders) {
        auto take = std::make_unique<e2e::BackgroundProcess>(
            Orhost(folders.config,
                   {"record", "--server", address, "--seconds", "1", "--out", (folders.out / "take.json").string()}));
        EXPECT_FALSE(take->WaitForLine("recording: take started").empty());
        return take;
    };
    const std::unique_ptr<e2e::BackgroundProcess> outFull = start(fullOut), bothFull = start(fullBoth);
    disk.Fill();
    {
        SCOPED_TRACE("--out and the settings folder on a disk that filled");
        ExpectLost(bothFull->WaitForExit(), fullBoth, "No space left on device");
    }
    {
        SCOPED_TRACE("--out on a disk that filled");
        const e2e::ProcessResult result = outFull->WaitForExit();
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_THAT(result.output, AllOf(HasSubstr("Cannot save scene " + (fullOut.out / "take.json").string()),
                                         HasSubstr("No space left on device"), Not(HasSubstr("scene saved: "))));
        std::smatch saved;
        ASSERT_TRUE(std::regex_search(result.output, saved, std::regex("scene saved instead: (.*)\\n")))
            << result.output;
        const fs::path elsewhere = saved[1].str();
        EXPECT_EQ(elsewhere.parent_path(), fullOut.config);
        EXPECT_EQ(Slurp(fullOut.out / "take.json"), kPreviousScene);
        EXPECT_THAT(Temporaries(fullOut.out), testing::IsEmpty());
        const e2e::ProcessResult opened = e2e::Run(Orhost(fullOut.config, {"open", elsewhere.string()}));
        EXPECT_EQ(opened.exitCode, 0) << opened.output;
        EXPECT_THAT(opened.output, HasSubstr("bound model: Performers"));
    }
    {
        SCOPED_TRACE("--out on a disk full before the take");
        const e2e::ProcessResult refused = e2e::Run(
            Orhost(fullOut.config,
                   {"record", "--server", address, "--seconds", "1", "--out", (fullOut.out / "new.json").string()}));
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_THAT(refused.output,
                    AllOf(HasSubstr("--out " + (fullOut.out / "new.json").string() + ": the disk of the folder " +
                                    fullOut.out.string() + " is full; make room there or choose another folder"),
                          Not(HasSubstr("Connecting to device"))));
    }
}

// orhost killed with SIGKILL in the middle of a large save leaves the scene that was there
// whole; its temporary stays behind until the next save of that file removes it, and a save
// in that folder that fails meanwhile names it.
TEST_F(DiskFaultTest, ASaveKilledMidwayLeavesThePreviousSceneWhole)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = StartServer(server, "32");  // some 20 MB of keys in two seconds
    ASSERT_FALSE(address.empty());
    const fs::path folder = mDir / "scenes";
    const fs::path scene = folder / "take.json";
    const fs::path config = mDir / "config";
    fs::create_directories(folder);
    const std::string previous = "the scene of an earlier take\n";
    WriteFile(scene, previous);

    e2e::BackgroundProcess record(
        Orhost(config, {"record", "--server", address, "--seconds", "2", "--out", scene.string()}));
    // The summary is printed just before the save begins.
    ASSERT_FALSE(record.WaitForLine("longest callback ms", std::chrono::seconds(30)).empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> temporaries;
    while (temporaries.empty() && std::chrono::steady_clock::now() < deadline) temporaries = Temporaries(folder);
    record.Signal(SIGKILL);
    const e2e::ProcessResult killed = record.WaitForExit();
    ASSERT_EQ(temporaries.size(), 1u) << "the save was not seen under way:\n" << killed.output;
    EXPECT_EQ(killed.exitCode, -1) << killed.output;
    EXPECT_THAT(killed.output, Not(HasSubstr("scene saved")));
    EXPECT_EQ(Slurp(scene), previous);
    EXPECT_THAT(Temporaries(folder), testing::ElementsAre(temporaries.front()));

    // A save of another file there that fails names what the leftover takes.
    const e2e::ProcessResult failed = e2e::Run(
        Orhost(config, {"record", "--server", address, "--seconds", "0.3", "--out", (folder / "other.json").string()}),
        {.fileSizeBytes = 4096});
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_THAT(failed.output, HasSubstr("; the folder also holds 1 temporary file ("));
    EXPECT_THAT(failed.output, HasSubstr(") that killed saves left behind, e.g. '" +
                                         (folder / temporaries.front()).string() + "': removing it makes room"));
    EXPECT_THAT(Temporaries(folder), testing::ElementsAre(temporaries.front()));

    const e2e::ProcessResult again =
        e2e::Run(Orhost(config, {"record", "--server", address, "--seconds", "0.3", "--out", scene.string()}));
    // A busy machine may make the host miss samples of 32 performers (exit 4); the take is saved either way.
    EXPECT_THAT(again.exitCode, testing::AnyOf(0, 4)) << again.output;
    EXPECT_THAT(again.output, HasSubstr("scene saved: " + scene.string()));
    EXPECT_THAT(Temporaries(folder), testing::IsEmpty());
    const e2e::ProcessResult opened = e2e::Run(Orhost(config, {"open", scene.string()}));
    EXPECT_EQ(opened.exitCode, 0) << opened.output;
}

// Files cut short (a crash of another program, a copy that stopped): a scene is refused
// with where it breaks and left as it is; a settings file is read for what it holds, the
// cut line skipped with a warning, and a take recorded with it is whole.
TEST_F(DiskFaultTest, FilesCutShortAreRefusedOrReadForWhatTheyHold)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty());
    const fs::path config = mDir / "config";
    const fs::path scene = mDir / "take.json";
    const e2e::ProcessResult recorded =
        e2e::Run(Orhost(config, {"record", "--server", address, "--seconds", "0.3", "--out", scene.string()}));
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
    const std::string whole = Slurp(scene);
    ASSERT_GT(whole.size(), 1000u);

    const struct {
        const char* name;
        std::string contents;
        const char* why;
    } scenes[] = {
        {"empty.json", "", "byte 0: The document is empty."},
        {"half.json", whole.substr(0, whole.size() / 2), "byte "},
        {"short.json", whole.substr(0, whole.size() - 2), "byte "},
        {"zeros.json", std::string(4096, '\0'), "byte 0: a zero byte, which no scene holds"},
    };
    for (const auto& cut : scenes) {
        SCOPED_TRACE(cut.name);
        const fs::path path = mDir / cut.name;
        WriteFile(path, cut.contents);
        const e2e::ProcessResult opened = e2e::Run(Orhost(config, {"open", path.string()}));
        EXPECT_EQ(opened.exitCode, 1) << opened.output;
        EXPECT_THAT(opened.output, AllOf(HasSubstr("'" + path.string() + "' is not a scene that can be opened: "),
                                         HasSubstr(cut.why), Not(HasSubstr("devices: "))));
        EXPECT_EQ(Slurp(path), cut.contents);
    }

    const std::string settings = StoredSettings(address);
    const struct {
        const char* name;
        std::string contents;
        std::vector<std::string> said;
    } settingsFiles[] = {
        {"empty", "", {}},
        {"cut in a line",
         settings.substr(0, settings.find("StreamBones=") + 8),
         {"found 'StreamBo'; the line is skipped"}},
    };
    for (const auto& cut : settingsFiles) {
        SCOPED_TRACE(cut.name);
        const fs::path folder = mDir / ("config-" + std::string(cut.name).substr(0, 5));
        fs::create_directories(folder);
        WriteFile(folder / "TrelmOpticalDevice.txt", cut.contents);
        const e2e::ProcessResult take = e2e::Run(Orhost(folder, {"record", "--server", address, "--seconds", "0.3"}));
        EXPECT_EQ(take.exitCode, 0) << take.output;
        EXPECT_TRUE(std::regex_search(take.output, std::regex("\\nposes keyed: [1-9]"))) << take.output;
        for (const std::string& text : cut.said) EXPECT_THAT(take.output, HasSubstr(text));
        EXPECT_THAT(Slurp(folder / "TrelmOpticalDevice.txt"),
                    AllOf(HasSubstr("HostPort=" + address.substr(address.rfind(':') + 1) + "\n"),
                          HasSubstr("StreamBones=1\n")));
    }
}

// Output sent to a file that cannot take it (a full disk, a size limit) fails a command that
// otherwise succeeded: a script reading that file would find the lines it wants missing.
TEST_F(DiskFaultTest, OutputThatCannotBeWrittenFailsTheCommand)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address = StartServer(server);
    ASSERT_FALSE(address.empty());
    const fs::path config = mDir / "config";
    const fs::path output = mDir / "output.txt";
    const struct {
        std::vector<std::string> arguments;
        const char* lastLine;  // the end of what the command prints
    } commands[] = {
        {{"plugin-info"}, "is FBModel: no"},
        {{"record", "--server", address, "--seconds", "0.3"}, "longest callback ms"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.arguments.front());
        const e2e::ProcessResult whole = e2e::Run(Orhost(config, command.arguments),
                                                  {.standardOutput = output.string()});
        EXPECT_EQ(whole.exitCode, 0) << whole.output;
        EXPECT_THAT(Slurp(output), HasSubstr(command.lastLine));
        // Room for the settings file, not for the whole output.
        const e2e::ProcessResult cut = e2e::Run(Orhost(config, command.arguments),
                                                {.fileSizeBytes = 256, .standardOutput = output.string()});
        EXPECT_EQ(cut.exitCode, 1) << cut.output;
        EXPECT_THAT(cut.output, AllOf(HasSubstr("orhost: cannot write the standard output"),
                                      HasSubstr("what the command printed is incomplete")));
        EXPECT_THAT(Slurp(output), Not(HasSubstr(command.lastLine)));
    }
}

}  // namespace
