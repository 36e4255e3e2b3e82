// The lumbrel-server program as an operator runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the built server as a child process and checks what an operator sees: its exit code and its
// text. Each test hands a command line to RunProgram, which collects both output streams through
// one pipe and returns them with the exit code. Given no text to wait for, the program has to end
// by itself, as the usage and error cases do. Given one, it gets SIGTERM once the text has
// appeared, and exit code 0 then shows an orderly stop. Wrong options are expected to end with 2,
// an unusable port, file or clip with 1.
struct ProgramRun {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};

// Starts the program; with `until`, reads until that text appears, then sends SIGTERM.
ProgramRun RunProgram(std::vector<std::string> args, const std::string& until = {})
{
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        // The pointers lead into the strings of args, which stay unchanged in the child until
        // execv replaces it.
        std::vector<char*> argv{const_cast<char*>(LUMBREL_SERVER_PROGRAM)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the buffered output
        // copied from the test process, and no test expects 127.
        _exit(127);
    }
    // The parent has to give up its own write end: read reports the end of output only when no
    // process holds one open.
    close(pipe_fds[1]);
    ProgramRun run;
    bool signalled = false;
    char buffer[4096];
    for (;;) {
        pollfd fd{pipe_fds[0], POLLIN, 0};
        // The 10 seconds limit each wait for output, not the whole run, so a program that keeps
        // writing is not cut off.
        if (poll(&fd, 1, 10000) <= 0) break;  // a hung program fails the checks below
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, n);
        // The search covers all output so far, so a text split over two reads is still found.
        // After the signal the loop goes on to the end of output, which keeps what the program
        // says while stopping.
        if (!until.empty() && !signalled && run.output.find(until) != std::string::npos) {
            kill(pid, SIGTERM);
            signalled = true;
        }
    }
    close(pipe_fds[0]);
    // The awaited text never came. SIGKILL keeps waitpid from blocking on a hung program; one that
    // has already exited is unaffected and still reports its own code.
    if (!signalled && !until.empty()) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives -1, so a server that did not handle SIGTERM fails a check for 0.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(LumbrelServerProgram, HelpListsEveryOption)
{
    const ProgramRun run = RunProgram({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const char* option :
         {"--port", "--bind", "--rate", "--timecode", "--timecode-start", "--performers", "--unlabeled", "--seed",
          "--play", "--subject", "--clip", "--scale", "--fps", "--max-clients", "--read-timeout"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

TEST(LumbrelServerProgram, WrongOptionsPrintUsageAndExitTwo)
{
    // Drop-frame timecode skips frame numbers 00 and 01 at each minute not divisible by ten, so
    // 00:01:00:00 does not exist at 29.97df. The clip case names no file to play; with a file, an
    // unknown clip ends with 1, as the last test shows.
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"--timecode", "60"},
        {"--rate", "0"},
        {"--timecode-start", "1:2:3"},
        {"--timecode", "29.97df", "--timecode-start", "00:01:00:00"},
        {"--clip", "Walk"},
        {"--fps", "0"},
    };
    for (const auto& args : cases) {
        const ProgramRun run = RunProgram(args);
        EXPECT_EQ(run.exit_code, 2) << args[0] << ": " << run.output;
        EXPECT_NE(run.output.find("usage: lumbrel-server"), std::string::npos) << run.output;
    }
}

TEST(LumbrelServerProgram, SaysWhereItListensAndStopsOnSigterm)
{
    // Port 0 lets the system pick a free port, so the address check below stops at the colon.
    const ProgramRun run = RunProgram({"--port", "0", "--bind", "127.0.0.1", "--timecode", "29.97df",
                                       "--timecode-start", "01:00:00:00", "--performers", "3", "--seed", "4"},
                                      "stage:");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("listening on 127.0.0.1:"), std::string::npos) << run.output;
    // The start was given with colons only; drop-frame timecode is printed with a semicolon before
    // the frames.
    EXPECT_NE(run.output.find("timecode 29.97df from 01:00:00;00"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("3 walking performers (Alpha, Beta, Gamma)"), std::string::npos) << run.output;
}

TEST(LumbrelServerProgram, PortInUseFailsWithTheReason)
{
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    // The socket was bound to port 0, so the port it really got has to be read back, in network
    // byte order.
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const ProgramRun run = RunProgram({"--port", port, "--bind", "127.0.0.1"});
    // Closed only after the run, so that the port is taken for as long as the program tries it.
    close(holder);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << run.output;
}

TEST(LumbrelServerProgram, FileThatCannotBePlayedFailsWithItsNameAndTheReason)
{
    const std::string not_motion = LUMBREL_SERVER_NOT_MOTION_FILE;
    const ProgramRun run = RunProgram({"--port", "0", "--play", not_motion});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("cannot play " + not_motion + ": "), std::string::npos) << run.output;
}

// What the server chose for a played file (rate, unit, axes, clip) is said at start.
TEST(LumbrelServerProgram, PlayedFilesSayTheirRateUnitAndAxesAndTheStreamTakesTheFilesRate)
{
    const std::string data = TRELM_TEST_DATA_DIR;
    const std::string fbx = data + "/assimp/huesitos.fbx";
    const std::string gltf = data + "/gltf/RiggedSimple.glb";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> said;
    };
    // The stream rate follows the file unless --rate is given: 25 for the FBX file, 60 when asked.
    // The glTF file states none, so the stream runs at 120, or at 30 when --fps 30 supplies the
    // file's rate.
    const std::vector<Case> cases = {
        {{"--play", fbx},
         {"at 25 frames per second", "clip 0 of 1 \"Armature|Action\", 1.6 s loop; 25 frames per second (the file)",
          "10 mm per unit (FBX unit 1 cm); Y up (FBX axes)"}},
        {{"--play", fbx, "--rate", "60", "--scale", "2.5"}, {"at 60 frames per second", "2.5 mm per unit (--scale)"}},
        {{"--play", gltf}, {"at 120 frames per second", "frame rate none stated", "1000 mm per unit (glTF metres)"}},
        {{"--play", gltf, "--fps", "30"}, {"at 30 frames per second", "30 frames per second (--fps)"}},
        {{"--play", gltf, "--performers", "1", "--unlabeled", "4"},
         {"playing RiggedSimple (2 segments) in a loop beside 1 walking performer (Alpha), 4 unlabeled markers"}},
        {{"--play", gltf, "--unlabeled", "3"}, {"beside 0 walking performers, 3 unlabeled markers"}},
    };
    for (const Case& c : cases) {
        // Every case begins with --play and a path, so args[1] is the file. A missing file skips
        // the rest of the test, including the wrong clip below.
        if (!std::filesystem::exists(c.args[1])) GTEST_SKIP() << c.args[1] << " is absent";
        std::vector<std::string> args{"--port", "0", "--bind", "127.0.0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = RunProgram(args, "lumbrel-server: file ");
        EXPECT_EQ(run.exit_code, 0) << run.output;
        for (const std::string& text : c.said)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        // Performers and unlabeled markers join the files only when asked for.
        const bool asked = std::find(args.begin(), args.end(), "--performers") != args.end() ||
                           std::find(args.begin(), args.end(), "--unlabeled") != args.end();
        // Comparing the two booleans checks both directions: the word has to appear when asked for
        // and be absent otherwise.
        EXPECT_EQ(run.output.find("beside") != std::string::npos, asked) << run.output;
    }
    // The options are well formed here and the clip is looked up in the file, hence 1 and not the
    // usage error 2.
    const ProgramRun wrong = RunProgram({"--port", "0", "--play", gltf, "--clip", "Walk"});
    EXPECT_EQ(wrong.exit_code, 1) << wrong.output;
    EXPECT_NE(wrong.output.find("cannot play " + gltf + ": it has no clip named or numbered \"Walk\"; its clips are 0"),
              std::string::npos)
        << wrong.output;
}

}  // namespace
