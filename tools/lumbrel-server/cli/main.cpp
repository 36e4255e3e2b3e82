// lumbrel-server: a motion-capture server simulator that streams walking performers (or
// another stage) to Lumbrel stream clients until it is interrupted.
#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

#include "lumbrel_server/engine.h"
#include "orhost/result.h"
#include "stage_selection.h"

namespace {

constexpr int kUsageError = 2;

// Writes one log line to standard output. The engine calls it on its own log thread, so a
// blocked output only fills the engine's log queue; a failed write (the reader went away)
// ends logging for good and says so on standard error, and the server streams on.
void WriteLogLine(const std::string& line)
{
    static std::atomic<bool> broken{false};
    if (broken.load()) return;
    const std::string text = "lumbrel-server: " + line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            broken.store(true);
            std::fprintf(stderr, "lumbrel-server: the log output failed (%s); logging stops, streaming goes on\n",
                         std::strerror(error));
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

const char* const kUsage =
    "usage: lumbrel-server [--port N] [--bind ADDRESS] [--rate FPS] [--timecode none|25|29.97|29.97df|24|23.976|30]\n"
    "                      [--timecode-start HH:MM:SS:FF] [--performers N] [--unlabeled M] [--seed S]\n"
    "                      [--play FILE [--subject NAME] [--clip NAME|INDEX] ...] [--scale MM_PER_UNIT] [--fps FPS]\n"
    "run 'lumbrel-server --help' for what each option does\n";

// Says why the command line is refused, then how it is written; the exit code to return.
int UsageError(const std::string& why)
{
    std::cerr << "lumbrel-server: " << why << "\n" << kUsage;
    return kUsageError;
}

// The numeric address to listen on for --bind: an IP address as it is, a name (such as
// "localhost") as it resolves, its first IPv4 address preferred. A failure when the name does
// not resolve.
orhost::Expected<std::string> NumericBindAddress(const std::string& bind)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(bind.c_str(), nullptr, &hints, &found) == 0) {
        freeaddrinfo(found);
        return bind;
    }
    hints.ai_flags = AI_PASSIVE;
    const int error = getaddrinfo(bind.c_str(), nullptr, &hints, &found);
    if (error != 0)
        return orhost::Result::Failure("--bind " + bind + " is neither an IP address nor a name that resolves (" +
                                       gai_strerror(error) + ")");
    std::string chosen;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            entry->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
            !inet_ntop(entry->ai_family, raw, text, sizeof text))
            continue;
        if (chosen.empty() || entry->ai_family == AF_INET) chosen = text;
        if (entry->ai_family == AF_INET) break;
    }
    freeaddrinfo(found);
    if (chosen.empty()) return orhost::Result::Failure("--bind " + bind + " resolves to no IP address");
    return chosen;
}

// "address:port" for people: an IPv6 address in brackets.
std::string Endpoint(const std::string& address, unsigned port)
{
    return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace lumbrel::server;

    CLI::App app{
        "Lumbrel motion-capture server simulator: streams subjects, segments, markers, unlabeled "
        "markers and timecode to stream clients until SIGINT or SIGTERM."};
    EngineOptions options;
    std::string timecode = "none";
    std::string timecodeStart = "00:00:00:00";
    StageChoice stageChoice;
    app.set_version_flag("--version", "lumbrel-server " TRELM_VERSION);
    app.add_option("--port", options.port, "TCP port to listen on (0: any free port)")->capture_default_str();
    app.add_option("--bind", options.bindAddress, "Address to listen on (0.0.0.0: all interfaces)")
        ->capture_default_str();
    CLI::Option* rate = app.add_option("--rate", options.frameRate,
                                       "Frames per second (default: the played file's own frame rate, else 120)")
                            ->check(CLI::Range(0.001, 10000.0))
                            ->capture_default_str();
    app.add_option("--timecode", timecode, "Timecode standard")
        ->check(CLI::IsMember({"none", "25", "29.97", "29.97df", "24", "23.976", "30"}))
        ->capture_default_str();
    app.add_option("--timecode-start", timecodeStart, "Timecode of the first frame, HH:MM:SS:FF")
        ->capture_default_str();
    AddStageOptions(app, stageChoice);
    app.add_option("--max-clients", options.maxClients, "Clients served at once; more are refused with a reason")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    double readTimeout = 5;
    app.add_option("--read-timeout", readTimeout,
                   "Seconds a client may take to send its Hello after connecting, or to finish a message it began")
        ->check(CLI::Range(0.01, 3600.0))
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }

    options.timecode = *ParseTimecodeStandard(timecode);
    const auto start = ParseTimecode(timecodeStart);
    if (!start) return UsageError("--timecode-start " + timecodeStart + " is not of the form HH:MM:SS:FF");
    options.timecodeStart = *start;
    options.timecodeStart.standard = options.timecode;
    options.helloTimeout = options.messageTimeout =
        std::chrono::milliseconds(static_cast<std::int64_t>(readTimeout * 1000));

    // A log reader that goes away must end logging, not the server.
    std::signal(SIGPIPE, SIG_IGN);

    // Signals are taken by sigwait below; block them before any thread starts so none of
    // the engine's threads is interrupted instead.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    options.log = WriteLogLine;

    const std::string bindGiven = options.bindAddress;
    // The server engine checks its options and stage by throwing: std::invalid_argument is
    // the command line's fault (exit 2 with the usage), anything else the machine's (exit 1).
    try {
        orhost::Expected<std::string> bindAddress = NumericBindAddress(options.bindAddress);
        if (!bindAddress) return UsageError(bindAddress.message);
        options.bindAddress = *bindAddress;
        orhost::Expected<SelectedStage> chosen = SelectStage(stageChoice);
        if (!chosen) return UsageError(chosen.message);
        SelectedStage& selected = *chosen;
        if (!rate->count() && selected.stage->NativeRate() > 0) options.frameRate = selected.stage->NativeRate();
        Engine engine(options);
        engine.SetStage(selected.stage);
        try {
            engine.Start();
        } catch (const std::system_error& e) {
            // The engine's codes are the socket calls' errno values.
            if (e.code().value() != EACCES) throw;
            std::cerr << "lumbrel-server: " << e.what() << "\nlumbrel-server: listening on port " << options.port
                      << " needs privileges this user does not have (ports below 1024 usually do); choose another "
                         "with --port, e.g. --port 8801\n";
            return 1;
        }
        {
            std::cout << "lumbrel-server: listening on " << Endpoint(options.bindAddress, engine.Port());
            if (bindGiven != options.bindAddress) std::cout << " (" << bindGiven << ")";
            std::cout << " at " << options.frameRate << " frames per second, timecode "
                      << TimecodeStandardName(options.timecode);
            if (options.timecode != TimecodeStandard::None)
                std::cout << " from " << FormatTimecode(options.timecodeStart);
            std::cout << "\nlumbrel-server: stage: " << selected.summary << "\n";
            for (const auto& line : selected.details) std::cout << "lumbrel-server: " << line << "\n";
            std::cout << std::flush;
        }
        int signal = 0;
        sigwait(&signals, &signal);
        // A blocked output must not keep the server from stopping: this line waits for it
        // no more than a moment.
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&out, 1, 100) == 1 && (out.revents & POLLOUT))
            WriteLogLine(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
        engine.Stop();
    } catch (const std::invalid_argument& e) {
        return UsageError(e.what());
    } catch (const std::exception& e) {
        std::cerr << "lumbrel-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
