/*
 * Starts child processes with fork and execv, gathers what they print through a pipe, and turns
 * their wait status into an exit code. Spawn makes the child and hands back the pipe's read end,
 * which ReadSome drains in short waits so that callers can watch a time-out. RunToEnd does the
 * whole cycle in one call, while BackgroundProcess spreads it over several and keeps unread output
 * in mBuffer. A child is reaped once, by WaitForExit or Stop; mPid at -1 marks that as done.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <stdexcept>

namespace e2e {

namespace {

// The child's exit code when it could not become the user nobody.
constexpr int kCannotDropPrivileges = 125;

// Returns the child's pid and leaves the pipe's read end in output for the caller to close.
// Failures after the fork show only as exit codes: 125 for privileges, 126 for the output file or
// size limit, 127 when execv fails.
pid_t Spawn(const std::vector<std::string>& argv, int* output, bool asNobody = false, const ChildOptions& options = {})
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        // Comes after both dup2 calls on the pipe, so only the standard output moves to the file.
        if (!options.standardOutput.empty()) {
            const int file = open(options.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(126);
            close(file);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
        constexpr uid_t kNobody = 65534;
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        if (asNobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(kCannotDropPrivileges);
        if (options.fileSizeBytes) {
            // An ignored signal stays ignored across exec.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit size{*options.fileSizeBytes, *options.fileSizeBytes};
            if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
        }
        // execv needs a null-terminated array and does not search PATH, so argv[0] must be a path.
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of output.
    close(pipeFds[1]);
    *output = pipeFds[0];
    return pid;
}

// Reads what is there within the wait; false at end of output.
bool ReadSome(int fd, std::string& into, int waitMs)
{
    pollfd ready{fd, POLLIN, 0};
    // Nothing within the wait is not the end, so the caller keeps polling. A hang-up also makes
    // poll return above 0, and read then gives 0.
    if (poll(&ready, 1, waitMs) <= 0) return true;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

ProcessResult RunToEnd(const std::vector<std::string>& argv, std::chrono::seconds timeout, bool asNobody,
                       const ChildOptions& options = {})
{
    ProcessResult result;
    const auto start = std::chrono::steady_clock::now();
    int output = -1;
    const pid_t pid = Spawn(argv, &output, asNobody, options);
    bool open = true;
    while (open && std::chrono::steady_clock::now() - start < timeout) open = ReadSome(output, result.output, 100);
    // Still open here means the time ran out, not that the output ended.
    if (open) kill(pid, SIGKILL);
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = ExitCodeOf(status);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace

ProcessResult Run(const std::vector<std::string>& argv, std::chrono::seconds timeout)
{
    return RunToEnd(argv, timeout, false);
}

ProcessResult Run(const std::vector<std::string>& argv, const ChildOptions& options, std::chrono::seconds timeout)
{
    return RunToEnd(argv, timeout, false, options);
}

std::optional<ProcessResult> RunAsNobody(const std::vector<std::string>& argv, std::chrono::seconds timeout)
{
    ProcessResult result = RunToEnd(argv, timeout, true);
    // The child could not report the failure otherwise, so its reserved exit code stands for it.
    if (result.exitCode == kCannotDropPrivileges) return std::nullopt;
    return result;
}

// Nothing reads the pipe between calls, so a child that fills it blocks until WaitForLine or
// WaitForExit reads on.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const ChildOptions& options)
{
    mPid = Spawn(argv, &mOutput, false, options);
}

BackgroundProcess::~BackgroundProcess() { Stop(); }

std::string BackgroundProcess::WaitForLine(const std::string& text, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t found = mBuffer.find(text);
        if (found != std::string::npos) {
            // With "a\nlistening on X\nb" buffered, found is 2, begin 1 and end 16: the line is
            // the 14 characters from 2, and "b" stays. A match whose line has no newline yet waits
            // for more output.
            const std::size_t begin = mBuffer.rfind('\n', found);
            const std::size_t end = mBuffer.find('\n', found);
            if (end != std::string::npos) {
                std::string line = mBuffer.substr(begin == std::string::npos ? 0 : begin + 1,
                                                  end - (begin == std::string::npos ? 0 : begin + 1));
                mBuffer.erase(0, end + 1);
                return line;
            }
        }
        // Checked after the search, so text already buffered is found even with no time left. On
        // "" the buffer is kept.
        if (std::chrono::steady_clock::now() > deadline || !ReadSome(mOutput, mBuffer, 100)) return "";
    }
}

void BackgroundProcess::Signal(int signal)
{
    // After reaping, mPid is -1, and kill(-1, ...) would signal every process this one may signal.
    if (mPid > 0) kill(mPid, signal);
}

ProcessResult BackgroundProcess::WaitForExit(std::chrono::seconds timeout)
{
    ProcessResult result;
    if (mPid <= 0) return result;
    const auto start = std::chrono::steady_clock::now();
    bool open = true;
    while (open && std::chrono::steady_clock::now() - start < timeout) open = ReadSome(mOutput, mBuffer, 100);
    if (open) kill(mPid, SIGKILL);
    int status = 0;
    waitpid(mPid, &status, 0);
    close(mOutput);
    // Makes the destructor's Stop do nothing, as the pid may by now belong to another process.
    mPid = -1;
    result.exitCode = ExitCodeOf(status);
    result.output = std::move(mBuffer);
    mBuffer.clear();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void BackgroundProcess::Stop()
{
    if (mPid <= 0) return;
    kill(mPid, SIGCONT);  // a stopped process would not see the SIGTERM
    kill(mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
    close(mOutput);
    mPid = -1;
}

std::string ListeningAddress(BackgroundProcess& server)
{
    const std::string line = server.WaitForLine("listening on");
    std::smatch where;
    if (!std::regex_search(line, where, std::regex("listening on (\\S+)"))) {
        // Not fatal: the test goes on with an empty address.
        ADD_FAILURE() << "the server did not say where it listens: " << line;
        return "";
    }
    return where[1].str();
}

int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace e2e
