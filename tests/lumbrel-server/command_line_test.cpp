// The lumbrel-server program as an operator runs it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};

// Starts the program; with `until`, reads until that text appears, then sends SIGTERM.
ProgramRun RunProgram(std::vector<std::string> args, const std::string& until = {}) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        std::vector<char*> argv{const_cast<char*>(LUMBREL_SERVER_PROGRAM)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    ProgramRun run;
    bool signalled = false;
    char buffer[4096];
    for (;;) {
        pollfd fd{pipe_fds[0], POLLIN, 0};
        if (poll(&fd, 1, 10000) <= 0) break;  // a hung program fails the checks below
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, n);
        if (!until.empty() && !signalled && run.output.find(until) != std::string::npos) {
            kill(pid, SIGTERM);
            signalled = true;
        }
    }
    close(pipe_fds[0]);
    if (!signalled && !until.empty()) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(LumbrelServerProgram, HelpListsEveryOption) {
    const ProgramRun run = RunProgram({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const char* option : {"--port", "--bind", "--rate", "--timecode", "--timecode-start", "--performers",
                               "--unlabeled", "--seed", "--max-clients", "--read-timeout"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

TEST(LumbrelServerProgram, WrongOptionsPrintUsageAndExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"--timecode", "60"},
        {"--rate", "0"},
        {"--timecode-start", "1:2:3"},
        {"--timecode", "29.97df", "--timecode-start", "00:01:00:00"},
    };
    for (const auto& args : cases) {
        const ProgramRun run = RunProgram(args);
        EXPECT_EQ(run.exit_code, 2) << args[0] << ": " << run.output;
        EXPECT_NE(run.output.find("usage: lumbrel-server"), std::string::npos) << run.output;
    }
}

TEST(LumbrelServerProgram, SaysWhereItListensAndStopsOnSigterm) {
    const ProgramRun run = RunProgram({"--port", "0", "--bind", "127.0.0.1", "--timecode", "29.97df", "--timecode-start",
                                "01:00:00:00", "--performers", "3", "--seed", "4"},
                               "stage:");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("listening on 127.0.0.1:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("timecode 29.97df from 01:00:00;00"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("3 walking performers (Alpha, Beta, Gamma)"), std::string::npos) << run.output;
}

TEST(LumbrelServerProgram, PortInUseFailsWithTheReason) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const ProgramRun run = RunProgram({"--port", port, "--bind", "127.0.0.1"});
    close(holder);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << run.output;
}

TEST(LumbrelServerProgram, FileThatCannotBePlayedFailsWithItsNameAndTheReason) {
    const std::string not_motion = LUMBREL_SERVER_NOT_MOTION_FILE;
    const ProgramRun run = RunProgram({"--port", "0", "--play", not_motion});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("cannot play " + not_motion + ": "), std::string::npos) << run.output;
}

}  // namespace
