// orhost record --server HOST:PORT [--seconds N] [--timecode] [--key-every-frame] [--out SCENE]
// [--reconnect] [--stall-input-ms MS]:
// record a take as a user would (bind the root template to a new model, arm, play, stop)
// and set what the take holds against what the server streamed.
//
// The take ends after --seconds, or at SIGINT/SIGTERM/SIGHUP (without --seconds, only then); a
// second signal quits at once. A lost stream is told as it happens; with --reconnect the
// device is reset every couple of seconds until the keys resume into the same curves, each
// time only once a probe of its own (off the host's threads) found the server answering, so
// that no reset waits out the device's connect time-out on the host's main thread.
// --stall-input-ms rehearses a host busy elsewhere: its input thread stalls once, halfway
// through the take, while the stream goes on.
//
// Exit codes: 0 a whole take; 1 the device, the binding or the save failed, a setting the
// take depends on could not be stored (found before connecting), or nothing was keyed; 2 a
// wrong option (also an --out that cannot be written, found before connecting);
// 3 the stream was lost during the take: what was keyed is kept (and saved), and the
// message names when the stream stopped and how long keys are missing; 4 the take misses
// what the server sent while the stream went on: keying every frame, frames the host
// dropped, never got or had not keyed by the stop (the device's message names how many and
// why), or that had not reached it by the stop (a stream that came late: the take holds fewer
// frames than the server sent); sampling, more than 1 s without a key (the host took no
// sample), or a stream that came over 1 s late (the device says so: keys hold poses that
// old). What was keyed is kept (and saved) either way. After a reconnect, nodes that get
// no key (the server came back without what they are bound to) are named.
#include "command_registry.h"
#include "frame_witness.h"
#include "server_check.h"
#include "server_probe.h"
#include "session.h"
#include "stop_signals.h"
#include "take_figures.h"

#include "orhost/config_dir.h"
#include "orhost/host_side.h"
#include "orhost/panel_user.h"
#include "orhost/panel_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include <sys/statvfs.h>
#include <unistd.h>

namespace orhost::cli {
namespace {

using namespace ORSDK2019;
namespace fs = std::filesystem;

constexpr double kLongestTakeSeconds = 86400.0;  // one day
constexpr int kExitStreamLost = 3;
constexpr int kExitFramesMissing = 4;
// The device's own texts, as the user sees them.
constexpr const char* kBoundStatus = "Model bound, good to go.";
constexpr const char* kStreamLostStatus = "Connection lost";
constexpr std::string_view kFramesMissingInformation = "The take misses ";
constexpr std::string_view kLateStreamInformation = "The stream comes late: ";
// Least pause between two resets while the stream is lost (--reconnect).
constexpr double kReconnectEverySeconds = 2.0;
// A stretch without keys longer than this is a hole in the take, told or not.
constexpr double kLongestQuietSeconds = 1.0;
constexpr auto kWatchInterval = std::chrono::milliseconds(10);
constexpr double kFirstFramesSeconds = 0.2;
// Keying every frame, frames the server sent during the take and the take does not hold,
// beyond those its start and stop may cut off: a quarter of a second, at least ten frames.
constexpr double kLateToleranceSeconds = 0.25;
constexpr double kLeastLateFrames = 10;

struct RecordOptions {
    std::string server;
    double seconds = 0.0;  // 0: until stopped
    bool timecode = false;
    bool keyEveryFrame = false;
    std::string timecodeRate;  // empty: the stream's own
    std::string out;
    std::string model = "Performers";
    std::vector<std::string> streams{"bones", "markers"};
    bool reconnect = false;
    double evaluationHz = 0.0;
    int stallInputMs = 0;  // 0: no stall
};

// One stretch during which the stream was lost, in seconds since the take started.
struct Outage {
    double toldAt = 0;
    std::optional<double> resumedAt;  // a reset that reconnected; none when it stayed lost
};

// How the take went, as the command saw it while it ran.
struct TakeRun {
    double seconds = 0;         // wall time from start to stop
    int stopSignal = 0;         // the signal that stopped it, or 0
    std::uint64_t samples = 0;  // samples the device acknowledged while the host recorded
    std::vector<Outage> outages;
};

const std::map<std::string, FBTimeCode::Rate>& Rates()
{
    static const std::map<std::string, FBTimeCode::Rate> rates{
        {"30", FBTimeCode::FRAMES_30},      {"25", FBTimeCode::PAL_25},  {"29.97", FBTimeCode::NTSC_FULL},
        {"29.97df", FBTimeCode::NTSC_DROP}, {"24", FBTimeCode::FILM_24}, {"23.976", FBTimeCode::FILM_23976}};
    return rates;
}

// The --timecode-rate name of a stream's timecode standard code; empty for none.
std::string RateOfStandard(int standardCode)
{
    static const char* const names[] = {"", "25", "29.97", "29.97df", "24", "23.976", "30"};
    return standardCode > 0 && standardCode < static_cast<int>(std::size(names)) ? names[standardCode] : "";
}

// A time of day; one past midnight (a take that crossed it counts on past 24 hours) says
// how many days later.
std::string AsTimecode(FBTime time, FBTimeCode::Rate rate)
{
    FBTimeCode code(rate);
    code.SetTime(time);
    const int days = code.GetHours() / 24;
    if (days == 0) return code.AsString();
    code.SetTimeCode(code.GetHours() % 24, code.GetMinutes(), code.GetSeconds(), code.GetFrame());
    return code.AsString() + (days == 1 ? " the next day" : " " + std::to_string(days) + " days later");
}

std::string Seconds(double seconds)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << seconds << " s";
    return text.str();
}

std::string Seconds(FBTime time) { return Seconds(time.GetSecondDouble()); }

// Whether --out can take the scene, or why not: checked before connecting, so a take is
// never recorded only to find it has nowhere to go.
Result CheckOutPath(const std::string& out)
{
    std::error_code error;
    const fs::path path(out);
    if (fs::is_directory(path, error)) return Result::Failure("--out " + out + " is a folder; give a file name in it");
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::exists(folder, error))
        return Result::Failure("--out " + out + ": the folder " + folder.string() + " does not exist");
    if (!fs::is_directory(folder, error))
        return Result::Failure("--out " + out + ": " + folder.string() + " is not a folder");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return Result::Failure("--out " + out + ": the folder " + folder.string() + " is not writable");
    if (fs::exists(path, error) && access(path.c_str(), W_OK) != 0)
        return Result::Failure("--out " + out + " exists and is not writable");
    // A disk with no block free for this user cannot take any scene (the save writes a new
    // file beside the old one); one with a little room may still fill up during the take.
    if (struct statvfs disk = {}; ::statvfs(folder.c_str(), &disk) == 0) {
        const auto freeBlocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
        if (freeBlocks == 0)
            return Result::Failure("--out " + out + ": the disk of the folder " + folder.string() +
                                   " is full; make room there or choose another folder");
    }
    return Result::Success();
}

// --seconds: finite, positive and at most a day ("nan", "inf", "1e300" are refused).
CLI::Validator TakeLength()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double seconds = 0;
            std::size_t used = 0;
            try {
                seconds = std::stod(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || used != text.size() || !std::isfinite(seconds) || seconds <= 0 ||
                seconds > kLongestTakeSeconds)
                return "must be a number of seconds above 0 and at most 86400 (a day), not \"" + text + "\"";
            return "";
        },
        "FLOAT in (0 - 86400]");
}

// Lets the host run for a moment: threads already run, or host cycles in stepped mode.
void Pause(Host& host, std::chrono::milliseconds pause, bool stepped)
{
    if (stepped) host.Step(ms(static_cast<double>(pause.count())));
    std::this_thread::sleep_for(pause);
}

// Arms, plays and stops the take; tells what happens on the way.
TakeRun RunTake(Host& host, FBDevice* device, FrameWitness& witness, const StopSignals& signals,
                const RecordOptions& options, bool stepped)
{
    TakeRun run;
    // Counted by the host in the input notifications that ran while it recorded: the
    // device's own count read here and after the stop would also hold a sample taken by a
    // notification that ran just before the start or just after the stop, and never keyed.
    const std::uint64_t samplesAtStart = host.SamplesAcknowledgedWhileRecording();
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    host.StartRecording();
    witness.OpenWindow();
    std::cout << "recording: take started"
              << (options.seconds > 0 ? " for " + Seconds(options.seconds)
                                      : std::string(" until SIGINT, SIGTERM or SIGHUP"))
              << std::endl;

    std::string status = device->Status.Get().str();
    std::string information = device->Information.Get().str();
    double lastReset = -kReconnectEverySeconds;
    std::optional<ServerProbe> probe;
    if (options.reconnect) probe.emplace(options.server);
    bool stalled = options.stallInputMs == 0;
    while (!(options.seconds > 0 && elapsed() >= options.seconds)) {
        if ((run.stopSignal = signals.Requested()) != 0) break;
        if (!stalled && elapsed() >= options.seconds / 2) {
            std::cout << "at " << Seconds(elapsed()) << ": the host's input thread stalls for " << options.stallInputMs
                      << " ms" << std::endl;
            host.StallInput(std::chrono::milliseconds(options.stallInputMs));
            stalled = true;
        }
        const std::string nowStatus = device->Status.Get().str();
        const std::string nowInformation = device->Information.Get().str();
        if (nowStatus != status) std::cout << "at " << Seconds(elapsed()) << ": status: " << nowStatus << std::endl;
        if (nowInformation != information)
            std::cout << "at " << Seconds(elapsed()) << ": information: " << nowInformation << std::endl;
        status = nowStatus;
        information = nowInformation;

        const bool lost = !run.outages.empty() && !run.outages.back().resumedAt;
        if (!lost && status == kStreamLostStatus) {
            run.outages.push_back({elapsed(), std::nullopt});
            std::cout << "at " << Seconds(elapsed()) << ": the stream is lost"
                      << (options.reconnect ? "; resetting the device once the server answers, until it is back" : "")
                      << std::endl;
            if (probe) probe->Begin();
        } else if (lost && probe && elapsed() - lastReset >= kReconnectEverySeconds && probe->Answers()) {
            std::cout << "at " << Seconds(elapsed()) << ": the server answers; resetting the device" << std::endl;
            const bool reconnected = host.DeviceOperation(device, kOpReset);
            lastReset = elapsed();
            if (reconnected) {
                probe->End();
                run.outages.back().resumedAt = lastReset;
                std::cout << "at " << Seconds(lastReset) << ": reconnected; keys resume" << std::endl;
            }
        }
        Pause(host, kWatchInterval, stepped);
    }
    witness.CloseWindow();
    host.StopRecording();
    run.seconds = elapsed();
    run.samples = host.SamplesAcknowledgedWhileRecording() - samplesAtStart;
    if (run.stopSignal)
        std::cout << "recording: stopped by " << StopSignals::Name(run.stopSignal) << " after " << Seconds(run.seconds)
                  << std::endl;
    return run;
}

// Keyed nodes whose keys end before the last reconnect: the server came back without what
// they were bound to (a scene of other subjects, a renamed or removed one). 0 when the
// stream did not come back.
std::size_t NodesWithoutKeysAfterReconnect(Host& host, const TakeRun& run, const TakeFigures& figures)
{
    if (run.outages.empty() || !run.outages.back().resumedAt) return 0;
    const FBTime spanStart = host.CurrentTake()->LocalTimeSpan.Get().GetStart();
    FBTime reconnected;
    reconnected.SetSecondDouble(*run.outages.back().resumedAt);
    return figures.NodesEndingBefore(spanStart + reconnected);
}

void PrintSummary(FBDevice* device, Host& host, const RecordOptions& options, bool streamsRate, const TakeRun& run,
                  const TakeFigures& figures, const FrameWitness& witness)
{
    const TemplateCounts counts = CountTemplates(device);
    std::cout << "subjects: " << counts.subjects << "\nsegments: " << counts.segments << "\nmarkers: " << counts.markers
              << "\ntake length: " << Seconds(run.seconds) << "\nframes streamed: " << witness.FramesSent()
              << " (by frame number, " << witness.Connections() << " connection(s))"
              << "\nsamples taken: " << run.samples << "\noutput nodes: " << figures.nodes
              << "\nkeys per node: " << figures.fewestKeys
              << (figures.fewestKeys == figures.mostKeys ? "" : " to " + std::to_string(figures.mostKeys))
              << "\nposes keyed: " << figures.keyTimes << "\ndistinct poses keyed: " << figures.distinctPoses
              << "\nrepeated poses: " << figures.repeatedPoses
              << "\nnode keys repeating the previous value: " << figures.repeatedKeys
              << "\nlongest gap between keys: " << Seconds(figures.LongestGap()) << "\n";
    std::cout << "stream lost: ";
    if (run.outages.empty()) {
        std::cout << "no\n";
    } else {
        std::cout << "yes, " << run.outages.size() << " time(s), first told at " << Seconds(run.outages.front().toldAt);
        if (!run.outages.back().resumedAt) {
            std::cout << "; not back at the end\n";
        } else if (const std::size_t ended = NodesWithoutKeysAfterReconnect(host, run, figures); ended > 0) {
            std::cout << "; reconnected, but " << ended << " of " << figures.lastKeyPerNode.size()
                      << " keyed nodes got no key after it\n";
        } else {
            std::cout << "; keys resumed after each\n";
        }
    }
    if (figures.keyTimes > 0)
        std::cout << "first key: " << Seconds(figures.firstKey) << "\nlast key: " << Seconds(figures.lastKey) << "\n";
    const FBTimeSpan span = host.CurrentTake()->LocalTimeSpan;
    std::cout << "take span: " << Seconds(span.GetStart()) << " to " << Seconds(span.GetStop()) << "\n";
    if (options.timecode) {
        const FBTimeCode::Rate rate = Rates().at(options.timecodeRate);
        std::cout << "timecode rate: " << options.timecodeRate << " fps" << (streamsRate ? " (the stream's)" : "")
                  << "\n";
        std::cout << "take span timecode: " << AsTimecode(span.GetStart(), rate) << " to "
                  << AsTimecode(span.GetStop(), rate) << "\n";
        if (figures.keyTimes > 0)
            std::cout << "key timecode: " << AsTimecode(figures.firstKey, rate) << " to "
                      << AsTimecode(figures.lastKey, rate) << "\n";
    }
    const CallbackDurations longest = host.LongestCallbacks();
    std::cout << std::fixed << std::setprecision(1) << "longest callback ms: main " << longest.mainMs << ", evaluation "
              << longest.evaluationMs << ", input " << longest.inputMs << ", user interface " << longest.userInterfaceMs
              << std::defaultfloat << "\n";
    std::cout.flush();
}

// A take whose scene could not be saved where asked is saved under another name beside
// that file, else in the settings folder, so that it does not end with the process.
// Returns where it went; empty when neither place took it (each reason is printed).
std::string SaveElsewhere(Host& host, const std::filesystem::path& requested)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::ostringstream name;
    name << requested.stem().string() << ".unsaved-" << std::put_time(std::localtime(&now), "%Y%m%d-%H%M%S")
         << (requested.has_extension() ? requested.extension().string() : std::string(".json"));
    std::vector<std::filesystem::path> places{requested.parent_path() / name.str()};
    if (const std::filesystem::path settings = ConfigDir(); !settings.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(settings, ignored);
        places.push_back(settings / name.str());
    }
    for (const std::filesystem::path& place : places) {
        if (Result saved = host.SaveScene(place.string()); saved) return place.string();
        else std::cerr << "orhost: " << saved.message << "\n";
    }
    return {};
}

// Saves the scene to --out; the exit code of the save (0 when there is nothing to save).
int SaveTake(Host& host, const RecordOptions& options)
{
    if (options.out.empty()) return 0;
    // An hour's take takes a while to write; a second signal meanwhile ends the process
    // without it.
    std::cout << "saving the scene to " << options.out << " (a second SIGINT, SIGTERM or SIGHUP abandons it)"
              << std::endl;
    if (Result saved = host.SaveScene(options.out); !saved) {
        std::cerr << "orhost: " << saved.message << "\n";
        if (const std::string elsewhere = SaveElsewhere(host, options.out); !elsewhere.empty())
            std::cout << "scene saved instead: " << elsewhere << "\n";
        else std::cerr << "orhost: the take could not be saved anywhere and is lost with this process\n";
        return 1;
    }
    std::cout << "scene saved: " << options.out << "\n";
    return 0;
}

// The exit code of what the take holds, after saying what is wrong with it. `status` and
// `information` are the device's after the stop.
int JudgeTake(Host& host, const RecordOptions& options, const TakeRun& run, const TakeFigures& figures,
              const FrameWitness& witness, const std::string& status, const std::string& information)
{
    const FBTime spanStart = host.CurrentTake()->LocalTimeSpan.Get().GetStart();
    const double quiet = figures.LongestGap().GetSecondDouble();
    const auto missingKeys = [&] {
        return "keys are missing for " + Seconds(quiet) + ", from " + Seconds(figures.gapFrom - spanStart) + " to " +
               Seconds(figures.gapTo - spanStart);
    };
    // A loss told after the watch ended counts too.
    if (!run.outages.empty() || status == kStreamLostStatus) {
        std::cerr << "orhost: the stream stopped " << Seconds(figures.gapFrom - spanStart) << " into the take";
        if (!run.outages.empty())
            std::cerr << " (the device told the loss at " << Seconds(run.outages.front().toldAt) << ")";
        std::cerr << "; " << missingKeys() << std::endl;
        if (const std::size_t ended = NodesWithoutKeysAfterReconnect(host, run, figures); ended > 0)
            std::cerr << "orhost: " << ended << " of " << figures.lastKeyPerNode.size()
                      << " keyed nodes got no key after the device reconnected at "
                      << Seconds(*run.outages.back().resumedAt)
                      << ": the server no longer streams what they are bound to (bind again to take its scene)"
                      << std::endl;
        return kExitStreamLost;
    }
    // Keying every frame, the device counts what the take misses and says why.
    if (information.starts_with(kFramesMissingInformation)) {
        std::cerr << "orhost: " << information << std::endl;
        return kExitFramesMissing;
    }
    // Sampling, a stream that came late (through a link slower than it) had the take key
    // poses that old: the device tells it.
    if (information.starts_with(kLateStreamInformation)) {
        std::cerr << "orhost: " << information << std::endl;
        return kExitFramesMissing;
    }
    // Keying every frame, the take holds each frame that reached the host by the stop. A
    // stream that came late (a link slower than the stream) leaves the last ones out, which
    // the device cannot know of: the witness saw the server send them.
    if (options.keyEveryFrame && figures.keyTimes > 0 && run.seconds > 0) {
        const double sent = static_cast<double>(witness.FramesSent());
        const double rate = sent / run.seconds;
        const double kept = static_cast<double>(figures.keyTimes);
        if (sent - kept > std::max(kLeastLateFrames, kLateToleranceSeconds * rate)) {
            std::cerr << "orhost: the take holds " << figures.keyTimes << " of the " << witness.FramesSent()
                      << " frames the server sent while it recorded: the other "
                      << witness.FramesSent() - figures.keyTimes
                      << " had not reached the host when the take stopped (the stream came "
                      << Seconds((sent - kept) / rate) << " late)" << std::endl;
            return kExitFramesMissing;
        }
    }
    // The device tells a stream silent for this long as lost: the host took no sample.
    if (figures.keyTimes > 0 && quiet > kLongestQuietSeconds) {
        std::cerr << "orhost: " << missingKeys() << " while the stream went on: the host took no sample then"
                  << std::endl;
        return kExitFramesMissing;
    }
    if (figures.keyTimes == 0) {
        std::cerr << "orhost: the take holds no key" << std::endl;
        return 1;
    }
    return 0;
}

// Sets the device's key-every-frame switch as the user does: its check box on the panel;
// fails when the settings file does not hold it afterwards.
Result SetKeyEveryFrame(Host& host, FBDevice* device, bool on)
{
    auto* panel = dynamic_cast<FBLayout*>(host.ShowDevicePanel(device).ValueOr(nullptr));
    auto* checkBox = panel ? dynamic_cast<FBButton*>(FindControl(*panel, "ButtonEnableKeyEveryFrame")) : nullptr;
    if (!checkBox) return Result::Failure("the device's panel has no \"Key Every Frame\" check box");
    if (ReadControl(*checkBox).checked != on) PostUserAction(host, panel, [checkBox] { Click(*checkBox); });
    host.UIIdle();
    const bool set = ReadControl(*checkBox).checked == on;
    host.CloseDevicePanel(device);
    if (!set) return Result::Failure("the \"Key Every Frame\" check box did not take the click");
    // The device's Start reads the switch back from its settings file.
    return CheckDeviceSetting("KeyEveryFrame", on ? "1" : "0");
}

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    auto options = std::make_shared<RecordOptions>();
    command.add_option("--server", options->server, "Motion-capture server as HOST:PORT")->required();
    CLI::Option* seconds = command
                               .add_option("--seconds", options->seconds,
                                           "Length of the take (default: until SIGINT, SIGTERM or SIGHUP)")
                               ->check(TakeLength());
    command.add_flag("--timecode", options->timecode, "Use the stream's timecode for keys and the take's span");
    std::vector<std::string> rateNames;
    for (const auto& [name, rate] : Rates()) rateNames.push_back(name);
    command.add_flag("--key-every-frame", options->keyEveryFrame,
                     "Key every frame the server sends, at its own rate (the panel's \"Key Every Frame\")");
    command.add_option("--timecode-rate", options->timecodeRate, "Rate to print timecode at (default: the stream's)")
        ->check(CLI::IsMember(rateNames));
    command.add_option("--out", options->out, "Save the scene to this file (its folder is checked before connecting)");
    command.add_option("--model", options->model, "Name of the model to bind the device to");
    command.add_option("--stream", options->streams, "Data to stream (written to the device's settings)")
        ->check(CLI::IsMember({"bones", "markers", "unlabeled"}))
        ->delimiter(',');
    command.add_flag("--reconnect", options->reconnect,
                     "While the stream is lost, reset the device (at most every 2 s, once the server answers) so keys "
                     "resume into the same curves");
    AddEvaluationRateOption(command, options->evaluationHz);
    command
        .add_option("--stall-input-ms", options->stallInputMs,
                    "Stall the host's input thread once for this long, halfway through the take, while the stream goes "
                    "on (a rehearsal of a host that falls behind)")
        ->check(CLI::Range(1, 600000))
        ->needs(seconds);
    command.footer(
        "Exit codes: 0 a whole take; 1 the device, the binding or the save failed, a setting the take depends on "
        "(--server, --stream, --timecode, --key-every-frame) could not be stored, or nothing was keyed; "
        "2 a wrong option or --out; 3 the stream was lost during the take (what was keyed is saved; the "
        "message says when the stream stopped and how long keys are missing); 4 the take misses what the server "
        "sent while the stream went on (keying every frame, frames dropped, never received, not keyed or not yet "
        "arrived by the stop; sampling, over 1 s without a key, or a stream that came over 1 s late): what was keyed "
        "is saved; the message says how much and why.");
    return [options, &global] {
        StopSignals signals;
        if (!options->out.empty()) {
            if (Result usable = CheckOutPath(options->out); !usable) {
                std::cerr << "orhost: " << usable.message << "\n";
                return 2;
            }
        }
        CommandStart start = StartCommand(global, options->server);
        if (start.exitCode != 0) return start.exitCode;
        Host* host = start.host.get();
        auto wants = [&](const char* kind) {
            return std::find(options->streams.begin(), options->streams.end(), kind) != options->streams.end() ? "1"
                                                                                                               : "0";
        };
        // The device reads these from its settings: a take must not run with other ones.
        const std::pair<const char*, std::string> choices[] = {{"StreamBones", wants("bones")},
                                                               {"StreamMarkers", wants("markers")},
                                                               {"StreamUnlabeledMarkers", wants("unlabeled")},
                                                               {"UseTimecode", options->timecode ? "1" : "0"}};
        Result stored = StoreServerSetting(start);
        for (const auto& [key, value] : choices)
            if (stored) stored = WriteDeviceSetting(key, value);
        if (!stored) {
            std::cerr << "orhost: " << stored.message << "\n";
            return 1;
        }

        FBDevice* device = AddDeviceOrSay(*host);
        if (!device) return 1;
        TextWatcher texts(device, std::cout);
        const auto giveUp = [&](const std::string& why) {
            std::cerr << "orhost: " << why << "\n";
            host->DeviceOperation(device, kOpDone);
            return 1;
        };
        host->DeviceOperation(device, kOpInit);
        if (Result set = SetKeyEveryFrame(*host, device, options->keyEveryFrame); !set) return giveUp(set.message);
        if (!host->DeviceOperation(device, kOpStart)) {
            texts.Show();
            SayStartFailed(device);
            host->DeviceOperation(device, kOpDone);
            return 1;
        }
        // Timecode is printed at the stream's own rate unless the user chose one.
        bool streamsRate = false;
        if (options->timecode && options->timecodeRate.empty()) {
            const Expected<ServerLook> look = LookAtServer(PrintableAddress(start.address, start.port), 1500);
            options->timecodeRate = look ? RateOfStandard(look->timecodeStandard) : "";
            streamsRate = !options->timecodeRate.empty();
            if (!streamsRate) {
                std::cerr << "orhost: warning: the stream's timecode rate is unknown ("
                          << (look ? "it carries no timecode" : look.message) << "); printing at 30 fps\n";
                options->timecodeRate = "30";
            }
        }
        FBModel* root = host->NewModel(ModelKind::Null, options->model);
        host->Bind(device, host->RootTemplate(device), root);
        texts.Show();
        // A binding on a catalogue the server could not give would make a take of nothing.
        if (device->Status.Get().str() != kBoundStatus)
            return giveUp("the binding was refused: " + device->Status.Get().str());
        if (const int signal = signals.Requested())
            return giveUp(std::string("stopped by ") + StopSignals::Name(signal) + " before the take began");

        FrameWitness witness(options->server);
        if (!global.stepped) host->RunThreaded(HostRates(options->evaluationHz));
        RunFor(*host, kFirstFramesSeconds, global.stepped);  // let the first frames arrive before the take starts
        const TakeRun run = RunTake(*host, device, witness, signals, *options, global.stepped);
        host->StopThreads();
        // What the device tells of the take at its end (keying every frame: frames it misses).
        const std::string status = device->Status.Get().str();
        const std::string information = device->Information.Get().str();
        FBTime recorded;
        recorded.SetSecondDouble(run.seconds);
        const TakeFigures figures = MeasureTake(device, *host->CurrentTake(),
                                                host->CurrentTake()->LocalTimeSpan.Get().GetStart() + recorded);
        PrintSummary(device, *host, *options, streamsRate, run, figures, witness);

        const int saved = SaveTake(*host, *options);
        const int judged = JudgeTake(*host, *options, run, figures, witness, status, information);
        host->DeviceOperation(device, kOpStop);
        host->DeviceOperation(device, kOpDone);
        return saved != 0 ? saved : judged;
    };
}

const CommandRegistration registration{"record", "Record a take from a server and summarise it", SetUp};

}  // namespace
}  // namespace orhost::cli
