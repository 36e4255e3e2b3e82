// Running the programs under test as processes: one that runs to its end, and a server
// that runs in the background until the test lets it go.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

struct ProcessResult {
    int exitCode = -1;     // -1 when killed or not started
    std::string output;    // stdout and stderr, interleaved
    double seconds = 0.0;  // wall time it ran
};

// What a child process is given beyond its arguments.
struct ChildOptions {
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored: a write past it fails with EFBIG (a real
    // write failure, without root). Unset: no limit.
    std::optional<std::uint64_t> fileSizeBytes;
    // A file (made or emptied) for the standard output instead of the pipe the output is
    // read from; the standard error stays on the pipe. Empty: both on the pipe.
    std::string standardOutput;
};

// Runs argv[0] with the arguments; kills it after the time-out.
ProcessResult Run(const std::vector<std::string>& argv, std::chrono::seconds timeout = std::chrono::seconds(60));
ProcessResult Run(const std::vector<std::string>& argv, const ChildOptions& options,
                  std::chrono::seconds timeout = std::chrono::seconds(60));
// As Run, but a test running as root runs the program as the user nobody; nullopt when this
// process cannot drop its privileges. Any other user runs it as itself.
std::optional<ProcessResult> RunAsNobody(const std::vector<std::string>& argv,
                                         std::chrono::seconds timeout = std::chrono::seconds(60));

// A background process whose output is read until a line contains a given text.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~BackgroundProcess();  // SIGTERM, then waits
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // The first output line containing text, or "" after the time-out. The output up to
    // and including that line is consumed.
    std::string WaitForLine(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(10));
    // Sends a signal (SIGSTOP, SIGKILL, SIGINT, ...) to the process.
    void Signal(int signal);
    // Waits for the process to end, SIGKILL after the time-out; the output not consumed yet
    // and the exit code (-1 when killed by a signal).
    ProcessResult WaitForExit(std::chrono::seconds timeout = std::chrono::seconds(60));
    void Stop();

private:
    pid_t mPid = -1;
    int mOutput = -1;
    std::string mBuffer;
};

// Waits for a lumbrel-server's "listening on ADDRESS" line; the address, or "" (and a test
// failure) when the server does not say.
std::string ListeningAddress(BackgroundProcess& server);

// A loopback TCP port that nothing listens on right now.
int ClosedPort();

}  // namespace e2e
