// The command lines a user meets first, run as processes: orhost, lumbrel-server and
// lumbrel-probe with their versions, their refusals of malformed input (exit 2, nothing
// stored), the reasons they give when a server cannot be reached, and what they print of
// addresses, timecode rates and takes.
#include "process.h"

#include <test_support/scratch_dir.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// A loopback socket held for the test: bound only (a connect is refused) or listening
// without ever answering (a connect is accepted by the kernel, then nothing is said).
class HeldPort {
public:
    // The descriptor stays open for the object's whole life, so no other process can be given the
    // port while a test still names it. Keep the object alive until the processes that use its
    // address have ended.
    explicit HeldPort(bool listening)
    {
        mFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The value-initialised address leaves sin_port at 0, which asks the kernel for a free
        // port; the number is known only after the bind.
        bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Nothing here calls accept, so a connecting client finishes its handshake out of this
        // backlog and then waits in vain for a reply.
        if (listening) listen(mFd, 8);
        socklen_t length = sizeof address;
        // Overwrites the address with the one the kernel chose. The length goes in as the size of
        // the buffer and comes back as the size used, so it must be set beforehand.
        getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        // The port is stored in network byte order; without ntohs the printed address would name
        // another port on a little-endian machine.
        mPort = ntohs(address.sin_port);
    }
    ~HeldPort() { close(mFd); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(mPort); }

private:
    int mFd = -1;
    int mPort = 0;
};

// One run and what it must produce. The tables below fill it by position, so the order of the
// fields matters.
struct Case {
    std::vector<std::string> arguments;  // the program first
    int exitCode;
    std::vector<std::string> said;  // each printed once
};

// Joins the arguments with single spaces, adding none before the first because text is still empty
// then: {"orhost", "--version"} gives "orhost --version". Nothing is quoted, so the result serves
// for messages and not for a shell.
std::string Describe(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
}

// Checks a finished run; it starts nothing itself, and c.arguments serves only to label failures.
// The checks are EXPECTs, so one missing text does not hide the next. Where the texts stand
// relative to each other is not checked.
void Expect(const Case& c, const e2e::ProcessResult& result)
{
    SCOPED_TRACE(Describe(c.arguments));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    for (const std::string& text : c.said) {
        const auto first = result.output.find(text);
        EXPECT_NE(first, std::string::npos) << "missing \"" << text << "\" in:\n" << result.output;
        // The first and last occurrence coincide exactly when the text occurs once. If it is
        // missing, both searches give npos, so only the check above fails.
        EXPECT_EQ(first, result.output.rfind(text)) << "said more than once: \"" << text << "\" in:\n" << result.output;
    }
}

// gtest builds a new fixture object for each test, so each has its own scratch folder and no
// settings carry over from one test to another.
class CommandLineTest : public ::testing::Test {
protected:
    // Only names the folder; nothing here creates it. Tests that run several orhost processes side
    // by side add "-1" and "-2" so that each run has settings of its own.
    std::string ConfigDir() const { return (mDir / "config").string(); }
    std::string Settings() const
    {
        std::ifstream in(mDir / "config" / "TrelmOpticalDevice.txt");
        // The braces stand for the end-of-stream iterator, so the whole file is read. A file that
        // does not exist gives an empty string, not an error.
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // A server on a free loopback port with the extra options; returns where it listens.
    std::string StartServer(std::unique_ptr<e2e::BackgroundProcess>& server, std::vector<std::string> options = {},
                            const std::string& bind = "127.0.0.1")
    {
        // Port 0 lets the system choose, so tests can run side by side without clashing; the real
        // port is then learnt from the running server. The extra options go after these defaults.
        std::vector<std::string> argv{LUMBREL_SERVER_PATH, "--bind", bind, "--port", "0", "--unlabeled", "2"};
        argv.insert(argv.end(), options.begin(), options.end());
        // The caller owns the process through its pointer and must keep that pointer for as long
        // as the address is used.
        server = std::make_unique<e2e::BackgroundProcess>(argv);
        return e2e::ListeningAddress(*server);
    }

    test_support::ScratchDir mScratch{"command-lines"};
    // Initialised from mScratch, so it must stay declared after it: members are initialised in
    // order of declaration.
    const std::filesystem::path mDir = mScratch.path();
};

TEST_F(CommandLineTest, EveryProgramAnswersVersion)
{
    for (const char* program : {ORHOST_PATH, LUMBREL_SERVER_PATH, LUMBREL_PROBE_PATH}) {
        const std::string name = fs::path(program).filename().string();
        // The name comes from the file name of the program's path, and TRELM_VERSION has to be a
        // string literal, since it is joined to its neighbours at compile time.
        Expect({{program, "--version"}, 0, {name + " " TRELM_VERSION "\n"}}, e2e::Run({program, "--version"}));
    }
}

// Malformed input is refused at once with exit 2, and a refused --server is never stored.
TEST_F(CommandLineTest, MalformedInputIsRefusedAtOnceAndNotStored)
{
    const std::string file = (mDir / "a-file").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // any program looks at the path.
    std::ofstream(file) << "not a folder\n";
    const std::string config = ConfigDir();
    const std::string wants = "--server wants HOST:PORT (e.g. localhost:801 or [::1]:801), not ";
    // The cases can share one settings folder because none of them should write to it. Port 0 is
    // refused as a place to connect to, while lumbrel-server accepts it below as a port to listen
    // on. The plain file serves both as an impossible settings folder and as a --play argument,
    // where the surplus --subject or --clip must be reported.
    const Case cases[] = {
        {{ORHOST_PATH, "--config-dir", config, "device", "--server", "abc"},
         2,
         {wants + "\"abc\": the port is missing"}},
        {{ORHOST_PATH, "--config-dir", config, "device", "--server", "studio:abc"},
         2,
         {"not \"studio:abc\": the port must be a number from 1 to 65535, not \"abc\""}},
        {{ORHOST_PATH, "--config-dir", config, "device", "--server", "studio:99999"},
         2,
         {"the port must be a number from 1 to 65535, not \"99999\""}},
        {{ORHOST_PATH, "--config-dir", config, "record", "--server", "host:port:5", "--seconds", "1"},
         2,
         {"not \"host:port:5\": only one ':' may stand between host and port; an IPv6 address goes in brackets"}},
        {{ORHOST_PATH, "--config-dir", config, "panel", "--server", "::1:801"}, 2, {"goes in brackets: [::1]:801"}},
        {{ORHOST_PATH, "--config-dir", config, "open", "scene.json", "--server", "[::1]:0"},
         2,
         {"the port must be a number from 1 to 65535, not \"0\""}},
        {{ORHOST_PATH, "--config-dir", config, "recrod", "--server", "x:1"},
         2,
         {"orhost recrod: no such command; did you mean record?"}},
        {{ORHOST_PATH, "frobnicate"}, 2, {"orhost frobnicate: no such command; the commands are demo"}},
        {{ORHOST_PATH, "--config-dir", file, "device", "--server", "127.0.0.1:801"},
         2,
         {"--config-dir '" + file + "' cannot hold settings: it is not a folder"}},
        {{ORHOST_PATH, "--config-dir", file + "/below", "plugin-info"},
         2,
         {"--config-dir '" + file + "/below' cannot hold settings: '" + file + "' is not a folder"}},
        {{ORHOST_PATH, "--config-dir", config, "panel", "--act", "pick:mListAxisMapping=2"},
         2,
         {"--act pick:mListAxisMapping=2: \"mListAxisMapping\" has 2 entries (0 to 1); 2 names none"}},
        {{ORHOST_PATH, "--config-dir", config, "panel", "--act", "pick:mListAxisMapping=-1"}, 2, {"-1 names none"}},
        {{LUMBREL_PROBE_PATH, "studio:99999"},
         2,
         {"'studio:99999' is not a server address: write host:port, e.g. localhost:801 or [::1]:801"}},
        {{LUMBREL_PROBE_PATH, "::1:801"}, 2, {"'::1:801' is not a server address"}},
        {{LUMBREL_SERVER_PATH, "--no-such-option"},
         2,
         {"[--play FILE [--subject NAME] [--clip NAME|INDEX] ...] [--scale MM_PER_UNIT] [--fps FPS]"}},
        {{LUMBREL_SERVER_PATH, "--bind", "no-such-name.invalid", "--port", "0"},
         2,
         {"--bind no-such-name.invalid is neither an IP address nor a name that resolves"}},
        {{LUMBREL_SERVER_PATH, "--port", "0", "--subject", "Alpha"},
         2,
         {"lumbrel-server: --subject names a --play file; none was given\n", "usage: lumbrel-server"}},
        {{LUMBREL_SERVER_PATH, "--port", "0", "--clip", "1"}, 2, {"--clip chooses in a --play file; none was given"}},
        {{LUMBREL_SERVER_PATH, "--port", "0", "--play", file, "--subject", "A", "--subject", "B"},
         2,
         {"more --subject names than --play files"}},
        {{LUMBREL_SERVER_PATH, "--port", "0", "--play", file, "--clip", "0", "--clip", "1"},
         2,
         {"more --clip choices than --play files"}},
    };
    std::vector<std::future<e2e::ProcessResult>> runs;
    // Each lambda refers to an element of cases, not to a copy. That holds because cases is
    // declared before runs and so outlives it, and the futures of std::async wait for their task
    // when destroyed.
    for (const Case& c : cases) runs.push_back(std::async(std::launch::async, [&c] { return e2e::Run(c.arguments); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Results are collected in the order of the table, whichever process ends first, and the
        // checks run on the test's own thread.
        const e2e::ProcessResult result = runs[i].get();
        Expect(cases[i], result);
        EXPECT_THAT(result.output, Not(HasSubstr("Connecting to device"))) << "refused before any connect";
    }
    // Read only after every run has ended, so a late write would be seen. If no settings file was
    // made, the text is empty and the check passes.
    const std::string stored = Settings();
    // Each fragment belongs to a refused address: "HostAddress=::1" would come from ::1:801, and
    // "HostPort=0" from [::1]:0.
    EXPECT_THAT(stored, AllOf(Not(HasSubstr("abc")), Not(HasSubstr("99999")), Not(HasSubstr("host:port")),
                              Not(HasSubstr("HostAddress=::1")), Not(HasSubstr("HostPort=0"))))
        << stored;
}

// After a failed connect the device's own text stands, then the stream client's reason with
// the address: refused (nothing listens) or no answer (something listens and says nothing).
TEST_F(CommandLineTest, FailedConnectSaysTheClientsReasonWithTheAddress)
{
    const HeldPort refusing(false), silent(true);
    // "Cannot connect to server." is expected on two lines of the first run, so each expected text
    // carries its line's prefix; the bare sentence would fail the once-only check.
    const Case cases[] = {
        {{ORHOST_PATH, "--config-dir", ConfigDir() + "-1", "device", "--server", refusing.Address()},
         1,
         {"information: Cannot connect to server.\n", "orhost: the device did not start: Cannot connect to server.\n",
          "orhost: cannot connect to " + refusing.Address() + ": Connection refused\n"}},
        {{ORHOST_PATH, "--config-dir", ConfigDir() + "-2", "record", "--server", silent.Address(), "--seconds", "1"},
         1,
         {"orhost: the device did not start: Cannot connect to server.\n",
          "orhost: no answer from " + silent.Address() + " within 1500 ms\n"}},
    };
    std::vector<std::future<e2e::ProcessResult>> runs;
    for (const Case& c : cases) runs.push_back(std::async(std::launch::async, [&c] { return e2e::Run(c.arguments); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) Expect(cases[i], runs[i].get());
}

TEST_F(CommandLineTest, ServerNamesWhereItListensWithIPv6InBrackets)
{
    std::unique_ptr<e2e::BackgroundProcess> byName, byIPv6;
    const std::string named = StartServer(byName, {}, "localhost");
    EXPECT_THAT(named, testing::MatchesRegex("127\\.0\\.0\\.1:[0-9]+"));
    const std::string ipv6 = StartServer(byIPv6, {"--timecode", "25", "--timecode-start", "01:00:00:00"}, "::1");
    // An ASSERT, unlike the check before it, because the programs below are given this address.
    ASSERT_THAT(ipv6, testing::MatchesRegex("\\[::1\\]:[0-9]+"));

    // The probe reaches it by the bracketed address and names the timecode's standard.
    const e2e::ProcessResult probe = e2e::Run({LUMBREL_PROBE_PATH, ipv6, "--frames", "5"});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_THAT(probe.output,
                AllOf(HasSubstr("connected to " + ipv6), HasSubstr(" (25 fps)"), Not(HasSubstr("standard 1"))));

    // orhost stores the IPv6 host with its brackets, so the device reaches it too.
    const e2e::ProcessResult device = e2e::Run({ORHOST_PATH, "--config-dir", ConfigDir(), "device", "--server", ipv6});
    EXPECT_EQ(device.exitCode, 0) << device.output;
    EXPECT_THAT(device.output, HasSubstr("information: Started"));
    // The line break in the expected text shows that the host is stored alone, without the port
    // behind it.
    EXPECT_THAT(Settings(), HasSubstr("HostAddress=[::1]\n"));
}

TEST_F(CommandLineTest, ServerWithoutTheRightToItsDefaultPortSuggestsAnother)
{
    std::ifstream unprivilegedStart("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstFreePort = 1024;
    // Reads the lowest port an ordinary user may bind. If the file cannot be opened, the usual
    // 1024 stays. With 1024, port 801 is privileged and the test goes on; with 0 it is skipped.
    unprivilegedStart >> firstFreePort;
    if (firstFreePort <= 801) GTEST_SKIP() << "port 801 needs no privilege on this machine";
    const std::optional<e2e::ProcessResult> run = e2e::RunAsNobody({LUMBREL_SERVER_PATH});
    if (!run) GTEST_SKIP() << "this test runs as root but cannot drop to the user nobody";
    Expect({{LUMBREL_SERVER_PATH},
            1,
            {"cannot listen on 0.0.0.0:801: Permission denied\n",
             "listening on port 801 needs privileges this user does not have", "choose another with --port"}},
           *run);
}

// Timecode is printed at the stream's own rate unless --timecode-rate says otherwise.
TEST_F(CommandLineTest, RecordPrintsTimecodeAtTheStreamsRate)
{
    std::unique_ptr<e2e::BackgroundProcess> server;
    const std::string address =
        StartServer(server, {"--performers", "1", "--timecode", "25", "--timecode-start", "01:00:00:00"});
    ASSERT_FALSE(address.empty());
    const std::string config = ConfigDir();
    // The start time is cut before the last digit of the seconds, since the stream runs on while
    // orhost connects: anything from 01:00:00 to 01:00:09 fits. In the second case the line break
    // right after "30 fps" rules out the "(the stream's)" note.
    const Case cases[] = {
        {{ORHOST_PATH, "--config-dir", config + "-1", "record", "--server", address, "--seconds", "0.5", "--timecode"},
         0,
         {"timecode rate: 25 fps (the stream's)\n", "take span timecode: 01:00:0"}},
        {{ORHOST_PATH, "--config-dir", config + "-2", "record", "--server", address, "--seconds", "0.5", "--timecode",
          "--timecode-rate", "30"},
         0,
         {"timecode rate: 30 fps\n"}},
    };
    std::vector<std::future<e2e::ProcessResult>> runs;
    for (const Case& c : cases) runs.push_back(std::async(std::launch::async, [&c] { return e2e::Run(c.arguments); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) Expect(cases[i], runs[i].get());
}

// orhost open shows each take; with --server it warns of the scene's subjects that server
// does not stream.
TEST_F(CommandLineTest, OpenShowsTheTakesAndWarnsOfSubjectsTheServerLacks)
{
    const std::string scene = (mDir / "take.json").string();
    {
        // This block limits the two-performer server to the recording, so the first open below
        // works from the scene file alone.
        std::unique_ptr<e2e::BackgroundProcess> server;
        const std::string address = StartServer(server, {"--performers", "2"});
        ASSERT_FALSE(address.empty());
        // Streaming only bones keeps markers out of the take, which the exact curve count further
        // down relies on.
        const e2e::ProcessResult record = e2e::Run({ORHOST_PATH, "--config-dir", ConfigDir(), "record", "--server",
                                                    address, "--seconds", "0.5", "--stream", "bones", "--out", scene});
        ASSERT_EQ(record.exitCode, 0) << record.output;
    }
    const e2e::ProcessResult opened = e2e::Run({ORHOST_PATH, "--config-dir", ConfigDir(), "open", scene});
    ASSERT_EQ(opened.exitCode, 0) << opened.output;
    std::smatch take;
    // The captures are the span's start and end, the number of curves, the number of keyed curves
    // and the number of keys. They point into opened.output, which therefore has to stay alive and
    // unchanged.
    ASSERT_TRUE(std::regex_search(opened.output, take,
                                  std::regex("takes: 1\ntake: Take 001\n  span: ([0-9.]+) s to ([0-9.]+) s\n"
                                             "  curves: ([0-9]+) \\(([0-9]+) keyed\\)\n  keys: ([0-9]+)\n")))
        << opened.output;
    EXPECT_GT(std::stod(take[2].str()), std::stod(take[1].str()));
    // The total may exceed 88 because curves without keys count too; only the keyed ones must come
    // to exactly 2 * 22 * 2 = 88.
    EXPECT_GE(std::stol(take[3].str()), 2 * 44);
    EXPECT_EQ(std::stol(take[4].str()), 2 * 44) << "two performers' 22 segments, translation and rotation each";
    // The bound is 88 * 20 = 1760 keys, against about 88 * 45 = 3960 expected, which leaves room
    // for a slow machine.
    EXPECT_GT(std::stol(take[5].str()), 2 * 44 * 20) << "about 45 keys per curve in half a second";

    std::unique_ptr<e2e::BackgroundProcess> server;
    // With one performer the server streams Alpha but not Beta, while the recorded scene holds
    // both.
    const std::string onlyAlpha = StartServer(server, {"--performers", "1"});
    ASSERT_FALSE(onlyAlpha.empty());
    const e2e::ProcessResult streamed =
        e2e::Run({ORHOST_PATH, "--config-dir", ConfigDir(), "open", scene, "--server", onlyAlpha, "--seconds", "0.3"});
    // The first field is just a label for the failure trace; the real command is the one run
    // above.
    Expect({{"open --server"},
            0,
            {"orhost: warning: subject Beta of the scene is not streamed by " + onlyAlpha +
             "; its models get no values\n"}},
           streamed);
    // The counterpart of the warning: a subject that the server does stream must not be named.
    EXPECT_THAT(streamed.output, Not(HasSubstr("subject Alpha of the scene")));
}

}  // namespace
