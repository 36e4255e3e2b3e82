// The lumbrel-server program under faults of its surroundings: a standard output that
// nobody reads (then closes), and a descriptor table too small for the clients that come.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <test_support/scratch_dir.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "raw_client.h"

namespace lumbrel::server {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// The program, its standard output going to `out_fd` and its standard error to `err_fd`;
// with `max_descriptors`, run under that descriptor limit. SIGKILLed when dropped.
class ServerProcess {
public:
    ServerProcess(std::vector<std::string> args, int out_fd, int err_fd, int max_descriptors = 0)
    {
        mPid = fork();
        if (mPid == 0) {
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            std::vector<std::string> command;
            if (max_descriptors > 0) {
                command = {"/bin/sh", "-c", "ulimit -n " + std::to_string(max_descriptors) + " && exec \"$0\" \"$@\""};
            }
            command.push_back(LUMBREL_SERVER_PROGRAM);
            for (auto& a : args) command.push_back(a);
            std::vector<char*> argv;
            for (auto& c : command) argv.push_back(c.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ServerProcess()
    {
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    pid_t Pid() const { return mPid; }
    bool Alive() const { return mPid > 0 && waitpid(mPid, nullptr, WNOHANG) == 0; }
    // Seconds of processor time the process has used.
    double CpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(mPid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    pid_t mPid = -1;
};

std::uint16_t PortIn(const std::string& output)
{
    const std::string marker = "listening on 127.0.0.1:";
    const auto at = output.find(marker);
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(output.c_str() + at + marker.size()));
}

// Reads `fd` (a pipe or a file being written) until its text holds the listening line;
// the port, or 0 after 10 s.
std::uint16_t ReadPort(int fd, std::string& output)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buffer[256];
    while (!PortIn(output) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) break;
        if (n == 0) std::this_thread::sleep_for(20ms);  // the end of the file so far
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return PortIn(output);
}

// Frames received in a row with consecutive numbers; stops at the first gap or after `duration`.
struct Streamed {
    std::uint64_t frames = 0;
    std::uint64_t gaps = 0;
};
Streamed Stream(RawClient& client, std::chrono::milliseconds duration)
{
    Streamed streamed;
    std::uint64_t last = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        auto message = client.Expect(wire::Message::Frame, 1s);
        if (!message || !message->envelope) break;
        const std::uint64_t number = message->envelope->message_as_Frame()->frame_number();
        if (streamed.frames > 0 && number != last + 1) ++streamed.gaps;
        last = number;
        ++streamed.frames;
    }
    return streamed;
}

double StreamSeconds()
{
    const char* text = std::getenv("LUMBREL_PIPE_TEST_SECONDS");
    return text ? std::atof(text) : 3.0;
}

// Standard output is a pipe that nobody reads: the log fills it and then blocks, while a
// flood of connections keeps logging. The client streams every frame the whole time; once
// the pipe is drained the log says how much it dropped; once it is closed, logging ends
// and the server still streams.
TEST(LumbrelServerProcess, AStandardOutputNobodyReadsStopsNoFrame)
{
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);  // the server must not hold the read end itself
    const test_support::ScratchDir scratch("server-stderr");
    const std::string err_path = (scratch / "stderr").string();
    const int err_fd = open(err_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(err_fd, 0);
    unlink(err_path.c_str());
    ServerProcess server({"--port", "0", "--bind", "127.0.0.1", "--rate", "240"}, out[1], err_fd);
    close(out[1]);
    std::string output;
    const std::uint16_t port = ReadPort(out[0], output);
    ASSERT_NE(port, 0) << output;

    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding.load()) {
            RawClient passing(port);  // "connected" and "disconnected: no Hello ..." lines
            passing.Send(wire::MakePing(1));
        }
    });
    RawClient client(port);
    client.Handshake(static_cast<std::uint8_t>(wire::DataKind::Segments | wire::DataKind::Markers));
    const double seconds = StreamSeconds();
    const Streamed streamed = Stream(client, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    flooding.store(false);
    flood.join();
    EXPECT_EQ(streamed.gaps, 0u);
    EXPECT_GT(streamed.frames, static_cast<std::uint64_t>(240 * seconds / 2)) << "the stream stalled";

    // The pipe was full all along: draining it lets the log thread report what it dropped.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string drained;
    const auto until = std::chrono::steady_clock::now() + 5s;
    char buffer[65536];
    while (drained.find("log line(s) dropped") == std::string::npos && std::chrono::steady_clock::now() < until) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) drained.append(buffer, static_cast<std::size_t>(n));
        else std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(drained.size(), 60000u) << "the pipe never filled";
    EXPECT_NE(drained.find("log line(s) dropped: the log output did not keep up"), std::string::npos);

    // The reader goes away: the next log line fails with EPIPE; logging ends, streaming not.
    close(out[0]);
    {
        RawClient passing(port);
    }
    std::this_thread::sleep_for(200ms);
    const Streamed after = Stream(client, 500ms);
    EXPECT_EQ(after.gaps, 0u);
    EXPECT_GT(after.frames, 0u);
    EXPECT_TRUE(server.Alive()) << "SIGPIPE or a write error ended the server";
    std::string errors(4096, '\0');
    errors.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(err_fd, errors.data(), errors.size(), 0))));
    EXPECT_NE(errors.find("the log output failed (Broken pipe); logging stops, streaming goes on"), std::string::npos)
        << errors;
    close(err_fd);
}

// With 64 descriptors and 80 clients that connect and say nothing, accepting fails for want
// of descriptors. The server backs off instead of spinning, reports it a few times instead
// of per attempt, closes the silent clients at their hello deadline, and then serves a good
// client at the full rate.
TEST(LumbrelServerProcess, OutOfDescriptorsItBacksOffAndThenServesAGoodClient)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' run-time opens files of its own (to read the memory map for a check)
    // and fails without a descriptor, reporting a fault that is not the server's.
    GTEST_SKIP() << "runs in the normal and thread-sanitizer builds";
#endif
    const test_support::ScratchDir scratch("server-log");
    const std::string out_path = (scratch / "log").string();
    const int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(out_fd, 0);
    ServerProcess server({"--port", "0", "--bind", "127.0.0.1", "--rate", "120", "--read-timeout", "2"}, out_fd, out_fd,
                         64);
    const int reader = open(out_path.c_str(), O_RDONLY);
    unlink(out_path.c_str());
    std::string output;
    const std::uint16_t port = ReadPort(reader, output);
    ASSERT_NE(port, 0) << output;

    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
    for (int i = 0; i < 80; ++i) {
        silent.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        silent.back()->connect({asio::ip::make_address("127.0.0.1"), port});
    }
    std::this_thread::sleep_for(300ms);
    const double cpu_before = server.CpuSeconds();
    std::this_thread::sleep_for(1200ms);  // still before the hello deadline: the table is full
    const double cpu_used = server.CpuSeconds() - cpu_before;
    EXPECT_LT(cpu_used, 0.12) << "the server used " << cpu_used << " s of processor in 1.2 s";

    RawClient good(port);
    good.Send(wire::MakeHello(wire::kProtocolVersion, "good"));
    ASSERT_TRUE(good.Expect(wire::Message::Welcome, 10s)) << "the good client was never served";
    ASSERT_TRUE(good.Expect(wire::Message::SceneDescription));
    good.Send(wire::MakeStreamOptions(wire::DataKind::Segments));
    const Streamed streamed = Stream(good, 1500ms);
    EXPECT_EQ(streamed.gaps, 0u);
    EXPECT_GT(streamed.frames, 120u);

    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    std::size_t lines = 0, accept_lines = 0;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        ++lines;
        accept_lines += line.find("accept failed: Too many open files") != std::string::npos;
    }
    EXPECT_GE(accept_lines, 1u) << output;
    EXPECT_LE(accept_lines, 3u) << output;
    EXPECT_LT(lines, 250u) << "a line per connect and close and a few more, not per attempt";
    close(reader);
    close(out_fd);
}

}  // namespace
}  // namespace lumbrel::server
