// orhost record --server HOST:PORT --seconds N [--timecode] [--key-every-frame] [--out SCENE]:
// record a take as a user would (bind the root template to a new model, arm, play, stop)
// and summarise it.
#include "command_registry.h"
#include "server_check.h"
#include "session.h"

#include "orhost/config_dir.h"
#include "orhost/panel_user.h"
#include "orhost/panel_view.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

namespace orhost::cli {
namespace {

using namespace ORSDK2019;

struct RecordOptions {
    std::string server;
    double seconds = 0.0;
    bool timecode = false;
    bool keyEveryFrame = false;
    std::string timecodeRate;  // empty: the stream's own
    std::string out;
    std::string model = "Performers";
    std::vector<std::string> streams{"bones", "markers"};
};

const std::map<std::string, FBTimeCode::Rate>& Rates()
{
    static const std::map<std::string, FBTimeCode::Rate> rates{
        {"30", FBTimeCode::FRAMES_30}, {"25", FBTimeCode::PAL_25},   {"29.97", FBTimeCode::NTSC_FULL},
        {"29.97df", FBTimeCode::NTSC_DROP}, {"24", FBTimeCode::FILM_24}, {"23.976", FBTimeCode::FILM_23976}};
    return rates;
}

// The --timecode-rate name of a stream's timecode standard code; empty for none.
std::string RateOfStandard(int standardCode)
{
    static const char* const names[] = {"", "25", "29.97", "29.97df", "24", "23.976", "30"};
    return standardCode > 0 && standardCode < static_cast<int>(std::size(names)) ? names[standardCode] : "";
}

std::string AsTimecode(FBTime time, FBTimeCode::Rate rate)
{
    FBTimeCode code(rate);
    code.SetTime(time);
    return code.AsString();
}

std::string Seconds(FBTime time)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << time.GetSecondDouble() << " s";
    return text.str();
}

void PrintSummary(FBDevice* device, Host& host, const RecordOptions& options, bool streamsRate)
{
    const TemplateCounts counts = CountTemplates(device);
    // Recording keys each node into the take's curve for it.
    std::map<const FBAnimationNode*, std::size_t> keysPerNode;
    for (FBAnimationNode* node : device->AnimationNodesOut()) keysPerNode[node] = 0;
    FBTime first = FBTime::Infinity, last = FBTime::MinusInfinity;
    for (const FBTakeCurve& recorded : host.CurrentTake()->GetCurves()) {
        auto counted = keysPerNode.find(recorded.source);
        if (counted == keysPerNode.end() || !recorded.curve) continue;
        const std::vector<FBAnimationKey> keys = recorded.curve->GetKeys();
        counted->second += keys.size();
        if (!keys.empty()) {
            first = std::min(first, keys.front().mTime);
            last = std::max(last, keys.back().mTime);
        }
    }
    std::size_t fewest = 0, most = 0;
    for (auto it = keysPerNode.begin(); it != keysPerNode.end(); ++it) {
        fewest = it == keysPerNode.begin() ? it->second : std::min(fewest, it->second);
        most = std::max(most, it->second);
    }
    const std::size_t nodes = keysPerNode.size();
    std::cout << "subjects: " << counts.subjects << "\nsegments: " << counts.segments << "\nmarkers: " << counts.markers
              << "\nsamples taken: " << device->GetAckCount() << "\noutput nodes: " << nodes
              << "\nkeys per node: " << fewest << (fewest == most ? "" : " to " + std::to_string(most)) << "\n";
    if (most > 0) std::cout << "first key: " << Seconds(first) << "\nlast key: " << Seconds(last) << "\n";
    const FBTimeSpan span = host.CurrentTake()->LocalTimeSpan;
    std::cout << "take span: " << Seconds(span.GetStart()) << " to " << Seconds(span.GetStop()) << "\n";
    if (options.timecode) {
        const FBTimeCode::Rate rate = Rates().at(options.timecodeRate);
        std::cout << "timecode rate: " << options.timecodeRate << " fps" << (streamsRate ? " (the stream's)" : "") << "\n";
        std::cout << "take span timecode: " << AsTimecode(span.GetStart(), rate) << " to "
                  << AsTimecode(span.GetStop(), rate) << "\n";
        if (most > 0)
            std::cout << "key timecode: " << AsTimecode(first, rate) << " to " << AsTimecode(last, rate) << "\n";
    }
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

// Sets the device's key-every-frame switch as the user does: its check box on the panel.
bool SetKeyEveryFrame(Host& host, FBDevice* device, bool on)
{
    auto* panel = dynamic_cast<FBLayout*>(host.ShowDevicePanel(device));
    auto* checkBox = panel ? dynamic_cast<FBButton*>(FindControl(*panel, "ButtonEnableKeyEveryFrame")) : nullptr;
    if (!checkBox) {
        std::cerr << "orhost: the device's panel has no \"Key Every Frame\" check box\n";
        return false;
    }
    if (ReadControl(*checkBox).checked != on) PostUserAction(host, panel, [checkBox] { Click(*checkBox); });
    host.UIIdle();
    const bool set = ReadControl(*checkBox).checked == on;
    if (!set) std::cerr << "orhost: the \"Key Every Frame\" check box did not take the click\n";
    host.CloseDevicePanel(device);
    return set;
}

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    auto options = std::make_shared<RecordOptions>();
    command.add_option("--server", options->server, "Motion-capture server as HOST:PORT")->required();
    command.add_option("--seconds", options->seconds, "Length of the take")->required()->check(CLI::PositiveNumber);
    command.add_flag("--timecode", options->timecode, "Use the stream's timecode for keys and the take's span");
    std::vector<std::string> rateNames;
    for (const auto& [name, rate] : Rates()) rateNames.push_back(name);
    command.add_flag("--key-every-frame", options->keyEveryFrame,
                     "Key every frame the server sends, at its own rate (the panel's \"Key Every Frame\")");
    command.add_option("--timecode-rate", options->timecodeRate, "Rate to print timecode at (default: the stream's)")
        ->check(CLI::IsMember(rateNames));
    command.add_option("--out", options->out, "Save the scene to this file");
    command.add_option("--model", options->model, "Name of the model to bind the device to");
    command.add_option("--stream", options->streams, "Data to stream (written to the device's settings)")
        ->check(CLI::IsMember({"bones", "markers", "unlabeled"}))
        ->delimiter(',');
    return [options, &global] {
        CommandStart start = StartCommand(global, options->server);
        if (start.exitCode != 0) return start.exitCode;
        Host* host = start.host.get();
        auto wants = [&](const char* kind) {
            return std::find(options->streams.begin(), options->streams.end(), kind) != options->streams.end() ? "1" : "0";
        };
        StoreServerSetting(start);
        WriteDeviceSetting("StreamBones", wants("bones"));
        WriteDeviceSetting("StreamMarkers", wants("markers"));
        WriteDeviceSetting("StreamUnlabeledMarkers", wants("unlabeled"));
        WriteDeviceSetting("UseTimecode", options->timecode ? "1" : "0");

        FBDevice* device = AddDeviceOrSay(*host);
        if (!device) return 1;
        TextWatcher texts(device, std::cout);
        host->DeviceOperation(device, kOpInit);
        if (!SetKeyEveryFrame(*host, device, options->keyEveryFrame)) {
            host->DeviceOperation(device, kOpDone);
            return 1;
        }
        if (!host->DeviceOperation(device, kOpStart)) {
            texts.Show();
            SayStartFailed(device);
            host->DeviceOperation(device, kOpDone);
            return 1;
        }
        // Timecode is printed at the stream's own rate unless the user chose one.
        bool streamsRate = false;
        if (options->timecode && options->timecodeRate.empty()) {
            const ServerLook look = LookAtServer(PrintableAddress(start.address, start.port), 1500);
            options->timecodeRate = RateOfStandard(look.timecodeStandard);
            streamsRate = !options->timecodeRate.empty();
            if (!streamsRate) {
                std::cerr << "orhost: warning: the stream's timecode rate is unknown ("
                          << (look.reached ? "it carries no timecode" : look.problem) << "); printing at 30 fps\n";
                options->timecodeRate = "30";
            }
        }
        FBModel* root = host->NewModel(ModelKind::Null, options->model);
        host->Bind(device, host->RootTemplate(device), root);
        texts.Show();

        if (!global.stepped) host->RunThreaded();
        RunFor(*host, 0.2, global.stepped);  // let the first frames arrive before the take starts
        host->StartRecording();
        RunFor(*host, options->seconds, global.stepped);
        host->StopRecording();
        host->StopThreads();
        PrintSummary(device, *host, *options, streamsRate);

        int exitCode = 0;
        if (!options->out.empty()) {
            if (Result saved = host->SaveScene(options->out); saved) {
                std::cout << "scene saved: " << options->out << "\n";
            } else {
                std::cerr << "orhost: " << saved.message << "\n";
                exitCode = 1;
                if (const std::string elsewhere = SaveElsewhere(*host, options->out); !elsewhere.empty())
                    std::cout << "scene saved instead: " << elsewhere << "\n";
                else
                    std::cerr << "orhost: the take could not be saved anywhere and is lost with this process\n";
            }
        }
        host->DeviceOperation(device, kOpStop);
        host->DeviceOperation(device, kOpDone);
        return exitCode;
    };
}

const CommandRegistration registration{"record", "Record a take from a server and summarise it", SetUp};

}  // namespace
}  // namespace orhost::cli
