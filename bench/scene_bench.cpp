// Big scenes: Start, binding and Shutdown of the optical device with many unlabeled-marker
// slots, and the binding of one deep bone chain, each beside an anchor from the same run:
// the host objects that the work has to make and delete, made and deleted by a plain loop.
//
//   Slots/N     a stepped host and an in-process server streaming N unlabeled markers at
//               30 Hz: Start (connect, first frame), the binding of the root template (the
//               catalogue rebuild, N slot templates with their nodes, N marker models) and
//               Shutdown (the models, templates and nodes deleted again).
//   Chain/N     a restored scene description of one subject whose N segments form one
//               chain (as a scene opens it; the stream carries at most 512 segments per
//               subject): Init builds the tree, then the binding and Shutdown.
//   Anchor      per iteration, after the device's work: as many templates (linked as the
//               device links them), output nodes and models (parented the same way) made
//               and then deleted by a loop that does nothing else.
//
// Counters, each the median of the repetitions: start_s, bind_s, shutdown_s, and the
// anchors' make_anchor_s and delete_anchor_s; main_ms is the longest single call the host's
// main thread made into the device (what the host's user waits for without a redraw).
//
//   scene_bench                                   all sizes
//   scene_bench --benchmark_filter='Slots/16384'  one
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "device/optical_device.h"
#include "fbsdk/fbsdk.h"
#include "lumbrel_server/engine.h"
#include "orhost/config_dir.h"
#include "orhost/host.h"
#include "orhost/host_clock.h"
#include "plugin/plugin_names.h"
#include "reader/data_reader.h"

namespace {

using namespace ORSDK2019;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool RegisterDeviceClassOnce()
{
    static const bool registered = [] {
        TrelmSimpleDeviceOptical::AssignTypeId();
        return FBObject_Register("Boxes/Devices", "Trelm Stream Device", "Trelm Stream Device",
                                 TrelmSimpleDeviceOptical::CreateForHost, true, "");
    }();
    return registered;
}

// A host with its own settings folder, and one device added and initialised.
class Rig {
public:
    Rig()
    {
        mConfigDir = std::filesystem::temp_directory_path() / ("trelm-scene-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(mConfigDir);
        host = std::make_unique<orhost::Host>();
        orhost::SetConfigDir(mConfigDir);
        if (!RegisterDeviceClassOnce()) return;
        device =
            static_cast<TrelmSimpleDeviceOptical*>(host->AddDevice(trelm::plugin_names::kDeviceEntry).ValueOr(nullptr));
    }
    ~Rig()
    {
        device = nullptr;
        host.reset();
        orhost::SetConfigDir({});
        std::error_code ignored;
        std::filesystem::remove_all(mConfigDir, ignored);
    }

    std::unique_ptr<orhost::Host> host;
    TrelmSimpleDeviceOptical* device = nullptr;

private:
    std::filesystem::path mConfigDir;
};

struct Times {
    double start = 0;
    double bind = 0;
    double shutdown = 0;
    double makeAnchor = 0;
    double deleteAnchor = 0;
    double mainMs = 0;
};

// Times the device's shutdown (kOpDone) and notes the longest host callbacks of the run.
void TimeShutdown(Rig& rig, Times& sum)
{
    const auto start = Clock::now();
    rig.host->DeviceOperation(rig.device, kOpDone);
    sum.shutdown += SecondsSince(start);
    sum.mainMs = std::max(sum.mainMs, rig.host->LongestCallbacks().mainMs);
}

void Report(benchmark::State& state, const Times& sum)
{
    const double runs = double(state.iterations());
    state.counters["start_s"] = sum.start / runs;
    state.counters["bind_s"] = sum.bind / runs;
    state.counters["shutdown_s"] = sum.shutdown / runs;
    state.counters["make_anchor_s"] = sum.makeAnchor / runs;
    state.counters["delete_anchor_s"] = sum.deleteAnchor / runs;
    state.counters["main_ms"] = sum.mainMs;  // the longest, not a mean
}

// What an anchor makes beside its models: a root template, the templates below it and
// their output nodes (deleted by DeleteTemplates), and a root null for the models.
struct AnchorObjects {
    explicit AnchorObjects(int count)
    {
        templates.reserve(std::size_t(count));
        nodes.reserve(std::size_t(count));
    }
    // Unlinks and deletes the templates and their nodes, then the root template; the
    // models are the caller's, deleted before.
    void DeleteTemplates(TrelmSimpleDeviceOptical& device)
    {
        root->Children.RemoveAll();
        for (FBModelTemplate* made : templates) made->AnimationNodes.RemoveAll();
        for (FBAnimationNode* node : nodes) device.AnimationNodeDestroy(node);
        for (FBModelTemplate* made : templates) made->FBDelete();
        root->FBDelete();
    }

    FBModelTemplate* root = new FBModelTemplate("Anchor", "RootNode", kFBModelTemplateNull);
    FBModelNull* rootModel = new FBModelNull("Anchor:RootNode");
    std::vector<FBModelTemplate*> templates;
    std::vector<FBAnimationNode*> nodes;
};

// The objects a binding of `count` marker slots makes, made and deleted by a plain loop:
// a group template with a template and an output node per slot, a group null with a
// marker model per slot. Adds the two times to sum.
void SlotAnchor(TrelmSimpleDeviceOptical& device, int count, Times& sum)
{
    const auto start = Clock::now();
    AnchorObjects made(count);
    for (int i = 0; i < count; ++i) {
        const std::string name = "Anchor:" + std::to_string(i);
        auto* slot = new FBModelTemplate("Anchor", name.c_str(), kFBModelTemplateMarker);
        FBAnimationNode* node = device.AnimationNodeOutCreate(i, name.c_str(), "Lcl Translation", true, nullptr,
                                                              nullptr, false);
        slot->AnimationNodes.Add(node);
        made.root->Children.Add(slot);
        auto* marker = new FBModelMarker(name.c_str());
        made.rootModel->Children.Add(marker);
        slot->Model = marker;
        made.templates.push_back(slot);
        made.nodes.push_back(node);
    }
    sum.makeAnchor += SecondsSince(start);

    const auto deleting = Clock::now();
    for (int i = made.rootModel->Children.GetCount() - 1; i >= 0; --i) made.rootModel->Children[i]->FBDelete();
    made.rootModel->FBDelete();
    made.DeleteTemplates(device);
    sum.deleteAnchor += SecondsSince(deleting);
}

// The same for a chain of `count` segments: a template per segment linked under the one
// before, two nodes each, a skeleton per segment under the one before.
void ChainAnchor(TrelmSimpleDeviceOptical& device, int count, Times& sum)
{
    const auto start = Clock::now();
    AnchorObjects made(count);
    FBModelTemplate* parent = made.root;
    FBModel* parentModel = made.rootModel;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Anchor:Bone" + std::to_string(i);
        auto* segment = new FBModelTemplate("Anchor", name.c_str(), kFBModelTemplateSkeleton);
        for (const char* type : {"Lcl Translation", "Lcl Rotation"}) {
            FBAnimationNode* node = device.AnimationNodeOutCreate(2 * i, (name + type).c_str(), type, true, nullptr,
                                                                  nullptr, false);
            segment->AnimationNodes.Add(node);
            made.nodes.push_back(node);
        }
        parent->Children.Add(segment);
        auto* skeleton = new FBModelSkeleton(name.c_str());
        parentModel->Children.Add(skeleton);
        segment->Model = skeleton;
        made.templates.push_back(segment);
        parent = segment;
        parentModel = skeleton;
    }
    sum.makeAnchor += SecondsSince(start);

    const auto deleting = Clock::now();
    std::vector<FBModel*> chain;
    for (FBModel* at = made.rootModel; at->Children.GetCount() > 0; at = at->Children[0])
        chain.push_back(at->Children[0]);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->FBDelete();
    made.rootModel->FBDelete();
    for (FBModelTemplate* segment : made.templates) segment->Children.RemoveAll();
    made.DeleteTemplates(device);
    sum.deleteAnchor += SecondsSince(deleting);
}

void BM_Slots(benchmark::State& state)
{
    const int slots = int(state.range(0));
    lumbrel::server::Engine engine({.bindAddress = "127.0.0.1", .port = 0, .frameRate = 30});
    engine.SetSubjects({});
    engine.SetUnlabeled(std::vector<lumbrel::server::Vec3>(std::size_t(slots), {1, 2, 3}));
    engine.Start();
    Times sum;
    for (auto _ : state) {
        Rig rig;
        TrelmSimpleDeviceOptical* device = rig.device;
        if (!device || !rig.host->DeviceOperation(device, kOpInit)) {
            state.SkipWithError("cannot add and initialise the device");
            return;
        }
        device->SetHostAddress("127.0.0.1");
        device->SetHostPort(std::to_string(engine.Port()).c_str());
        device->SetStreamUnlabeledMarkers(true);
        device->SetUnlabeledMarkerCount(slots);

        auto start = Clock::now();
        if (!rig.host->DeviceOperation(device, kOpStart)) {
            state.SkipWithError(("Start failed: " + device->Information.Get().str()).c_str());
            return;
        }
        sum.start += SecondsSince(start);

        FBModel* root = rig.host->NewModel(orhost::ModelKind::Null, "Stage");
        start = Clock::now();
        rig.host->Bind(device, rig.host->RootTemplate(device), root);
        sum.bind += SecondsSince(start);
        if (!device->mModelBound || device->mMarkerTemplates.size() != std::size_t(slots)) {
            state.SkipWithError(("bound " + std::to_string(device->mMarkerTemplates.size()) + " slots").c_str());
            return;
        }

        TimeShutdown(rig, sum);

        SlotAnchor(*device, slots, sum);
    }
    Report(state, sum);
}

// The catalogue a scene open restores: one subject whose segments form one chain.
void RestoreChain(TrelmDataReader& reader, int count)
{
    reader.mSubjectNames = {"Bones"};
    for (int i = 0; i < count; ++i) {
        auto segment = std::make_unique<SegmentInfo>();
        segment->mSubjectName = "Bones";
        segment->mSegmentName = "Bone" + std::to_string(i);
        const std::string key = TrelmDataReader::MakeModelName(segment->mSegmentName, "Bones", false);
        segment->mIsRoot = i == 0;
        segment->mParentName = i == 0 ? key
                                      : TrelmDataReader::MakeModelName("Bone" + std::to_string(i - 1), "Bones", false);
        reader.mSegments[key] = std::move(segment);
    }
}

void BM_Chain(benchmark::State& state)
{
    const int count = int(state.range(0));
    Times sum;
    for (auto _ : state) {
        Rig rig;
        TrelmSimpleDeviceOptical* device = rig.device;
        if (!device) {
            state.SkipWithError("cannot add the device");
            return;
        }
        RestoreChain(*device->mDataReader, count);
        device->mRestoredFromScene = true;
        device->mModelName = "Stage";
        FBModel* root = rig.host->NewModel(orhost::ModelKind::Null, "Stage");

        auto start = Clock::now();
        rig.host->DeviceOperation(device, kOpInit);  // builds the restored tree
        rig.host->Bind(device, rig.host->RootTemplate(device), root);
        sum.bind += SecondsSince(start);
        if (device->mSegmentTemplates.size() != std::size_t(count) || root->Children.GetCount() != 1) {
            state.SkipWithError("the chain was not bound");
            return;
        }

        TimeShutdown(rig, sum);

        ChainAnchor(*device, count, sum);
    }
    Report(state, sum);
}

// clang-format off
BENCHMARK(BM_Slots)->Name("Slots")->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)
    ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain)->Name("Chain")->Arg(2000)->Arg(9090)
    ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// clang-format on

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
