// orhost demo [--out DIR] [--seconds N]: the whole road in one command. Serves walking
// performers with timecode on a free loopback port, loads the plug-in, adds the device, sets
// it up through its panel, goes online, binds a model, streams, records a take, saves the
// scene, reopens it in a fresh host and checks the device finds its models, then writes the
// panel, stage and curves pictures and prints a summary. The settings folder is DIR, so a
// user's own settings are never touched.
#include "command_registry.h"
#include "demo_live.h"
#include "demo_panel.h"
#include "demo_pictures.h"
#include "demo_reopen.h"
#include "session.h"

#include "lumbrel_server/engine.h"
#include "lumbrel_server/performers_stage.h"
#include "orhost/config_dir.h"
#include "orhost/panel_view.h"
#include "orhost_render/panel_picture.h"
#include "reader/scene_records.h"

#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

namespace orhost::cli {
namespace {

using namespace ORSDK2019;
namespace fs = std::filesystem;

constexpr double kLiveSeconds = 1.0;
// Input notifications every millisecond; evaluation at --evaluation-hz, by default at the
// device's pace, so every sample's values reach the output nodes before they are keyed
// (keys take the values evaluation last wrote).
constexpr double kInputIntervalMs = 1.0;
constexpr const char* kModelName = "Performers";
constexpr const char* kSceneFile = "demo.trelmscene";
constexpr const char* kSettingsFile = "TrelmOpticalDevice.txt";
constexpr FBTimeCode::Rate kTimecodeRate = FBTimeCode::FRAMES_30;

struct DemoOptions {
    std::string out = "demo-out";
    double seconds = 5.0;
    double evaluationHz = 0.0;
};

// Numbered steps on the terminal, and the one place a failed step ends the demo.
class Steps {
public:
    explicit Steps(int count) : mCount(count) {}
    void Begin(const std::string& what)
    {
        std::cout << "[" << ++mIndex << "/" << mCount << "] " << what << std::endl;
    }
    int Fail(const std::string& why) const
    {
        std::cout.flush();
        std::cerr << "orhost demo: step " << mIndex << " failed: " << why << std::endl;
        return 1;
    }

private:
    int mCount;
    int mIndex = 0;
};

std::string Timecode(FBTime time)
{
    FBTimeCode code(kTimecodeRate);
    code.SetTime(time);
    return code.AsString();
}

std::string Fixed(double value, int decimals)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

struct StageCounts {
    int subjects = 0, segments = 0, markers = 0, unlabeledSlots = 0;
};

void CountBelow(FBModelTemplate* parent, int* segments, int* markers)
{
    for (FBModelTemplate* child : parent->Children.Snapshot()) {
        if (child->Style.Get() == kFBModelTemplateSkeleton) ++*segments;
        if (child->Style.Get() == kFBModelTemplateMarker) ++*markers;
        CountBelow(child, segments, markers);
    }
}

// What the device's template tree holds: subject templates (the unlabeled group is no
// subject), their segments and labeled markers, and the unlabeled slots.
StageCounts CountStage(FBModelTemplate* root)
{
    StageCounts counts;
    for (FBModelTemplate* group : root->Children.Snapshot()) {
        if (group->Prefix.Get().str() == kUnlabeledSubjectName) {
            int ignored = 0;
            CountBelow(group, &ignored, &counts.unlabeledSlots);
            continue;
        }
        ++counts.subjects;
        CountBelow(group, &counts.segments, &counts.markers);
    }
    return counts;
}

// Keys of the device's output nodes in the take; unlabeled slots are never keyed, so the
// per-node figures count only nodes that have keys.
struct KeyFigures {
    std::size_t nodes = 0, keyedNodes = 0, fewest = 0, most = 0, total = 0;
    FBTime first = FBTime::Infinity, last = FBTime::MinusInfinity;
};

KeyFigures CountKeys(Host& host, FBDevice* device)
{
    KeyFigures figures;
    std::set<const FBAnimationNode*> outputs;
    for (FBAnimationNode* node : device->AnimationNodesOut()) outputs.insert(node);
    figures.nodes = outputs.size();
    for (const FBTakeCurve& recorded : host.CurrentTake()->GetCurves()) {
        if (!recorded.curve || !outputs.count(recorded.source)) continue;
        const std::vector<FBAnimationKey> keys = recorded.curve->GetKeys();
        if (keys.empty()) continue;
        figures.total += keys.size();
        figures.fewest = figures.keyedNodes == 0 ? keys.size() : std::min(figures.fewest, keys.size());
        figures.most = std::max(figures.most, keys.size());
        ++figures.keyedNodes;
        figures.first = std::min(figures.first, keys.front().mTime);
        figures.last = std::max(figures.last, keys.back().mTime);
    }
    return figures;
}

void PrintTable(const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    const std::string rule(width + 52, '-');
    std::cout << "\nSummary\n" << rule << "\n";
    for (const auto& [name, value] : rows) std::cout << std::left << std::setw(static_cast<int>(width) + 2) << name << value << "\n";
    std::cout << rule << std::endl;
}

std::string FileRow(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return path.string() + (error ? "  (missing)" : "  (" + std::to_string(size) + " bytes)");
}

int RunDemo(const DemoOptions& options, const GlobalOptions& global)
{
    Steps steps(12);
    const fs::path out = options.out;
    const fs::path scene = out / kSceneFile;
    const fs::path settings = out / kSettingsFile;
    const fs::path panelPng = out / "panel.png", stagePng = out / "stage.png", curvesPng = out / "curves.png";

    steps.Begin("Preparing " + out.string() + " (scene, settings and pictures go there)");
    std::error_code error;
    fs::create_directories(out, error);
    if (error) return steps.Fail("cannot make the folder " + out.string() + ": " + error.message());
    // Files of an earlier run must not pass for this run's.
    for (const fs::path& old : {scene, panelPng, stagePng, curvesPng}) fs::remove(old, error);
    SetConfigDir(fs::absolute(out));

    steps.Begin("Starting the motion-capture server (walking performers, timecode at 30 fps)");
    lumbrel::server::EngineOptions serverOptions;
    serverOptions.bind_address = "127.0.0.1";
    serverOptions.port = 0;
    serverOptions.timecode = lumbrel::server::TimecodeStandard::Frames30;
    serverOptions.timecode_start = {.hours = 1, .standard = lumbrel::server::TimecodeStandard::Frames30};
    lumbrel::server::Engine server(serverOptions);
    const lumbrel::server::PerformersOptions stageOptions;
    server.SetStage(lumbrel::server::MakePerformersStage(stageOptions));
    try {
        server.Start();
    } catch (const std::exception& failure) {
        return steps.Fail(std::string("the server did not start: ") + failure.what());
    }
    const std::string port = std::to_string(server.Port());
    std::cout << "  serving " << stageOptions.performers << " performers and " << stageOptions.unlabeled
              << " unlabeled markers on 127.0.0.1:" << port << " at " << server.FrameRate() << " frames/s\n";

    steps.Begin("Loading the plug-in and adding the device");
    auto host = std::make_unique<Host>();
    if (Result loaded = LoadTrelmPlugin(*host, global); !loaded) return steps.Fail(loaded.message);
    FBDevice* device = AddTrelmDevice(*host);
    if (!device) return steps.Fail(host->LastError());
    TextWatcher texts(device, std::cout);
    if (!host->DeviceOperation(device, kOpInit)) return steps.Fail("the device refused Init: " + device->Status.Get().str());
    texts.Show();

    steps.Begin("Setting up the device on its panel: server, bones, markers, unlabeled slots, timecode");
    auto* panel = dynamic_cast<FBLayout*>(host->ShowDevicePanel(device));
    if (!panel) return steps.Fail("the device has no panel: " + host->LastError());
    if (Result set = SetUpThroughPanel(*host, *panel, {"127.0.0.1", port, std::to_string(stageOptions.unlabeled)}); !set) return steps.Fail(set.message);
    std::cout << "  panel: address 127.0.0.1, port " << port << "; settings in " << settings.string() << "\n";

    steps.Begin("Going online (Start)");
    if (!host->DeviceOperation(device, kOpStart))
        return steps.Fail("the device did not start: " + device->Information.Get().str());
    texts.Show();

    steps.Begin(std::string("Binding the root template to a new model \"") + kModelName + "\"");
    FBModel* root = host->NewModel(ModelKind::Null, kModelName);
    if (!host->Bind(device, host->RootTemplate(device), root)) return steps.Fail("the host refused the binding");
    texts.Show();
    const StageCounts counts = CountStage(host->RootTemplate(device));
    if (counts.subjects == 0) return steps.Fail("the bound device shows no subject: " + device->Status.Get().str());
    std::cout << "  " << counts.subjects << " subjects, " << counts.segments << " segments, " << counts.markers
              << " markers, " << counts.unlabeledSlots << " unlabeled slots; " << host->Models().size()
              << " scene models\n";

    steps.Begin("Streaming live");
    ThreadRates rates = HostRates(options.evaluationHz);
    rates.inputIntervalMs = kInputIntervalMs;
    if (!host->RunThreaded(rates)) return steps.Fail("the host threads were running already");
    LiveStatusLine live(*host, device, kTimecodeRate, std::cout);
    live.Watch("live", kLiveSeconds);
    const std::uint64_t liveSamples = live.Last().samples;
    if (liveSamples == 0) {
        host->StopThreads();
        return steps.Fail("no sample arrived in " + Fixed(kLiveSeconds, 1) + " s: " + device->Information.Get().str());
    }

    steps.Begin("Recording a take of " + Fixed(options.seconds, 1) + " s");
    host->StartRecording();
    live.Watch("recording", options.seconds);
    host->StopRecording();
    host->StopThreads();
    const LiveFigures recorded = live.Last();
    const KeyFigures keys = CountKeys(*host, device);
    if (keys.total == 0) return steps.Fail("the take holds no key");
    const FBTimeSpan span = host->CurrentTake()->LocalTimeSpan;

    steps.Begin("Drawing panel.png, stage.png and curves.png");
    host->UIIdle();   // the panel shows the device's online state
    const auto drawPictures = [&]() -> Result {
        render::PanelPictureOptions panelPicture;
        panelPicture.scale = 2.0;
        if (Result drawn = render::WritePanelPng(*panel, DevicePanelBounds(), panelPng.string(), panelPicture); !drawn)
            return drawn;
        const std::string caption = "Stage at " + PublishedTimecode(kTimecodeRate) + "  (bound models, cm)";
        if (Result drawn = WriteStagePicture(*root, stagePng.string(), caption); !drawn) return drawn;
        const std::string firstSubject = server.Subjects().empty() ? "" : server.Subjects().front().name;
        return WriteCurvesPicture(*host, device, firstSubject, kTimecodeRate, curvesPng.string());
    };
    const Result drawn = drawPictures();
    render::ReleasePictureCaches();   // no picture follows
    if (!drawn) return steps.Fail(drawn.message);

    steps.Begin("Saving the scene");
    if (Result saved = host->SaveScene(scene.string()); !saved) return steps.Fail(saved.message);
    std::set<std::string> savedModels;
    for (FBModel* model : host->Models()) savedModels.insert(model->LongName.Get().str());
    const std::size_t savedModelCount = host->Models().size();

    steps.Begin("Stopping and shutting the device down");
    host->DeviceOperation(device, kOpStop);
    texts.Show();
    if (device->Online) return steps.Fail("the device is still online after Stop: " + device->Information.Get().str());
    host->DeleteDevice(device);
    host.reset();

    steps.Begin("Opening the scene in a fresh host and streaming again");
    const ReopenCheck reopened = CheckReopen(global, fs::absolute(out).string(), fs::absolute(scene).string(), savedModels);
    server.Stop();
    if (!reopened.ok) return steps.Fail(reopened.message);
    std::cout << "  the reopened device found its " << reopened.restoredModels << " models (bound to \""
              << reopened.boundModel << "\") and made none while it streamed " << reopened.samples << " samples\n";

    const double takeSeconds = (span.GetStop() - span.GetStart()).GetSecondDouble();
    PrintTable({
        {"server", "127.0.0.1:" + port + " (embedded), " + Fixed(server.FrameRate(), 0) + " frames/s, timecode 30 fps"},
        {"subjects", std::to_string(counts.subjects)},
        {"segments", std::to_string(counts.segments)},
        {"labeled markers", std::to_string(counts.markers)},
        {"unlabeled slots", std::to_string(counts.unlabeledSlots)},
        {"scene models", std::to_string(savedModelCount)},
        {"output nodes", std::to_string(keys.nodes)},
        {"samples taken", std::to_string(recorded.samples) + " (" + std::to_string(liveSamples) + " before the take)"},
        {"samples per second", Fixed(recorded.samplesPerSecond, 1)},
        {"keys recorded", std::to_string(keys.total) + " (" + std::to_string(keys.fewest) +
                              (keys.fewest == keys.most ? "" : " to " + std::to_string(keys.most)) + " on each of " +
                              std::to_string(keys.keyedNodes) + " nodes; unlabeled slots are not keyed)"},
        {"take span timecode", Timecode(span.GetStart()) + " to " + Timecode(span.GetStop()) + " (" +
                                   Fixed(takeSeconds, 3) + " s)"},
        {"key timecode", Timecode(keys.first) + " to " + Timecode(keys.last)},
        {"reopened scene", std::to_string(reopened.restoredModels) + " models restored, same names; " +
                               std::to_string(reopened.streamedModels) + " after streaming " +
                               std::to_string(reopened.samples) + " samples"},
        {"scene file", FileRow(scene)},
        {"settings file", FileRow(settings)},
        {"panel picture", FileRow(panelPng)},
        {"stage picture", FileRow(stagePng)},
        {"curves picture", FileRow(curvesPng)},
    });
    std::cout << "demo passed" << std::endl;
    return 0;
}

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    auto options = std::make_shared<DemoOptions>();
    command.add_option("--out", options->out,
                       "Folder for the scene, the pictures and the settings file (the host's settings folder for "
                       "this run, so --config-dir is not used)")
        ->capture_default_str();
    command.add_option("--seconds", options->seconds, "Length of the recorded take")
        ->check(CLI::Range(0.1, 600.0))
        ->capture_default_str();
    AddEvaluationRateOption(command, options->evaluationHz);
    return [options, &global] { return RunDemo(*options, global); };
}

const CommandRegistration registration{"demo", "Run the whole road once with an embedded server and show it", SetUp};

}  // namespace
}  // namespace orhost::cli
