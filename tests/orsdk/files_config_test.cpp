// FBConfigFile: the '@' folder, INI reading and writing, the moving aside of a broken
// file, concurrent writers and a writer killed mid-write.
#include "fbsdk/fbfiles.h"
#include "orhost/config_dir.h"
#include "orhost/host.h"

#include <test_support/scratch_dir.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ORSDK2019;
namespace fs = std::filesystem;

namespace {

// Exercises FBConfigFile on real files: a test sets or reads entries, then compares the raw text
// on disk, the captured stderr and the folder listing. The '@' in a file name stands for the
// config folder, a setting shared by the objects a test opens; the fixture points it into a
// scratch folder before a test and clears it afterwards. That folder does not exist at the start,
// so a test that plants a file by hand creates it first. Two tests go further and share one file
// between threads, or with a child process that gets killed.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened adds nothing here, so the result is an empty text and not an
    // error; a comparison with the expected text then fails as it should.
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// reader may open it at once. The text is written by its length, which keeps zero bytes inside it.
// The parent folder must exist already.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sets or clears an environment variable for one test and puts it back afterwards.
class ScopedEnv {
public:
    // A null value means the variable is removed for the test, which differs from setting it to an
    // empty text. The name is kept as a pointer, so it must outlive the object; the tests pass
    // literals.
    ScopedEnv(const char* name, const char* value) : mName(name)
    {
        // The old value is copied before setenv runs, because setenv may invalidate the text
        // getenv points to.
        if (const char* old = std::getenv(name)) mOld = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (mOld) setenv(mName, mOld->c_str(), 1);
        else unsetenv(mName);
    }

private:
    const char* mName;
    // Without a value the variable was not set at all, and the destructor unsets it again instead
    // of leaving an empty one behind.
    std::optional<std::string> mOld;
};

class ConfigFileTest : public testing::Test {
protected:
    // Runs after the members below are initialised, so mDir is already known here.
    void SetUp() override { orhost::SetConfigDir(mDir); }
    void TearDown() override { orhost::SetConfigDir({}); }
    fs::path File() const { return mDir / "TrelmOpticalDevice.txt"; }
    // Lists the copies a write has moved out of the way, known by the ".bad-" that follows the
    // full file name.
    std::vector<fs::path> AsideFiles() const
    {
        std::vector<fs::path> found;
        // directory_iterator throws on a folder that does not exist, and the folder may not have
        // been made yet.
        if (fs::exists(mDir))
            for (const auto& entry : fs::directory_iterator(mDir))
                if (entry.path().filename().string().starts_with("TrelmOpticalDevice.txt.bad-"))
                    found.push_back(entry.path());
        return found;
    }

    // Must stay above mRoot and mDir: members are initialised in the order declared, and both
    // paths are derived from this one.
    test_support::ScratchDir mScratch{"settings-files"};
    const fs::path mRoot = mScratch.path();
    const fs::path mDir = mRoot / "nested" / "orhost";  // made by the first write
};

TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndIsNotCreatedByReading)
{
    FBConfigFile file("@TrelmOpticalDevice.txt");
    EXPECT_EQ(fs::path(file.GetFullPath()), File());
    const char* fallback = "localhost";
    // Both sides are const char*, so this compares addresses: a missing entry gives back the
    // caller's own pointer, not a copy of its text.
    EXPECT_EQ(file.Get("Lumbrel", "HostAddress", fallback), fallback);
    EXPECT_EQ(file.Get("Lumbrel", "HostAddress"), nullptr);
    // Not even the folder may appear from opening and reading.
    EXPECT_FALSE(fs::exists(mDir));
}

TEST_F(ConfigFileTest, SetCreatesTheFolderAndStoresAtOnce)
{
    FBConfigFile writer("@TrelmOpticalDevice.txt");
    ASSERT_TRUE(writer.Set("Lumbrel", "HostAddress", "mocap-01"));
    ASSERT_TRUE(writer.Set("Lumbrel", "HostPort", "801"));
    ASSERT_TRUE(writer.Set("Other", "HostPort", "9"));
    // A key set a second time is replaced where it stands, so HostAddress stays above HostPort in
    // the text below.
    ASSERT_TRUE(writer.Set("Lumbrel", "HostAddress", "mocap-02"));
    // The second section is set apart by one blank line, and the same key name in two sections
    // makes two independent entries.
    EXPECT_EQ(ReadText(File()), "[Lumbrel]\nHostAddress=mocap-02\nHostPort=801\n\n[Other]\nHostPort=9\n");

    // Another object (another device, or the next run) sees every value.
    FBConfigFile reader("@TrelmOpticalDevice.txt");
    EXPECT_STREQ(reader.Get("Lumbrel", "HostAddress", "x"), "mocap-02");
    EXPECT_STREQ(reader.Get("Lumbrel", "HostPort", "x"), "801");
    EXPECT_STREQ(reader.Get("Other", "HostPort", "x"), "9");
    EXPECT_STREQ(reader.Get("Other", "HostAddress", "none"), "none");
}

TEST_F(ConfigFileTest, HandEditedFileKeepsItsLayoutWhenWritten)
{
    fs::create_directories(mDir);
    // Mixes what hand editing leaves: CRLF line ends, blanks around '=' and after a value, both
    // comment signs, and an entry above the first section header.
    WriteText(File(),
              "; my settings\r\nTop = 1\r\n[Lumbrel]\r\n  StreamBones = 2  \r\n# note\r\n\r\n[Later]\r\nA=b=c\r\n");
    FBConfigFile file("@TrelmOpticalDevice.txt");
    EXPECT_STREQ(file.Get("Lumbrel", "StreamBones", "0"), "2");
    // Entries above the first header are reached through the empty section name.
    EXPECT_STREQ(file.Get("", "Top", "0"), "1");
    // The line splits at its first '=', so "A=b=c" is key "A" with value "b=c".
    EXPECT_STREQ(file.Get("Later", "A", ""), "b=c");
    // The fourth argument becomes a comment line above the new key. Both go right after the
    // section's last entry, StreamBones, and so before "# note" and the blank line.
    ASSERT_TRUE(file.Set("Lumbrel", "UseTimecode", "1", "read the server's timecode"));
    ASSERT_TRUE(file.Set("Lumbrel", "StreamBones", "1"));
    // Line ends become LF and blanks around keys and values go, while comments, blank lines and
    // the order of entries stay.
    EXPECT_EQ(ReadText(File()),
              "; my settings\nTop=1\n[Lumbrel]\nStreamBones=1\n; read the server's timecode\nUseTimecode=1\n# note\n\n"
              "[Later]\nA=b=c\n");
}

TEST_F(ConfigFileTest, RefusesWhatOneLineCannotHold)
{
    FBConfigFile file("@TrelmOpticalDevice.txt");
    ASSERT_TRUE(file.Set("Lumbrel", "HostAddress", "kept"));
    const std::string before = ReadText(File());
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each case holds something a "Key=Value" line under a header could not give back. The first
    // value, written as it is, would be read as three lines: a setting, a header and a second
    // setting, HostPort=1.
    const Case cases[] = {
        {"Lumbrel", "HostAddress", "evil\n[Lumbrel]\nHostPort=1"},
        {"Lumbrel", "Host=Address", "x"},
        {"Lum]brel", "HostAddress", "x"},
        {"Lumbrel", "", "x"},
        {"Lumbrel", "HostAddress", nullptr},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) EXPECT_FALSE(file.Set(c.section, c.key, c.value)) << c.key;
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("line break"), std::string::npos) << warnings;
    // A refused Set must leave the file as it was, byte for byte.
    EXPECT_EQ(ReadText(File()), before);
}

// Files as users edit them: a byte-order mark from a Windows editor, a line that is no
// setting, a broken section header. Each such line is skipped with a warning naming the file
// and the line; the rest is read, and a write keeps the user's file, lines and mark alike.
TEST_F(ConfigFileTest, HandEditedFileWithUnreadableLinesIsReadAndKept)
{
    struct Case {
        const char* what;
        std::string text;
        const char* address;  // HostAddress as read
        // Expected warnings, each compared from just after the quoted file name; an empty list
        // means that reading must print nothing at all.
        std::vector<std::string> warned;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // In the last case HostAddress=elsewhere stands under the broken header. It must not count as
    // part of [Lumbrel], where it would replace "studio".
    const Case cases[] = {
        {"byte-order mark", bom + "[Lumbrel]\r\nHostAddress=studio\r\n", "studio", {}},
        {"a line that is no setting",
         "[Lumbrel]\nHostAddress=studio\nthis line is not a setting\n",
         "studio",
         {"line 3: expected '[Section]' or 'Key=Value', found 'this line is not a setting'"}},
        {"an empty key", bom + "[Lumbrel]\n=7\nHostAddress=studio\n", "studio", {"line 2: expected"}},
        {"a broken header hides its entries",
         "[Lumbrel]\nHostAddress=studio\n[Other\nHostAddress=elsewhere\n",
         "studio",
         {"line 3: a section header must end with ']', found '[Other'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so neither the file nor an aside copy of the case
        // before can affect it.
        fs::remove_all(mDir);
        fs::create_directories(mDir);
        WriteText(File(), c.text);
        FBConfigFile file("@TrelmOpticalDevice.txt");

        testing::internal::CaptureStderr();
        EXPECT_STREQ(file.Get("Lumbrel", "HostAddress", "localhost"), c.address);
        // This second read happens inside the same capture, so a warning repeated at each Get
        // would be caught by the check below.
        EXPECT_STREQ(file.Get("Lumbrel", "HostPort", "801"), "801");
        const std::string warnings = testing::internal::GetCapturedStderr();
        for (const std::string& warned : c.warned) {
            EXPECT_NE(warnings.find("'" + File().string() + "' " + warned), std::string::npos) << warnings;
            // The first and the last place of the text are the same only if it occurs once.
            EXPECT_EQ(warnings.find(warned), warnings.rfind(warned)) << "said once: " << warnings;
        }
        if (c.warned.empty()) {
            EXPECT_EQ(warnings, "");
        }

        testing::internal::CaptureStderr();
        ASSERT_TRUE(file.Set("Lumbrel", "HostPort", "802"));
        // Ends the capture and drops its text; what the write prints is not part of this test.
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(AsideFiles().empty()) << "the user's file stays where it is";
        const std::string written = ReadText(File());
        std::string expected = c.text;
        // The file is written back with LF only, so the expected text is the user's text without
        // its carriage returns.
        for (std::string::size_type cr; (cr = expected.find('\r')) != std::string::npos;) expected.erase(cr, 1);
        const auto entry = expected.find("HostAddress=studio\n") + std::string("HostAddress=studio\n").size();
        expected.insert(entry, "HostPort=802\n");
        EXPECT_EQ(written, expected);
        // A new object reads the file afresh, so the value must come from disk. The temporary
        // lives until the comparison is done.
        EXPECT_STREQ(FBConfigFile("@TrelmOpticalDevice.txt").Get("Lumbrel", "HostPort", ""), "802");
    }
}

TEST_F(ConfigFileTest, BinaryFileIsMovedAsideToo)
{
    fs::create_directories(mDir);
    // The literal is split because "\x7fE" would be read as one longer hex escape, 'E' being a hex
    // digit. The length 7 (1 + 3 + 2 + 1 bytes) is given because the text would otherwise end at
    // its first zero byte.
    WriteText(File(), std::string("\x7f"
                                  "ELF\0\0\x01",
                                  7));
    FBConfigFile file("@TrelmOpticalDevice.txt");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(file.Set("Lumbrel", "HostPort", "801"));
    testing::internal::GetCapturedStderr();
    // Unlike a text file with a few unreadable lines, this one is replaced: the old bytes move to
    // one aside file and the setting goes into a new one.
    EXPECT_EQ(AsideFiles().size(), 1u);
    EXPECT_STREQ(file.Get("Lumbrel", "HostPort", ""), "801");
}

TEST_F(ConfigFileTest, FolderResolutionOrder)
{
    const fs::path a = mRoot / "a", xdg = mRoot / "xdg", home = mRoot / "home";
    struct Case {
        const char* what;
        bool setDir;
        const char* env;
        const char* xdgHome;
        const char* homeDir;
        fs::path expected;
    };
    // The cases below hold pointers into these strings, so they must live as long as the table.
    const std::string aText = a.string(), xdgText = xdg.string(), homeText = home.string();
    // Each case takes away the source that won before it. ORHOST_CONFIG_DIR names the folder
    // itself, while "orhost" is added below XDG_CONFIG_HOME and ".config/orhost" below HOME.
    const Case cases[] = {
        {"set folder wins", true, aText.c_str(), xdgText.c_str(), homeText.c_str(), mDir},
        {"environment variable next", false, aText.c_str(), xdgText.c_str(), homeText.c_str(), a},
        {"then XDG_CONFIG_HOME", false, nullptr, xdgText.c_str(), homeText.c_str(), xdg / "orhost"},
        {"relative XDG_CONFIG_HOME ignored", false, nullptr, "relative", homeText.c_str(), home / ".config" / "orhost"},
        {"then HOME", false, nullptr, nullptr, homeText.c_str(), home / ".config" / "orhost"},
        {"nothing known", false, nullptr, nullptr, nullptr, fs::path()},
    };
    for (const Case& c : cases) {
        // All three variables are fixed in each round, so the result does not depend on the
        // environment the tests run in; they are put back at the end of the round.
        ScopedEnv env("ORHOST_CONFIG_DIR", c.env), xdgEnv("XDG_CONFIG_HOME", c.xdgHome), homeEnv("HOME", c.homeDir);
        // An empty path clears the set folder, which would otherwise win over the variables.
        orhost::SetConfigDir(c.setDir ? mDir : fs::path());
        EXPECT_EQ(orhost::ConfigDir(), c.expected) << c.what;
    }
    orhost::SetConfigDir(mDir);
}

TEST_F(ConfigFileTest, TheHostSetsTheFolder)
{
    orhost::Host host;
    host.SetConfigDir((mRoot / "by-host").string());
    // The host's setting is the same one the free function reads, so files opened without knowing
    // the host follow it.
    EXPECT_EQ(orhost::ConfigDir(), mRoot / "by-host");
    EXPECT_EQ(fs::path(FBConfigFile("@TrelmOpticalDevice.txt").GetFullPath()),
              mRoot / "by-host" / "TrelmOpticalDevice.txt");
}

TEST_F(ConfigFileTest, UnknownFolderStoresNothingAndNeverUsesTheWorkingDirectory)
{
    // With no set folder and none of the three variables, there is no place left to resolve '@'
    // to.
    ScopedEnv env("ORHOST_CONFIG_DIR", nullptr), xdgEnv("XDG_CONFIG_HOME", nullptr), homeEnv("HOME", nullptr);
    orhost::SetConfigDir({});
    const fs::path workingDir = fs::current_path();
    testing::internal::CaptureStderr();
    FBConfigFile file("@TrelmOpticalDevice.txt");
    EXPECT_FALSE(file.Set("Lumbrel", "HostPort", "801"));
    const std::string warnings = testing::internal::GetCapturedStderr();
    // The warning must name the variable a user can set to get out of this.
    EXPECT_NE(warnings.find("ORHOST_CONFIG_DIR"), std::string::npos) << warnings;
    // The refused value is not kept in memory either: the same object still answers with the
    // default.
    EXPECT_STREQ(file.Get("Lumbrel", "HostPort", "d"), "d");
    EXPECT_FALSE(fs::exists(workingDir / "TrelmOpticalDevice.txt"));
    orhost::SetConfigDir(mDir);
}

TEST_F(ConfigFileTest, ReadOnlyRefusesAndCreateIfMissingMakesAnEmptyFile)
{
    // The first flag creates the file at once, folder included, without waiting for a Set. The
    // second makes the object read-only, as used below.
    FBConfigFile created("@Created.txt", true, false);
    EXPECT_TRUE(fs::exists(mDir / "Created.txt"));
    EXPECT_EQ(fs::file_size(mDir / "Created.txt"), 0u);
    FBConfigFile readOnly("@Created.txt", false, true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readOnly.Set("S", "K", "V"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::file_size(mDir / "Created.txt"), 0u);
}

// A plug-in may ignore what Set answers; the host learns of each setting not stored, with
// its file and its last value, once.
TEST_F(ConfigFileTest, TheHostLearnsOfEverySettingNotStored)
{
    // Empties the list first, as it is shared and may hold entries from tests that ran earlier in
    // this process.
    orhost::TakeUnstoredSettings();
    FBConfigFile file("@TrelmOpticalDevice.txt");
    ASSERT_TRUE(file.Set("Lumbrel", "HostPort", "801"));
    EXPECT_TRUE(orhost::TakeUnstoredSettings().empty());

    FBConfigFile readOnly("@TrelmOpticalDevice.txt", false, true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readOnly.Set("Lumbrel", "HostPort", "802"));
    // The same key fails twice and must give one record holding the later value, 803.
    EXPECT_FALSE(readOnly.Set("Lumbrel", "HostPort", "803"));
    // A value refused for its content counts as not stored, just like one refused by a read-only
    // object.
    EXPECT_FALSE(file.Set("Lumbrel", "HostAddress", "two\nlines"));
    testing::internal::GetCapturedStderr();
    std::vector<orhost::UnstoredSetting> unstored = orhost::TakeUnstoredSettings();
    // Sorting by key makes the checks independent of the order of the records: "HostAddress" comes
    // before "HostPort".
    std::sort(unstored.begin(), unstored.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    ASSERT_EQ(unstored.size(), 2u);
    EXPECT_EQ(unstored[0].file, File().string());
    EXPECT_EQ(unstored[0].section, "Lumbrel");
    EXPECT_EQ(unstored[0].key, "HostAddress");
    EXPECT_EQ(unstored[1].key, "HostPort");
    EXPECT_EQ(unstored[1].value, "803");
    // Taking the list empties it, so a setting is reported once.
    EXPECT_TRUE(orhost::TakeUnstoredSettings().empty());
}

TEST_F(ConfigFileTest, ConcurrentWritersLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread has its own object on the same file, so a Set has to build on what the
            // others have stored. Writing back only what this object knew would lose some of the 4
            // x 25 = 100 keys.
            FBConfigFile file("@TrelmOpticalDevice.txt");
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
                file.Set("Lumbrel", key.c_str(), std::to_string(k).c_str());
                file.Get("Lumbrel", key.c_str(), "");
            }
        });
    // The check starts after all writers are done and reads through a new object.
    for (auto& thread : threads) thread.join();
    FBConfigFile file("@TrelmOpticalDevice.txt");
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
            EXPECT_STREQ(file.Get("Lumbrel", key.c_str(), "missing"), std::to_string(k).c_str()) << key;
        }
}

// A child process keeps rewriting the file (a large value, so a write takes a while) and
// is killed at random moments; every time, the file must hold one whole version, and the
// temporary a killed write left is removed by the next write into the folder.
TEST_F(ConfigFileTest, KilledWriterNeverLeavesAnEmptyOrTruncatedFile)
{
    const std::string padding(64 * 1024, 'p');
    {
        FBConfigFile file("@TrelmOpticalDevice.txt");
        // Padding is stored first and Last at the end, so a file cut short would lose "end" or
        // part of the padding.
        ASSERT_TRUE(file.Set("Lumbrel", "Padding", padding.c_str()));
        ASSERT_TRUE(file.Set("Lumbrel", "Counter", "0"));
        ASSERT_TRUE(file.Set("Lumbrel", "Last", "end"));
    }
    // The fixed seed repeats the same delays; where in a write the kill lands still depends on
    // timing.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 20'000);
    const auto temporaries = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(mDir))
            count += entry.path().filename().string().starts_with(".TrelmOpticalDevice.txt.tmp-");
        return count;
    };
    int lastCounter = 0;
    int roundsThatLeftATemporary = 0;
    for (int round = 0; round < 30; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop; only SIGKILL ends it, so it cannot run on into the
        // parent's checks or clean-up.
        if (child == 0) {
            FBConfigFile file("@TrelmOpticalDevice.txt");
            for (int i = lastCounter + 1;; ++i) file.Set("Lumbrel", "Counter", std::to_string(i).c_str());
        }
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone before looking at the folder, so nothing changes during
        // the checks.
        ASSERT_EQ(waitpid(child, &status, 0), child);

        // Only the write this child was killed in, if any: the ones before were cleared.
        const int left = temporaries();
        ASSERT_LE(left, 1) << "round " << round;
        roundsThatLeftATemporary += left;
        const std::string text = ReadText(File());
        ASSERT_FALSE(text.empty()) << "round " << round;
        FBConfigFile check("@TrelmOpticalDevice.txt");
        ASSERT_EQ(std::string(check.Get("Lumbrel", "Padding", "")), padding) << "round " << round;
        ASSERT_STREQ(check.Get("Lumbrel", "Last", ""), "end") << "round " << round;
        // A missing counter reads as -1 and fails the next check.
        const int counter = std::atoi(check.Get("Lumbrel", "Counter", "-1"));
        // Equal is allowed: a child killed before its first complete write leaves the parent's
        // last count. A lower number would mean that an older version came back.
        ASSERT_GE(counter, lastCounter) << "round " << round;
        lastCounter = counter;
    }
    EXPECT_GT(lastCounter, 0) << "the child never completed a write; the test proved nothing";
    EXPECT_GT(roundsThatLeftATemporary, 0) << "no child was killed mid-write; the clean-up was not tried";
    FBConfigFile file("@TrelmOpticalDevice.txt");
    // The last round may have left a temporary, so one more complete write is needed before none
    // may remain.
    ASSERT_TRUE(file.Set("Lumbrel", "Last", "after"));
    EXPECT_EQ(temporaries(), 0);
}

}  // namespace
