// lumbrel-server: a motion-capture server simulator that streams walking performers (or
// another stage) to Lumbrel stream clients until it is interrupted.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <pthread.h>

#include "lumbrel_server/engine.h"
#include "stage_selection.h"

namespace {

constexpr int kUsageError = 2;

const char* const kUsage =
    "usage: lumbrel-server [--port N] [--bind ADDRESS] [--rate FPS] [--timecode none|25|29.97|29.97df|24|23.976|30]\n"
    "                      [--timecode-start HH:MM:SS:FF] [--performers N] [--unlabeled M] [--seed S]\n"
    "run 'lumbrel-server --help' for what each option does\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace lumbrel::server;

    CLI::App app{"Lumbrel motion-capture server simulator: streams subjects, segments, markers, unlabeled "
                 "markers and timecode to stream clients until SIGINT or SIGTERM."};
    EngineOptions options;
    std::string timecode = "none";
    std::string timecode_start = "00:00:00:00";
    StageChoice stage_choice;
    app.add_option("--port", options.port, "TCP port to listen on (0: any free port)")->capture_default_str();
    app.add_option("--bind", options.bind_address, "Address to listen on (0.0.0.0: all interfaces)")
        ->capture_default_str();
    CLI::Option* rate = app.add_option("--rate", options.frame_rate,
                                       "Frames per second (default: the played file's own frame rate, else 120)")
        ->check(CLI::Range(0.001, 10000.0))
        ->capture_default_str();
    app.add_option("--timecode", timecode, "Timecode standard")
        ->check(CLI::IsMember({"none", "25", "29.97", "29.97df", "24", "23.976", "30"}))
        ->capture_default_str();
    app.add_option("--timecode-start", timecode_start, "Timecode of the first frame, HH:MM:SS:FF")
        ->capture_default_str();
    AddStageOptions(app, stage_choice);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "lumbrel-server: " << e.what() << "\n" << kUsage;
        return kUsageError;
    }

    options.timecode = *ParseTimecodeStandard(timecode);
    const auto start = ParseTimecode(timecode_start);
    if (!start) {
        std::cerr << "lumbrel-server: --timecode-start " << timecode_start << " is not of the form HH:MM:SS:FF\n"
                  << kUsage;
        return kUsageError;
    }
    options.timecode_start = *start;
    options.timecode_start.standard = options.timecode;

    // Signals are taken by sigwait below; block them before any thread starts so none of
    // the engine's threads is interrupted instead.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    static std::mutex output_mutex;
    options.log = [](const std::string& line) {
        std::lock_guard lock(output_mutex);
        std::cout << "lumbrel-server: " << line << std::endl;
    };

    try {
        SelectedStage selected = SelectStage(stage_choice);
        if (!rate->count() && selected.stage->NativeRate() > 0) options.frame_rate = selected.stage->NativeRate();
        Engine engine(options);
        engine.SetStage(selected.stage);
        engine.Start();
        {
            std::lock_guard lock(output_mutex);
            std::cout << "lumbrel-server: listening on " << options.bind_address << ":" << engine.Port() << " at "
                      << options.frame_rate << " frames per second, timecode "
                      << TimecodeStandardName(options.timecode);
            if (options.timecode != TimecodeStandard::None)
                std::cout << " from " << FormatTimecode(options.timecode_start);
            std::cout << "\nlumbrel-server: stage: " << selected.summary << "\n";
            for (const auto& line : selected.details) std::cout << "lumbrel-server: " << line << "\n";
            std::cout << std::flush;
        }
        int signal = 0;
        sigwait(&signals, &signal);
        std::cout << "lumbrel-server: stopping (" << (signal == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
        engine.Stop();
    } catch (const std::invalid_argument& e) {
        std::cerr << "lumbrel-server: " << e.what() << "\n" << kUsage;
        return kUsageError;
    } catch (const std::exception& e) {
        std::cerr << "lumbrel-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
