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
#include "orhost/host_side.h"
#include "orhost/panel_view.h"
#include "orhost_render/panel_picture.h"
#include "reader/unlabeled_name.h"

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

// How long StreamLive watches the device before the take. A device that delivers no sample in this
// time fails the demo there, before anything is recorded.
constexpr double kLiveSeconds = 1.0;
// Input notifications every millisecond; evaluation at --evaluation-hz, by default at the
// device's pace, so every sample's values reach the output nodes before they are keyed
// (keys take the values evaluation last wrote).
constexpr double kInputIntervalMs = 1.0;
// Names the scene model that BindModel makes and the step title quotes; both read this constant.
constexpr const char* kModelName = "Performers";
constexpr const char* kSceneFile = "demo.trelmscene";
constexpr const char* kSettingsFile = "TrelmOpticalDevice.txt";
// Used wherever the demo turns a time into text: live line, stage caption, curves axis and
// summary. StartServer sets the served timecode to 30 frames on its own, so change the two
// together or the shown frame numbers no longer match the stream's.
constexpr FBTimeCode::Rate kTimecodeRate = FBTimeCode::FRAMES_30;

struct DemoOptions {
    std::string out = "demo-out";
    double seconds = 5.0;
    // Zero leaves the choice to the default pace; StreamLive hands the value to HostRates
    // unchanged.
    double evaluationHz = 0.0;
};

// Converts at the demo's own rate, so a time 1.5 s after zero falls on frame 15 of second 1.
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

// Adds to the two counters without resetting them, so CountStage can run it over several groups
// and get their sum. A child of another style adds nothing, but its own children are still
// visited. The parent itself is not counted.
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
        // The unlabeled group is told apart by its prefix, not by its place among the children.
        // Its markers go into unlabeledSlots and the loop moves on before the subject count rises:
        // two subject groups and an unlabeled group of 8 markers give subjects 2 and
        // unlabeledSlots 8.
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
    // The extremes start reversed so that the first key replaces both through min and max. A take
    // without keys leaves them as they are, which is why RecordTake fails on a zero total before
    // the summary can print them.
    FBTime first = FBTime::Infinity, last = FBTime::MinusInfinity;
};

// Matches the take's curves to the device by the node each was recorded from, then folds their key
// counts together. Two curves of 149 and 150 keys give keyedNodes 2, fewest 149, most 150 and
// total 299.
KeyFigures CountKeys(Host& host, FBDevice* device)
{
    KeyFigures figures;
    std::set<const FBAnimationNode*> outputs;
    for (FBAnimationNode* node : orhost::HostSide::AnimationNodesOut(*device)) outputs.insert(node);
    figures.nodes = outputs.size();
    for (const FBTakeCurve& recorded : orhost::HostSide::GetCurves(*host.CurrentTake())) {
        // A take can hold curves from other sources, and entries without a curve; neither belongs
        // in the device's figures.
        if (!recorded.curve || !outputs.count(recorded.source)) continue;
        const std::vector<FBAnimationKey> keys = orhost::HostSide::GetKeys(*recorded.curve);
        // Skipped before any figure changes: an empty curve would pull fewest down to 0, and it
        // has no front or back key to read.
        if (keys.empty()) continue;
        figures.total += keys.size();
        // The first keyed curve sets fewest outright, because the initial 0 would win every later
        // min. This reads keyedNodes before it is raised below, so keep that order.
        figures.fewest = figures.keyedNodes == 0 ? keys.size() : std::min(figures.fewest, keys.size());
        figures.most = std::max(figures.most, keys.size());
        ++figures.keyedNodes;
        // Takes the first and last key as the earliest and latest, which relies on GetKeys
        // returning them in time order.
        figures.first = std::min(figures.first, keys.front().mTime);
        figures.last = std::max(figures.last, keys.back().mTime);
    }
    return figures;
}

void PrintTable(const std::vector<std::pair<std::string, std::string>>& rows)
{
    // The longest name sets the value column. With a longest name of 18 characters, values start
    // after 20 and the rule is 70 dashes, leaving 50 characters for a value; a longer value, such
    // as a long path, runs past the rule without being cut.
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    const std::string rule(width + 52, '-');
    std::cout << "\nSummary\n" << rule << "\n";
    for (const auto& [name, value] : rows)
        std::cout << std::left << std::setw(static_cast<int>(width) + 2) << name << value << "\n";
    std::cout << rule << std::endl;
}

std::string FileRow(const fs::path& path)
{
    // The error_code overload reports a missing file instead of throwing, so the summary still
    // prints its other rows.
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return path.string() + (error ? "  (missing)" : "  (" + std::to_string(size) + " bytes)");
}

// What the demo's steps share: the files, the server, the host and the device, and the
// figures the summary prints. Members are destroyed in reverse order, so the live line and
// the text watcher go before the host and the host before the server.
struct DemoRun {
    // Keeps references to both option structs, so they must outlive the run; RunDemo holds the run
    // on its stack for the length of its own call.
    DemoRun(const DemoOptions& demoOptions, const GlobalOptions& globalOptions)
        : options(demoOptions), global(globalOptions), out(demoOptions.out), scene(out / kSceneFile),
          settings(out / kSettingsFile), panelPng(out / "panel.png"), stagePng(out / "stage.png"),
          curvesPng(out / "curves.png")
    {
    }

    const DemoOptions& options;
    const GlobalOptions& global;
    // out must stay first in this list: members are initialized in the order of declaration, and
    // the other paths are built from it.
    const fs::path out, scene, settings, panelPng, stagePng, curvesPng;

    std::unique_ptr<lumbrel::server::Engine> server;
    const lumbrel::server::PerformersOptions stageOptions;
    std::string port;
    std::unique_ptr<Host> host;
    // A plain pointer to a device that lives in the host. ShutDown deletes the device and drops
    // the host, so the steps after it work from the figures copied below and not from device,
    // panel or root.
    FBDevice* device = nullptr;
    std::unique_ptr<TextWatcher> texts;
    FBLayout* panel = nullptr;
    FBModel* root = nullptr;
    std::unique_ptr<LiveStatusLine> live;

    StageCounts counts;
    // The device's sample count when the live phase ended. The count in recorded runs on from it,
    // so the summary shows this one as the part before the take.
    std::uint64_t liveSamples = 0;
    LiveFigures recorded;
    KeyFigures keys;
    FBTimeSpan span;
    // Names for the comparison after reopening. A set folds equal names into one, so the number of
    // models is kept separately.
    std::set<std::string> savedModels;
    std::size_t savedModelCount = 0;
    ReopenFigures reopened;
};

// Runs first because the settings folder has to be in place before a host and its device exist.
// The old settings file is not among those removed, so a repeated run begins with the earlier
// settings; SetUpPanel then clicks just the switches that differ.
Result PrepareFolder(DemoRun& run)
{
    std::error_code error;
    fs::create_directories(run.out, error);
    if (error) return Result::Failure("cannot make the folder " + run.out.string() + ": " + error.message());
    // Files of an earlier run must not pass for this run's.
    for (const fs::path& old : {run.scene, run.panelPng, run.stagePng, run.curvesPng}) fs::remove(old, error);
    // Made absolute so that the folder stays the same even if the working directory changes later.
    SetConfigDir(fs::absolute(run.out));
    return Result::Success();
}

Result StartServer(DemoRun& run)
{
    lumbrel::server::EngineOptions serverOptions;
    serverOptions.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the demo does not collide with a server already
    // running on this machine.
    serverOptions.port = 0;
    serverOptions.timecode = lumbrel::server::TimecodeStandard::Frames30;
    serverOptions.timecodeStart = {.hours = 1, .standard = lumbrel::server::TimecodeStandard::Frames30};
    run.server = std::make_unique<lumbrel::server::Engine>(serverOptions);
    run.server->SetStage(lumbrel::server::MakePerformersStage(run.stageOptions));
    // Start reports trouble by throwing, while RunDemo looks at Results; the catch turns one into
    // the other so the step fails with a message.
    try {
        run.server->Start();
    } catch (const std::exception& failure) {
        return Result::Failure(std::string("the server did not start: ") + failure.what());
    }
    // The real port is known only after Start. SetUpPanel types this string into the panel.
    run.port = std::to_string(run.server->Port());
    std::cout << "  serving " << run.stageOptions.performers << " performers and " << run.stageOptions.unlabeled
              << " unlabeled markers on 127.0.0.1:" << run.port << " at " << run.server->FrameRate() << " frames/s\n";
    return Result::Success();
}

// The plug-in has to be loaded before its device can be added, and the device must accept Init
// before the panel step uses it. Each failure returns at once, so run.device is set only when
// adding succeeded.
Result LoadAndAddDevice(DemoRun& run)
{
    run.host = std::make_unique<Host>();
    if (Result loaded = LoadTrelmPlugin(*run.host, run.global); !loaded) return loaded;
    const Expected<FBDevice*> added = AddTrelmDevice(*run.host);
    if (!added) return added.Status();
    run.device = *added;
    run.texts = std::make_unique<TextWatcher>(run.device, std::cout);
    if (!run.host->DeviceOperation(run.device, kOpInit))
        return Result::Failure("the device refused Init: " + run.device->Status.Get().str());
    run.texts->Show();
    return Result::Success();
}

Result SetUpPanel(DemoRun& run)
{
    const Expected<FBComponent*> shown = run.host->ShowDevicePanel(run.device);
    if (!shown) return Result::Failure("the device has no panel: " + shown.message);
    // The host hands back a general component, but the steps that follow look up controls in a
    // layout and draw it, so another kind of component ends the step here.
    run.panel = dynamic_cast<FBLayout*>(*shown);
    if (!run.panel) return Result::Failure("the device's panel is no layout");
    // Only the address, port and slot count are given; the four switches keep their defaults,
    // which are all on. The slot count equals the number of unlabeled markers the server was told
    // to serve, so each can have a slot.
    if (Result set = SetUpThroughPanel(*run.host, *run.panel,
                                       {"127.0.0.1", run.port, std::to_string(run.stageOptions.unlabeled)});
        !set)
        return set;
    std::cout << "  panel: address 127.0.0.1, port " << run.port << "; settings in " << run.settings.string() << "\n";
    return Result::Success();
}

// Comes after SetUpPanel, since the address and port the device is to connect to are typed there.
Result GoOnline(DemoRun& run)
{
    if (!run.host->DeviceOperation(run.device, kOpStart))
        return Result::Failure("the device did not start: " + run.device->Information.Get().str());
    run.texts->Show();
    return Result::Success();
}

Result BindModel(DemoRun& run)
{
    run.root = run.host->NewModel(ModelKind::Null, kModelName);
    // One binding, from the device's root template to a single new model. The model count printed
    // below is taken afterwards and so includes what the scene holds once bound.
    if (!run.host->Bind(run.device, run.host->RootTemplate(run.device), run.root))
        return Result::Failure("the host refused the binding");
    run.texts->Show();
    run.counts = CountStage(run.host->RootTemplate(run.device));
    // Stops here when no subject is present, because the curves picture later needs a subject's
    // templates and would fail with a less direct message.
    if (run.counts.subjects == 0)
        return Result::Failure("the bound device shows no subject: " + run.device->Status.Get().str());
    std::cout << "  " << run.counts.subjects << " subjects, " << run.counts.segments << " segments, "
              << run.counts.markers << " markers, " << run.counts.unlabeledSlots << " unlabeled slots; "
              << run.host->Models().size() << " scene models\n";
    return Result::Success();
}

// Leaves the host threads running on success: RecordTake goes on with the same stream and is the
// step that stops them. Nothing that needs the threads at rest may be put between the two.
Result StreamLive(DemoRun& run)
{
    ThreadRates rates = HostRates(run.options.evaluationHz);
    // Replaces just the input interval; the evaluation rate stays as HostRates worked it out from
    // the option.
    rates.inputIntervalMs = kInputIntervalMs;
    if (!run.host->RunThreaded(rates)) return Result::Failure("the host threads were running already");
    run.live = std::make_unique<LiveStatusLine>(*run.host, run.device, kTimecodeRate, std::cout);
    // Blocks this thread for the whole live phase while the host threads do the streaming.
    run.live->Watch("live", kLiveSeconds);
    run.liveSamples = run.live->Last().samples;
    if (run.liveSamples == 0) {
        // The success path leaves stopping to RecordTake, which does not run after a failure, so
        // the threads are stopped here before the run is torn down.
        run.host->StopThreads();
        return Result::Failure("no sample arrived in " + Fixed(kLiveSeconds, 1) +
                               " s: " + run.device->Information.Get().str());
    }
    return Result::Success();
}

// Recording starts and stops while the stream keeps running, so the take begins with samples
// already flowing. The watch between the two calls is what gives the take its length.
Result RecordTake(DemoRun& run)
{
    run.host->StartRecording();
    run.live->Watch("recording", run.options.seconds);
    run.host->StopRecording();
    // Stopped before the keys are counted, so that the take no longer changes while CountKeys and
    // the pictures read it.
    run.host->StopThreads();
    // Watch reads the figures once more on its closing pass, so these are from the end of the
    // recording and not from the refresh before it.
    run.recorded = run.live->Last();
    run.keys = CountKeys(*run.host, run.device);
    if (run.keys.total == 0) return Result::Failure("the take holds no key");
    // Copied now because the take goes away with the host in ShutDown, while the summary needs the
    // span after that.
    run.span = run.host->CurrentTake()->LocalTimeSpan;
    return Result::Success();
}

// Has to run before ShutDown: it reads the panel, the bound models, the current take and the
// published timecode, all of which need the host.
Result DrawPictures(DemoRun& run)
{
    run.host->UIIdle();  // the panel shows the device's online state
    // Wrapped in a lambda so that an early return from a failed picture still passes through the
    // cache release below.
    const auto draw = [&]() -> Result {
        render::PanelPictureOptions panelPicture;
        panelPicture.scale = 2.0;
        if (Result drawn = render::WritePanelPng(*run.panel, DevicePanelBounds(), run.panelPng.string(), panelPicture);
            !drawn)
            return drawn;
        const std::string caption = "Stage at " + PublishedTimecode(kTimecodeRate) + "  (bound models, cm)";
        if (Result drawn = WriteStagePicture(*run.root, run.stagePng.string(), caption); !drawn) return drawn;
        // WriteCurvesPicture builds its template names from this one, so the server's subject name
        // must match the prefix the device uses.
        const std::string firstSubject = run.server->Subjects().empty() ? "" : run.server->Subjects().front().name;
        return WriteCurvesPicture(*run.host, run.device, firstSubject, kTimecodeRate, run.curvesPng.string());
    };
    const Result drawn = draw();
    render::ReleasePictureCaches();  // no picture follows
    return drawn;
}

// Records the model names right after saving, while the host still exists; Reopen hands them to
// CheckReopen to compare with what the fresh host restores.
Result SaveScene(DemoRun& run)
{
    if (Result saved = run.host->SaveScene(run.scene.string()); !saved) return saved;
    for (FBModel* model : run.host->Models()) run.savedModels.insert(model->LongName.Get().str());
    run.savedModelCount = run.host->Models().size();
    return Result::Success();
}

// The order matters: stop the device, check that it went offline, delete it, then drop the live
// line and the host. The host must be gone before Reopen, which is meant to show that the saved
// scene works without it.
Result ShutDown(DemoRun& run)
{
    // The result of the call is not used; the Online property below decides whether the stop
    // worked.
    run.host->DeviceOperation(run.device, kOpStop);
    run.texts->Show();
    if (run.device->Online)
        return Result::Failure("the device is still online after Stop: " + run.device->Information.Get().str());
    run.host->DeleteDevice(run.device);
    // Released before the host because it keeps a reference to it.
    run.live.reset();
    run.host.reset();
    return Result::Success();
}

Result Reopen(DemoRun& run)
{
    // The server is still running at this point because the reopened device streams from it again.
    const Expected<ReopenFigures> reopened = CheckReopen(run.global, fs::absolute(run.out).string(),
                                                         fs::absolute(run.scene).string(), run.savedModels);
    // Stopped before the result is looked at, so it ends on the failing path as well as on the
    // good one.
    run.server->Stop();
    if (!reopened) return reopened.Status();
    run.reopened = *reopened;
    std::cout << "  the reopened device found its " << run.reopened.restoredModels << " models (bound to \""
              << run.reopened.boundModel << "\") and made none while it streamed " << run.reopened.samples
              << " samples\n";
    return Result::Success();
}

// Runs once all steps have succeeded, so the key times and file rows have something to show. It
// still asks the server for its frame rate, so the stopped server object must be kept until here.
void PrintSummary(const DemoRun& run)
{
    // The key row gives a range only when the nodes differ: with 40 keyed nodes it reads "150 on
    // each of 40 nodes" when fewest and most are both 150, and "149 to 150" when they are not.
    const KeyFigures& keys = run.keys;
    const double takeSeconds = (run.span.GetStop() - run.span.GetStart()).GetSecondDouble();
    PrintTable({
        {"server",
         "127.0.0.1:" + run.port + " (embedded), " + Fixed(run.server->FrameRate(), 0) + " frames/s, timecode 30 fps"},
        {"subjects", std::to_string(run.counts.subjects)},
        {"segments", std::to_string(run.counts.segments)},
        {"labeled markers", std::to_string(run.counts.markers)},
        {"unlabeled slots", std::to_string(run.counts.unlabeledSlots)},
        {"scene models", std::to_string(run.savedModelCount)},
        {"output nodes", std::to_string(keys.nodes)},
        {"samples taken",
         std::to_string(run.recorded.samples) + " (" + std::to_string(run.liveSamples) + " before the take)"},
        {"samples per second", Fixed(run.recorded.samplesPerSecond, 1)},
        {"keys recorded", std::to_string(keys.total) + " (" + std::to_string(keys.fewest) +
                              (keys.fewest == keys.most ? "" : " to " + std::to_string(keys.most)) + " on each of " +
                              std::to_string(keys.keyedNodes) + " nodes; unlabeled slots are not keyed)"},
        {"take span timecode",
         Timecode(run.span.GetStart()) + " to " + Timecode(run.span.GetStop()) + " (" + Fixed(takeSeconds, 3) + " s)"},
        {"key timecode", Timecode(keys.first) + " to " + Timecode(keys.last)},
        {"reopened scene", std::to_string(run.reopened.restoredModels) + " models restored, same names; " +
                               std::to_string(run.reopened.streamedModels) + " after streaming " +
                               std::to_string(run.reopened.samples) + " samples"},
        {"scene file", FileRow(run.scene)},
        {"settings file", FileRow(run.settings)},
        {"panel picture", FileRow(run.panelPng)},
        {"stage picture", FileRow(run.stagePng)},
        {"curves picture", FileRow(run.curvesPng)},
    });
}

// One numbered line on the terminal per step; the first step that fails ends the demo.
struct DemoStep {
    // A function instead of a fixed string, so that a title can include values of the run such as
    // the folder or the take length. Both members are plain function pointers, so the lambdas in
    // the table cannot capture anything.
    std::string (*title)(const DemoRun&);
    Result (*run)(DemoRun&);
};

// The order is a chain of needs: each step uses what earlier ones left in DemoRun. Pictures and
// saving need the take and the live host, ShutDown ends that host, and Reopen needs the saved
// scene and the running server. The step count in the output follows the table's length.
const DemoStep kDemoSteps[] = {
    {[](const DemoRun& run) { return "Preparing " + run.out.string() + " (scene, settings and pictures go there)"; },
     PrepareFolder},
    {[](const DemoRun&) {
         return std::string("Starting the motion-capture server (walking performers, timecode at 30 fps)");
     },
     StartServer},
    {[](const DemoRun&) { return std::string("Loading the plug-in and adding the device"); }, LoadAndAddDevice},
    {[](const DemoRun&) {
         return std::string("Setting up the device on its panel: server, bones, markers, unlabeled slots, timecode");
     },
     SetUpPanel},
    {[](const DemoRun&) { return std::string("Going online (Start)"); }, GoOnline},
    {[](const DemoRun&) { return std::string("Binding the root template to a new model \"") + kModelName + "\""; },
     BindModel},
    {[](const DemoRun&) { return std::string("Streaming live"); }, StreamLive},
    {[](const DemoRun& run) { return "Recording a take of " + Fixed(run.options.seconds, 1) + " s"; }, RecordTake},
    {[](const DemoRun&) { return std::string("Drawing panel.png, stage.png and curves.png"); }, DrawPictures},
    {[](const DemoRun&) { return std::string("Saving the scene"); }, SaveScene},
    {[](const DemoRun&) { return std::string("Stopping and shutting the device down"); }, ShutDown},
    {[](const DemoRun&) { return std::string("Opening the scene in a fresh host and streaming again"); }, Reopen},
};

// Returns the process exit code: 0 when all steps pass, 1 at the first failure. On failure the
// local run goes out of scope and its members clean up whatever the finished steps had made.
int RunDemo(const DemoOptions& options, const GlobalOptions& global)
{
    DemoRun run(options, global);
    const std::size_t count = std::size(kDemoSteps);
    for (std::size_t index = 0; index < count; ++index) {
        // Flushed at once so that the title is visible while a long step is still working.
        std::cout << "[" << index + 1 << "/" << count << "] " << kDemoSteps[index].title(run) << std::endl;
        if (Result done = kDemoSteps[index].run(run); !done) {
            // Standard output goes out first, so the error appears after the step's own lines when
            // both streams reach one terminal.
            std::cout.flush();
            std::cerr << "orhost demo: step " << index + 1 << " failed: " << done.message << std::endl;
            return 1;
        }
    }
    PrintSummary(run);
    std::cout << "demo passed" << std::endl;
    return 0;
}

CommandRun SetUp(CLI::App& command, const GlobalOptions& global)
{
    // Shared because the options outlive this function: the parser writes into the fields after
    // SetUp has returned, and the returned callable reads them later. Its copy of the pointer
    // keeps them alive.
    auto options = std::make_shared<DemoOptions>();
    command
        .add_option("--out", options->out,
                    "Folder for the scene, the pictures and the settings file (the host's settings folder for "
                    "this run, so --config-dir is not used)")
        ->capture_default_str();
    command.add_option("--seconds", options->seconds, "Length of the recorded take")
        ->check(CLI::Range(0.1, 600.0))
        ->capture_default_str();
    AddEvaluationRateOption(command, options->evaluationHz);
    // The global options are captured by reference because they are filled in after set-up; a copy
    // made here would hold the values from before parsing. The caller's object must therefore
    // outlive the callable.
    return [options, &global] { return RunDemo(*options, global); };
}

// Nothing refers to this object by name: constructing it is what registers the command, so
// removing it as unused would drop demo from the list.
const CommandRegistration registration{"demo", "Run the whole road once with an embedded server and show it", SetUp};

}  // namespace
}  // namespace orhost::cli
