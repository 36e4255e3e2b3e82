// One whole sample of the optical device and each of its phases, at 1,000 and 10,000 catalogue
// records of one mix and at 10,000 of a bone-heavy one (subjects x (segments + markers) +
// unlabeled slots; see kScales), beside a
// flat copy of the same number of 3-double values, so the ratio shows what the device's
// walk costs over moving the bare numbers.
//
//   Sampling    the device's input notification while not recording: FetchSample pulls
//               the frame through the stream client and overwrites every record.
//   Evaluation  AnimationNodeNotify: every record's values into its output nodes.
//   Keying      RecordMarkerKeys + RecordSegmentKeys while the host records: every output
//               node's value keyed into the take's curve. "Growing" starts on empty curves
//               that grow over a take of the benchmark's length: the host's idle between
//               two samples makes room ahead in them, as its user-interface thread does, so
//               the keying itself moves into blocks made for it (and its allocations show
//               any growth left on the keying path); "Reserved" first records as many keys,
//               clears them (the curves keep their capacity) and then measures.
//   WholeSample the input notification while recording (sampling and keying) and then the
//               evaluation, on reserved curves.
//   WholeBesideAnchor  the whole sample and the anchor in turns (see BM_WholeBesideAnchor):
//               the counter ratio is the figure to quote.
//   Anchor      the sample's own work done by a plain loop on contiguous arrays: the same
//               values as the frame carries, copied in; each quaternion through the same
//               FBQuaternionToRotation; every value to centimetres; and a key appended per
//               keyed value (segments' two, labeled markers' one) into a curve of its own in
//               one reserved block, as WholeSample keys into reserved curves.
//   SampledRecording   the input notification while recording on the sampled path (one
//               sample of the newest frame, keyed from the nodes' values), reserved curves:
//               the anchor of keying every frame.
//   KeyQueuedFrame     the same notification keying every frame: one queued frame taken and
//               keyed from its own values, reserved curves.
//   KeyQueuedBacklog   kBacklogFrames queued frames keyed by as many notifications as it
//               takes (each stops after the device's keying budget); the time is reported
//               per frame (items are frames), notifications per backlog as a counter.
//   FlatCopy    a plain loop copying as many 3-double values between two arrays as one
//               sample moves (a segment carries two: translation and rotation).
//
// Anchor and FlatCopy are paced as the phases are (below), so all of them meet the same
// cache state; the ratios are printed against the anchor, and the whole sample's cost per
// record at each scale against that at the smallest.
//
// The timed calls are the device's own callbacks (DeviceIONotify, AnimationNodeNotify, the
// keying operations), made directly with the arguments the host would pass: the host's
// dispatch around them is the host's work.
//
// The host is stepped (virtual clock, every callback on this thread) and the in-process
// server is stepped too: a frame is made, reaches the client and the clock moves on while
// timing is paused, so a timed sample never waits for the network. Every phase is paced so:
// each timed call follows that untimed pause, as in a running host, where the input and
// evaluation threads come back every few milliseconds to caches that other work has
// cooled. Back to back, the same calls run up to about twice as fast, and the phases would
// no longer add up to the whole sample. Every iteration, the anchor's as each phase's,
// pauses the timer once: a pause and resume cost some microseconds of their own, which
// would otherwise weigh on one side only.
//
// Allocations are counted by a replaced global operator new on this thread only (the
// client's receive thread and the server's network thread are not counted) and reported
// per sample as the counter allocs_per_sample. Keying walks segments and labeled markers
// only (unlabeled slots are never keyed), so it moves fewer values than the flat copy.
//
//   sample_bench                                        every scale, then the ratios
//   sample_bench --benchmark_filter='records:1000(/|$)'  one scale (bones:10000: the other mix)
//   sample_bench --benchmark_filter='records:1000/' --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true  medians, the repetitions of the phases and
//       of the anchor interleaved, so a drift of the machine's speed over the run (a fifth on
//       a shared virtual machine) reaches all alike; with one scale the rig is made once
//
// The device is linked statically and registered here, as the device tests do; the
// plug-in library is not loaded, so there is one copy of the device in the process.
#include "allocation_counter.h"
#include "performer_scene.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "device/optical_device.h"
#include "fbsdk/fbsdk.h"
#include "lumbrel_server/engine.h"
#include "orhost/config_dir.h"
#include "orhost/host.h"
#include "orhost/host_clock.h"
#include "orhost/host_side.h"
#include "orhost/host_system.h"
#include "plugin/plugin_names.h"
#include "reader/data_reader.h"
#include "test_support/loopback_stage.h"

namespace {

using namespace ORSDK2019;

// The sampling period the host steps by: one more millisecond than the reader's 11 ms
// clock, so every input notification takes exactly one sample.
constexpr int kStepMs = 12;

struct Scale {
    const char* name;  // the benchmarks' suffix
    int subjects;
    int segments;    // per subject, a chain below one root
    int markers;     // per subject
    int unlabeled;   // slots
    int iterations;  // samples per benchmark run (also the length of a recorded take)

    int Records() const { return subjects * (segments + markers) + unlabeled; }
    // 3-double values of one sample: translation and rotation per segment, one per marker.
    int Values() const { return subjects * (2 * segments + markers) + unlabeled; }
};

// The first two hold the same mix of records (a fifth segments, a fifth labeled markers, the
// rest unlabeled slots), so their cost per record compares like with like; the third has as
// many records but twice the share of segments, the costliest kind (a conversion and two keys
// each), in chains twice as long. Fewer samples at 10,000 records keep the take's curves small.
constexpr Scale kScales[] = {
    {"records:1000", 4, 50, 50, 600, 1000},
    {"records:10000", 40, 50, 50, 6000, 200},
    {"bones:10000", 40, 100, 100, 2000, 200},
};

// A pose with nothing at zero or identity, so every conversion does its real work.
lumbrel::server::SubjectPose PoseOf(const Scale& scale, int subject)
{
    const double half = 0.5 * 0.4;  // half of a 0.4 rad turn
    const double axis = 1.0 / std::sqrt(3.0);
    lumbrel::server::SubjectPose pose;
    for (int j = 0; j < scale.segments; ++j)
        pose.segments.push_back({{10.0 + j, 20.0 + subject, 30.0},
                                 {axis * std::sin(half), axis * std::sin(half), axis * std::sin(half), std::cos(half)},
                                 false});
    for (int j = 0; j < scale.markers; ++j) pose.markers.push_back({{1.0 + j, 2.0 + subject, 3.0 * j}, false});
    return pose;
}

// A stepped host with one started, bound device against an in-process stepped server.
// One at a time: the host allows one per process.
class SampleRig {
public:
    explicit SampleRig(const Scale& scale) : mScale(scale)
    {
        mConfigDir = std::filesystem::temp_directory_path() / ("trelm-sample-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(mConfigDir);
        host = std::make_unique<orhost::Host>();
        orhost::SetConfigDir(mConfigDir);

        engine = std::make_unique<lumbrel::server::Engine>(
            lumbrel::server::EngineOptions{.bindAddress = "127.0.0.1", .port = 0, .frameRate = 120, .stepped = true});
        engine->SetSubjects(bench::PerformerScene(scale.subjects, scale.segments, scale.markers));
        for (int s = 0; s < scale.subjects; ++s) engine->SetPose("Performer" + std::to_string(s), PoseOf(scale, s));
        std::vector<lumbrel::server::Vec3> unlabeled;
        for (int j = 0; j < scale.unlabeled; ++j) unlabeled.push_back({-1.0 * j, 5.0, 7.0});
        engine->SetUnlabeled(unlabeled);
        engine->Start();

        if (!RegisterDeviceClassOnce()) {
            mError = "cannot register the device class";
            return;
        }
        const orhost::Expected<FBDevice*> added = host->AddDevice(trelm::plugin_names::kDeviceEntry);
        if (!added) {
            mError = "cannot add the device: " + added.message;
            return;
        }
        device = static_cast<TrelmSimpleDeviceOptical*>(*added);
        if (!host->DeviceOperation(device, kOpInit)) {
            mError = "device Init failed";
            return;
        }
        device->SetHostAddress("127.0.0.1");
        device->SetHostPort(std::to_string(engine->Port()).c_str());
        device->SetStreamBones(true);
        device->SetStreamMarkers(true);
        device->SetStreamUnlabeledMarkers(true);
        device->SetUnlabeledMarkerCount(scale.unlabeled);
        if (!StartDevice()) return;

        FBModel* root = host->NewModel(orhost::ModelKind::Null, "Performer");
        engine->Step();
        if (!host->Bind(device, host->RootTemplate(device), root) || !device->mModelBound || !device->Online) {
            mError = std::string("binding failed: ") + device->Information.Get().c_str();
            return;
        }
        if (Records() != std::size_t(scale.Records()) || Nodes() != std::size_t(scale.Values())) {
            mError = "catalogue of " + std::to_string(Records()) + " records and " + std::to_string(Nodes()) +
                     " nodes, not the scene's " + std::to_string(scale.Records()) + " and " +
                     std::to_string(scale.Values());
            return;
        }
        MeasureFrameLatency();
        // The first notification after Start only sets the reader's sampling clock going;
        // from the second on each takes one sample, of the newest frame.
        for (int i = 0; i < 3; ++i) {
            NextFrame();
            host->InputNotify();
        }
    }

    ~SampleRig()
    {
        device = nullptr;
        host.reset();
        engine.reset();
        orhost::DeleteAllTakes();
        orhost::SetConfigDir({});
        std::error_code ignored;
        std::filesystem::remove_all(mConfigDir, ignored);
    }

    SampleRig(const SampleRig&) = delete;
    SampleRig& operator=(const SampleRig&) = delete;

    const std::string& Error() const { return mError; }
    const Scale& GetScale() const { return mScale; }
    TrelmDataReader& Reader() const { return *device->mDataReader; }

    std::size_t Records() const
    {
        const TrelmDataReader& reader = Reader();
        return reader.mSegments.size() + reader.mMarkers.size() + reader.mUnlabeledMarkers.size();
    }
    std::size_t Nodes() const
    {
        return device->mSegmentTranslationNodes.size() + device->mSegmentRotationNodes.size() +
               device->mMarkerTranslationNodes.size();
    }

    // Untimed: the server makes the next frame, the host's idle runs (while recording it
    // makes room ahead in the take's curves, as the user-interface thread does between
    // two samples), the frame reaches the client and the host clock moves one sampling
    // period on. The idle comes before the wait, so the curves it walks are no warmer for
    // the timed keying than the rest.
    void NextFrame()
    {
        engine->Step();
        host->UIIdle();
        std::this_thread::sleep_for(mFrameSettle);
        host->Advance(orhost::ms(kStepMs));
    }

    std::uint64_t ClientFrameNumber() const { return Reader().mClient->GetFrameNumber().FrameNumber; }

    // The device's input notification as the host's input thread makes it, with the
    // arguments the host would pass (made by InputArguments, untimed). The host's dispatch
    // around the call (its locks, its count of acknowledgements, its timing of every
    // callback with a read of the kernel's figures) is the host's work, not the sample's,
    // so the phases call the device directly, as they call AnimationNodeNotify.
    struct InputCall {
        kDeviceIOs action;
        FBDeviceNotifyInfo info;
    };
    InputCall InputArguments() const
    {
        const FBPlayerControl player;
        return {player.IsPlaying ? kIOPlayModeRead : kIOStopModeRead,
                FBDeviceNotifyInfo(host->LocalTime(), orhost::HostClock::Now())};
    }
    void Input(InputCall& call) { device->DeviceIONotify(call.action, call.info); }

    std::unique_ptr<orhost::Host> host;
    std::unique_ptr<lumbrel::server::Engine> engine;
    TrelmSimpleDeviceOptical* device = nullptr;

private:
    static bool RegisterDeviceClassOnce()
    {
        static const bool registered = [] {
            TrelmSimpleDeviceOptical::AssignTypeId();
            return FBObject_Register("Boxes/Devices", "Trelm Stream Device", "Trelm Stream Device",
                                     TrelmSimpleDeviceOptical::CreateForHost, true, "");
        }();
        return registered;
    }

    // Start waits for a first frame, so a helper steps the server meanwhile.
    bool StartDevice()
    {
        const bool started = test_support::WhileServerTicks(*engine,
                                                            [&] { return host->DeviceOperation(device, kOpStart); });
        if (!started) {
            mError = std::string("device Start failed: ") + device->Information.Get().c_str();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return true;
    }

    // How long a frame takes from Step to the client, the worst of a few; a timed sample is
    // given three times that (and a millisecond) to find its frame already there.
    void MeasureFrameLatency()
    {
        std::chrono::steady_clock::duration worst{};
        for (int i = 0; i < 10; ++i) {
            const auto start = std::chrono::steady_clock::now();
            engine->Step();
            Reader().mClient->GetFrame();
            worst = std::max(worst, std::chrono::steady_clock::now() - start);
        }
        mFrameSettle = 3 * worst + std::chrono::milliseconds(1);
    }

    Scale mScale;
    std::filesystem::path mConfigDir;
    std::chrono::steady_clock::duration mFrameSettle{std::chrono::milliseconds(2)};
    std::string mError;
};

std::unique_ptr<SampleRig> gRig;

// The rig of this scale, made when the previous benchmark used another one.
SampleRig* RigFor(const Scale& scale, benchmark::State& state)
{
    if (!gRig || gRig->GetScale().name != scale.name) {
        gRig.reset();
        gRig = std::make_unique<SampleRig>(scale);
    }
    if (!gRig->Error().empty()) {
        state.SkipWithError(gRig->Error().c_str());
        return nullptr;
    }
    return gRig.get();
}

// The node an evaluation is asked for: the device's first output node (it writes them all).
FBAnimationNode* EvaluatedNode(const SampleRig& rig)
{
    const std::vector<FBAnimationNode*> nodes = orhost::HostSide::AnimationNodesOut(*rig.device);
    return nodes.empty() ? nullptr : nodes.front();
}

void ReportCounts(benchmark::State& state, const SampleRig& rig, std::uint64_t allocations)
{
    const double samples = double(state.iterations());
    state.counters["allocs_per_sample"] = double(allocations) / samples;
    state.counters["records"] = double(rig.Records());
    state.counters["values"] = double(rig.GetScale().Values());
}

// A new current take, recorded into. With reserve, every curve first takes as many keys as
// the run will add (the scale's iterations unless keys says) and drops them again: the
// curves keep their capacity.
void BeginTake(SampleRig& rig, const std::string& name, bool reserve, int keys = 0)
{
    orhost::SetCurrentTake(orhost::AddTake(name));
    rig.host->StartRecording();
    if (!reserve) return;
    if (keys == 0) keys = rig.GetScale().iterations;
    for (int i = 1; i <= keys; ++i) {
        rig.device->RecordMarkerKeys(orhost::ms(kStepMs * i));
        rig.device->RecordSegmentKeys(orhost::ms(kStepMs * i));
    }
    for (const FBTakeCurve& curve : orhost::HostSide::GetCurves(*rig.host->CurrentTake()))
        if (curve.curve) curve.curve->ClearKeys();
}

// Stops recording and checks that every segment and labeled-marker node's curve took one
// key per sample (framesPerIteration per iteration) and the unlabeled slots' curves none
// (the device never keys slots).
void EndTake(SampleRig& rig, benchmark::State& state, int framesPerIteration = 1)
{
    rig.host->StopRecording();
    const std::vector<FBTakeCurve> curves = orhost::HostSide::GetCurves(*rig.host->CurrentTake());
    const std::size_t keyed = rig.Nodes() - rig.Reader().mUnlabeledMarkers.size();
    std::size_t full = 0;
    std::size_t empty = 0;
    for (const FBTakeCurve& curve : curves) {
        if (!curve.curve) continue;
        const int keys = curve.curve->GetKeyCount();
        full += keys == int(state.iterations()) * framesPerIteration;
        empty += keys == 0;
    }
    orhost::DeleteAllTakes();
    if (full != keyed || full + empty != curves.size())
        state.SkipWithError(("of " + std::to_string(curves.size()) + " curves " + std::to_string(full) +
                             " hold a key per sample and " + std::to_string(empty) + " none, not " +
                             std::to_string(keyed) + " and the rest")
                                .c_str());
}

// A sample the input notification did not take, or did not take of the newest frame (its
// frame reached the client later than the rig waits, as it now and then does on a busy
// machine), is counted: the time of such an iteration is not that of one sample. More than
// one in a hundred fails the benchmark. One iteration's sample is checked at the start of the
// next one's pause (Previous) or in Report, so that every iteration, as the anchor's, pauses
// the timer once.
struct SampleCheck {
    std::uint64_t acks = 0;
    std::uint64_t missed = 0;
    bool pending = false;

    // Before the next frame is made: checks the sample of the iteration before, if any;
    // true when it missed.
    bool Previous(const SampleRig& rig)
    {
        if (!pending) return false;
        pending = false;
        const std::uint64_t newest = rig.engine->FrameNumber() - 1;  // frames count from 0
        const bool miss = orhost::HostSide::GetAckCount(*rig.device) != acks + 1 || rig.ClientFrameNumber() != newest;
        missed += miss;
        return miss;
    }
    // Just before the timed notification.
    void Before(const SampleRig& rig)
    {
        acks = orhost::HostSide::GetAckCount(*rig.device);
        pending = true;
    }
    void Report(benchmark::State& state, const SampleRig& rig)
    {
        Previous(rig);
        state.counters["missed"] = double(missed);
        if (missed * 100 > std::uint64_t(state.iterations()))
            state.SkipWithError((std::to_string(missed) + " input notifications took no new sample").c_str());
    }
};

// Times one input notification an iteration, each with a new frame to sample, and counts
// what they allocate (the sum, returned); check sees whether each took its sample.
std::uint64_t TimeInputNotifications(benchmark::State& state, SampleRig& rig, SampleCheck& check)
{
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        check.Previous(rig);
        rig.NextFrame();
        check.Before(rig);
        SampleRig::InputCall input = rig.InputArguments();
        state.ResumeTiming();
        const std::uint64_t before = bench::AllocationsOnThisThread();
        rig.Input(input);
        const std::uint64_t after = bench::AllocationsOnThisThread();
        allocations += after - before;
    }
    return allocations;
}

void BM_Sampling(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    SampleCheck check;
    const std::uint64_t allocations = TimeInputNotifications(state, *rig, check);
    check.Report(state, *rig);
    ReportCounts(state, *rig, allocations);
}

void BM_Evaluation(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    FBEvaluateInfo info(rig->host->LocalTime(), orhost::HostClock::Now());
    FBAnimationNode* node = EvaluatedNode(*rig);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig->NextFrame();
        rig->host->InputNotify();
        state.ResumeTiming();
        const std::uint64_t before = bench::AllocationsOnThisThread();
        rig->device->AnimationNodeNotify(node, &info);
        const std::uint64_t after = bench::AllocationsOnThisThread();
        allocations += after - before;
    }
    // The last unlabeled slot's node carries the sampled position in centimetres.
    const TrelmDataReader& reader = rig->Reader();
    const auto& [key, slot] = *reader.mUnlabeledMarkers.rbegin();
    double value[3] = {};
    rig->device->mMarkerTranslationNodes.at(key)->ReadData(value);
    bool carried = value[0] != 0 || value[1] != 0 || value[2] != 0;
    for (int i = 0; i < 3; ++i) carried = carried && value[i] == slot->mTranslation[i] * 0.1;
    if (!carried) state.SkipWithError(("node " + key + " does not carry the sampled value").c_str());
    ReportCounts(state, *rig, allocations);
}

void RunKeying(benchmark::State& state, Scale scale, bool reserve)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    BeginTake(*rig, reserve ? "Reserved" : "Growing", reserve);
    std::uint64_t allocations = 0;
    int sample = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig->NextFrame();
        const FBTime time = orhost::ms(kStepMs * ++sample);
        state.ResumeTiming();
        const std::uint64_t before = bench::AllocationsOnThisThread();
        rig->device->RecordMarkerKeys(time);
        rig->device->RecordSegmentKeys(time);
        const std::uint64_t after = bench::AllocationsOnThisThread();
        allocations += after - before;
    }
    EndTake(*rig, state);
    ReportCounts(state, *rig, allocations);
}

void BM_KeyingGrowing(benchmark::State& state, Scale scale) { RunKeying(state, scale, false); }
void BM_KeyingReserved(benchmark::State& state, Scale scale) { RunKeying(state, scale, true); }

void BM_WholeSample(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    BeginTake(*rig, "Whole", true);
    FBAnimationNode* node = EvaluatedNode(*rig);
    std::uint64_t allocations = 0;
    SampleCheck check;
    for (auto _ : state) {
        state.PauseTiming();
        check.Previous(*rig);
        rig->NextFrame();
        check.Before(*rig);
        FBEvaluateInfo info(rig->host->LocalTime(), orhost::HostClock::Now());
        SampleRig::InputCall input = rig->InputArguments();
        state.ResumeTiming();
        const std::uint64_t before = bench::AllocationsOnThisThread();
        rig->Input(input);
        rig->device->AnimationNodeNotify(node, &info);
        const std::uint64_t after = bench::AllocationsOnThisThread();
        allocations += after - before;
    }
    EndTake(*rig, state);
    check.Report(state, *rig);
    ReportCounts(state, *rig, allocations);
}

// The frame's values laid out flat, as the anchor loop reads them: per segment a
// translation and a quaternion, per labeled marker and unlabeled slot a position.
struct FlatFrame {
    std::vector<std::array<double, 3>> segmentTranslations;
    std::vector<std::array<double, 4>> segmentRotations;
    std::vector<std::array<double, 3>> positions;  // labeled markers, then unlabeled slots
    std::size_t labeled = 0;
};

FlatFrame FlatFrameOf(const Scale& scale)
{
    FlatFrame frame;
    for (int s = 0; s < scale.subjects; ++s) {
        const lumbrel::server::SubjectPose pose = PoseOf(scale, s);
        for (const auto& segment : pose.segments) {
            frame.segmentTranslations.push_back({segment.translation.x, segment.translation.y, segment.translation.z});
            frame.segmentRotations.push_back(
                {segment.rotation.x, segment.rotation.y, segment.rotation.z, segment.rotation.w});
        }
        for (const auto& marker : pose.markers)
            frame.positions.push_back({marker.position.x, marker.position.y, marker.position.z});
    }
    frame.labeled = frame.positions.size();
    for (int j = 0; j < scale.unlabeled; ++j) frame.positions.push_back({-1.0 * j, 5.0, 7.0});
    return frame;
}

// The anchor's arrays and its one sample of work (see the file's comment).
class AnchorLoop {
public:
    explicit AnchorLoop(const Scale& scale)
        : mFrame(FlatFrameOf(scale)), mSegments(mFrame.segmentTranslations.size()), mPositions(mFrame.positions.size()),
          mKeysPerCurve(std::size_t(scale.iterations)), mTranslations(mSegments), mRotations(mSegments),
          mPlaces(mPositions), mNodeTranslations(mSegments), mNodeRotations(mSegments), mNodePlaces(mPositions),
          mKeys((2 * mSegments + mFrame.labeled) * mKeysPerCurve)
    {
    }

    // Sample number `sample` (from 0; below the scale's iterations), keyed at `time`.
    void Run(std::size_t sample, FBTime time)
    {
        for (std::size_t i = 0; i < mSegments; ++i) {
            mTranslations[i] = mFrame.segmentTranslations[i];
            const auto& q = mFrame.segmentRotations[i];
            FBVector3d rotation;
            FBQuaternionToRotation(rotation, FBVector4d(q[0], q[1], q[2], q[3]), kFBXYZ);
            mRotations[i] = {rotation[0], rotation[1], rotation[2]};
        }
        for (std::size_t i = 0; i < mPositions; ++i) mPlaces[i] = mFrame.positions[i];
        for (std::size_t i = 0; i < mSegments; ++i) {
            for (int j = 0; j < 3; ++j) mNodeTranslations[i][j] = mTranslations[i][j] * 0.1;
            mNodeRotations[i] = mRotations[i];
        }
        for (std::size_t i = 0; i < mPositions; ++i)
            for (int j = 0; j < 3; ++j) mNodePlaces[i][j] = mPlaces[i][j] * 0.1;
        const auto key = [&](std::size_t curve, const std::array<double, 3>& value) {
            mKeys[curve * mKeysPerCurve + sample] = {
                time, {value[0], value[1], value[2]}, kFBInterpolationCubic, kFBTangentModeAuto};
        };
        for (std::size_t i = 0; i < mFrame.labeled; ++i) key(i, mNodePlaces[i]);
        for (std::size_t i = 0; i < mSegments; ++i) {
            key(mFrame.labeled + 2 * i, mNodeTranslations[i]);
            key(mFrame.labeled + 2 * i + 1, mNodeRotations[i]);
        }
        benchmark::DoNotOptimize(mKeys.data());
        benchmark::ClobberMemory();
    }

private:
    const FlatFrame mFrame;
    const std::size_t mSegments;
    const std::size_t mPositions;
    const std::size_t mKeysPerCurve;
    // What the catalogue holds (mm, degrees), what the nodes hold (cm, degrees), and the
    // curves: one per keyed value, each with room for a key per sample.
    std::vector<std::array<double, 3>> mTranslations, mRotations, mPlaces;
    std::vector<std::array<double, 3>> mNodeTranslations, mNodeRotations, mNodePlaces;
    std::vector<FBAnimationKey> mKeys;
};

void BM_Anchor(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    AnchorLoop anchor(scale);
    std::size_t sample = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig->NextFrame();
        const FBTime time = orhost::ms(kStepMs * std::int64_t(sample + 1));
        state.ResumeTiming();
        anchor.Run(sample, time);
        ++sample;
    }
    state.counters["records"] = double(scale.Records());
    state.counters["values"] = double(scale.Values());
}

// The whole sample and the anchor in turns, each after its own pause, the order swapped
// every iteration: both meet the same machine from one moment to the next, so the ratio
// (the counter ratio; the time is the whole sample's) does not move with the speed of a
// shared machine from one repetition to the next as two separate benchmarks' do. Timed by
// hand, so neither side carries a pause of the timer.
void BM_WholeBesideAnchor(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    BeginTake(*rig, "Beside", true);
    FBAnimationNode* node = EvaluatedNode(*rig);
    AnchorLoop anchor(scale);
    using Clock = std::chrono::steady_clock;
    Clock::duration wholeTime{};
    Clock::duration anchorTime{};
    std::uint64_t pairs = 0;
    std::uint64_t allocations = 0;
    SampleCheck check;
    std::size_t sample = 0;
    // Each returns its own time; a pair whose sample missed its frame counts in neither sum.
    const auto timeWhole = [&](bool& missed) {
        rig->NextFrame();
        check.Before(*rig);
        FBEvaluateInfo info(rig->host->LocalTime(), orhost::HostClock::Now());
        SampleRig::InputCall input = rig->InputArguments();
        const std::uint64_t before = bench::AllocationsOnThisThread();
        const Clock::time_point start = Clock::now();
        rig->Input(input);
        rig->device->AnimationNodeNotify(node, &info);
        const Clock::duration took = Clock::now() - start;
        allocations += bench::AllocationsOnThisThread() - before;
        missed = check.Previous(*rig);  // before the anchor's turn makes the next frame
        return took;
    };
    const auto timeAnchor = [&] {
        rig->NextFrame();
        const FBTime time = orhost::ms(kStepMs * std::int64_t(sample + 1));
        const Clock::time_point start = Clock::now();
        anchor.Run(sample, time);
        return Clock::now() - start;
    };
    for (auto _ : state) {
        bool missed = false;
        Clock::duration took{};
        Clock::duration anchorTook{};
        if (sample % 2 == 0) {
            took = timeWhole(missed);
            anchorTook = timeAnchor();
        } else {
            anchorTook = timeAnchor();
            took = timeWhole(missed);
        }
        if (!missed) {
            wholeTime += took;
            anchorTime += anchorTook;
            ++pairs;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        ++sample;
    }
    EndTake(*rig, state);
    check.Report(state, *rig);
    ReportCounts(state, *rig, allocations);
    state.counters["anchor_us"] = std::chrono::duration<double, std::micro>(anchorTime).count() / double(pairs);
    state.counters["ratio"] = std::chrono::duration<double>(wholeTime) / std::chrono::duration<double>(anchorTime);
}

void BM_SampledRecording(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    BeginTake(*rig, "Sampled", true);
    SampleCheck check;
    const std::uint64_t allocations = TimeInputNotifications(state, *rig, check);
    EndTake(*rig, state);
    check.Report(state, *rig);
    ReportCounts(state, *rig, allocations);
}

// Frames one notification finds queued in BM_KeyQueuedBacklog: half a second at 120 Hz.
constexpr int kBacklogFrames = 60;

// Keying every frame from a new take on; turned off (and out of force) again by Finish.
struct EveryFrameTake {
    SampleRig& rig;
    EveryFrameTake(SampleRig& rig, const char* name, int keys) : rig(rig)
    {
        rig.device->SetKeyEveryFrame(true);
        BeginTake(rig, name, true, keys);
    }
    void Finish(benchmark::State& state, int framesPerIteration)
    {
        EndTake(rig, state, framesPerIteration);
        rig.device->SetKeyEveryFrame(false);
        rig.host->Play();  // the next transport start puts the sampled path back in force
        rig.host->Stop();
    }
};

// Steps the server until n more frames wait in the client's queue (each given its settle
// time, so none overtakes another on the way); false when one never arrived.
bool QueueFrames(SampleRig& rig, std::uint32_t n)
{
    const std::uint32_t target = rig.Reader().mClient->GetFrameQueueCount().QueuedFrames + n;
    for (std::uint32_t i = 0; i < n; ++i) rig.NextFrame();
    for (int wait = 0; wait < 1000 && rig.Reader().mClient->GetFrameQueueCount().QueuedFrames < target; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return rig.Reader().mClient->GetFrameQueueCount().QueuedFrames == target;
}

void BM_KeyQueuedFrame(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    EveryFrameTake take(*rig, "EveryFrame", scale.iterations);
    std::uint64_t allocations = 0;
    SampleCheck check;
    for (auto _ : state) {
        state.PauseTiming();
        check.Previous(*rig);
        if (!QueueFrames(*rig, 1)) ++check.missed;
        check.Before(*rig);
        SampleRig::InputCall input = rig->InputArguments();
        state.ResumeTiming();
        const std::uint64_t before = bench::AllocationsOnThisThread();
        rig->Input(input);
        const std::uint64_t after = bench::AllocationsOnThisThread();
        allocations += after - before;
    }
    take.Finish(state, 1);
    check.Report(state, *rig);
    ReportCounts(state, *rig, allocations);
}

void BM_KeyQueuedBacklog(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    const int iterations = std::max(1, scale.iterations / kBacklogFrames);
    EveryFrameTake take(*rig, "Backlog", iterations * kBacklogFrames);
    std::uint64_t allocations = 0;
    std::uint64_t missed = 0;
    std::uint64_t notifications = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!QueueFrames(*rig, kBacklogFrames)) ++missed;
        const std::uint64_t acks = orhost::HostSide::GetAckCount(*rig->device);
        SampleRig::InputCall input = rig->InputArguments();  // the host's clock stands still meanwhile
        state.ResumeTiming();
        const std::uint64_t before = bench::AllocationsOnThisThread();
        for (int i = 0; i < kBacklogFrames && orhost::HostSide::GetAckCount(*rig->device) < acks + kBacklogFrames;
             ++i) {
            rig->Input(input);
            ++notifications;
        }
        const std::uint64_t after = bench::AllocationsOnThisThread();
        state.PauseTiming();
        allocations += after - before;
        if (orhost::HostSide::GetAckCount(*rig->device) != acks + kBacklogFrames ||
            rig->ClientFrameNumber() != rig->engine->FrameNumber() - 1)
            ++missed;
        state.ResumeTiming();
    }
    take.Finish(state, kBacklogFrames);
    if (missed) state.SkipWithError((std::to_string(missed) + " notifications did not key the whole backlog").c_str());
    ReportCounts(state, *rig, allocations);
    state.counters["allocs_per_sample"] = double(allocations) / double(state.iterations() * kBacklogFrames);
    state.counters["notifications"] = double(notifications) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kBacklogFrames);
}

void BM_FlatCopy(benchmark::State& state, Scale scale)
{
    SampleRig* rig = RigFor(scale, state);
    if (!rig) return;
    const std::size_t values = std::size_t(scale.Values());
    std::vector<std::array<double, 3>> from(values);
    std::vector<std::array<double, 3>> to(values);
    for (std::size_t i = 0; i < values; ++i) from[i] = {double(i), 2.0 * double(i), 3.0 * double(i)};
    for (auto _ : state) {
        state.PauseTiming();
        rig->NextFrame();
        state.ResumeTiming();
        for (std::size_t i = 0; i < values; ++i) to[i] = from[i];
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["records"] = double(scale.Records());
    state.counters["values"] = double(values);
}

// Prints, after the usual table, each phase's time over the anchor of the same scale.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                mTimes[name] = run.GetAdjustedRealTime();
                mMedians[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !mMedians[name]) {
                mTimes[name] = run.GetAdjustedRealTime();
            }
        }
    }

    void PrintRatios() const
    {
        std::printf("\nratio to the anchor loop of the same scale (the sample's own work on flat arrays):\n");
        for (const Scale& scale : kScales) {
            const std::string suffix = std::string("/") + scale.name;
            const double anchor = TimeOf("Anchor" + suffix);
            if (anchor <= 0) continue;
            for (const char* phase :
                 {"Sampling", "Evaluation", "KeyingGrowing", "KeyingReserved", "WholeSample", "FlatCopy"}) {
                const double time = TimeOf(phase + suffix);
                if (time > 0) std::printf("  %-16s %-14s %8.2fx\n", phase, scale.name, time / anchor);
            }
        }
        std::printf("\nkeying every frame beside the sampled path (one recorded frame):\n");
        for (const Scale& scale : kScales) {
            const std::string suffix = std::string("/") + scale.name;
            const auto sampled = mTimes.find("SampledRecording" + suffix);
            if (sampled == mTimes.end() || sampled->second <= 0) continue;
            const double records = scale.Records();
            std::printf("  %-18s %-14s %9.2f us, %6.1f ns per record\n", "SampledRecording", scale.name,
                        sampled->second, 1000.0 * sampled->second / records);
            const std::pair<const char*, int> phases[] = {{"KeyQueuedFrame", 1}, {"KeyQueuedBacklog", kBacklogFrames}};
            for (const auto& [phase, frames] : phases) {
                const auto found = mTimes.find(phase + suffix);
                if (found == mTimes.end()) continue;
                const double perFrame = found->second / frames;
                std::printf("  %-18s %-14s %9.2f us, %6.1f ns per record, %5.2fx the sampled path\n", phase, scale.name,
                            perFrame, 1000.0 * perFrame / records, perFrame / sampled->second);
            }
        }
        const Scale& first = kScales[0];
        const double firstPerRecord = TimeOf(std::string("WholeSample/") + first.name) / first.Records();
        const double firstAnchorPerRecord = TimeOf(std::string("Anchor/") + first.name) / first.Records();
        if (firstPerRecord <= 0 || firstAnchorPerRecord <= 0) return;
        std::printf("\ncost per record over that of %s (whole sample; anchor):\n", first.name);
        for (const Scale& scale : kScales) {
            const std::string suffix = std::string("/") + scale.name;
            const double whole = TimeOf("WholeSample" + suffix) / scale.Records();
            const double anchor = TimeOf("Anchor" + suffix) / scale.Records();
            if (whole > 0 && anchor > 0)
                std::printf("  %-14s %6.2fx; %6.2fx\n", scale.name, whole / firstPerRecord,
                            anchor / firstAnchorPerRecord);
        }
    }

private:
    double TimeOf(const std::string& name) const
    {
        const auto found = mTimes.find(name);
        return found == mTimes.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> mTimes;
    std::map<std::string, bool> mMedians;
};

}  // namespace

int main(int argc, char** argv)
{
    orhost::HostClock::UseVirtual(FBTime(0));
    for (const Scale& scale : kScales) {
        const std::string suffix = std::string("/") + scale.name;
        const auto add = [&](const char* name, void (*function)(benchmark::State&, Scale), bool fixed) {
            auto* registered = benchmark::RegisterBenchmark((name + suffix).c_str(), function, scale);
            registered->Unit(benchmark::kMicrosecond);
            if (fixed) registered->Iterations(scale.iterations);
        };
        add("Sampling", BM_Sampling, true);
        add("Evaluation", BM_Evaluation, true);
        add("KeyingGrowing", BM_KeyingGrowing, true);
        add("KeyingReserved", BM_KeyingReserved, true);
        add("WholeSample", BM_WholeSample, true);
        add("Anchor", BM_Anchor, true);
        benchmark::RegisterBenchmark(("WholeBesideAnchor" + suffix).c_str(), BM_WholeBesideAnchor, scale)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->Iterations(scale.iterations);
        add("SampledRecording", BM_SampledRecording, true);
        add("KeyQueuedFrame", BM_KeyQueuedFrame, true);
        benchmark::RegisterBenchmark(("KeyQueuedBacklog" + suffix).c_str(), BM_KeyQueuedBacklog, scale)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(std::max(1, scale.iterations / kBacklogFrames));
        add("FlatCopy", BM_FlatCopy, true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    gRig.reset();
    benchmark::Shutdown();
    orhost::HostClock::UseReal();
    return 0;
}
