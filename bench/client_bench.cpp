// The client on a large scene: 12 subjects of 50 segments and 50 markers, 500 unlabeled.
//   BM_ReceiveFrame   decode + check + publish of one frame, as the receive thread does it
//   BM_TakeNewest     GetFrame's hand-over of a published frame
//   BM_ReadAllValues  one reader pass: every segment (translation and rotation), marker and
//                     unlabeled value of the current frame by name, through the public API
// The by-name getters on a 10,000-record frame (40 subjects of 125 segments and 125 markers),
// queried in the reader's order (catalogue key order, "Subject:Subject_Name" byte-wise; a
// segment's translation, then its rotation):
//   BM_NamedGetters/1           the 15,000 getter calls of one frame through the public API,
//                               each frame taken with GetFrame first (outside the timing), so
//                               its values come cold from the receive thread, as the reader
//                               finds them
//   BM_NamedGetters/0           the same calls on the same frame again, its values in cache:
//                               what the getters themselves cost
//   BM_NamedGetters/2           as /1, each pass after a pause of about a host's sampling gap
//                               (kSamplingGap), as sample_bench paces its phases: the calls
//                               meet caches that cooled meanwhile
//   BM_NamedGetters_FlatAnchor  the same count of reads into flat value arrays by a
//                               precomputed index, copying the same values; /1 meets the
//                               getters' cache state (the same frame taken between passes,
//                               and its arrays written by another thread), /2 with the pause
//                               too, /0 reads them again
//   BM_NamedGetters_HashAnchor  the same count of lookups by subject and entry name in hash
//                               tables of string_view, then the value copy
// Run with --benchmark_filter=NamedGetters and compare the three in one run.
#include "TrelmLumbrelSDK/Client.h"
#include "allocation_counter.h"
#include "frame_exchange.h"
#include "loopback_client.h"
#include "lumbrel/messages.h"
#include "lumbrel_server/engine.h"
#include "performer_scene.h"
#include "stream_decoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

using namespace lumbrel;

namespace {

constexpr int kSubjects = 12, kSegments = 50, kMarkers = 50, kUnlabeled = 500;

struct WireScene {
    wire::Bytes description;
    wire::Bytes frame;
};

WireScene MakeWireScene()
{
    std::vector<wire::SubjectDescription> subjects;
    for (const auto& shape : bench::PerformerScene(kSubjects, kSegments, kMarkers)) {
        wire::SubjectDescription subject{shape.name, {}, shape.markers};
        for (const auto& segment : shape.segments) subject.segments.push_back({segment.name, segment.parent});
        subjects.push_back(subject);
    }
    const std::vector<wire::SegmentValue> segments(
        kSubjects * kSegments, wire::SegmentValue(wire::Vec3(1, 2, 3), wire::Quat(0, 0, 0, 1), false));
    const std::vector<wire::MarkerValue> markers(kSubjects * kMarkers, wire::MarkerValue(wire::Vec3(4, 5, 6), false));
    const std::vector<wire::Vec3> unlabeled(kUnlabeled, wire::Vec3(7, 8, 9));
    wire::FrameContent content{1, 1, wire::Timecode(1, 2, 3, 4, 0, 1), true, true, true, segments, markers, unlabeled};
    return {wire::MakeSceneDescription(1, subjects), wire::MakeFrame(content)};
}

void BM_ReceiveFrame(benchmark::State& state)
{
    const WireScene scene = MakeWireScene();
    const wire::Bytes description(scene.description.begin() + 4, scene.description.end());
    const wire::Bytes frame(scene.frame.begin() + 4, scene.frame.end());
    client::FrameExchange exchange;
    client::StreamDecoder decoder(exchange);
    if (decoder.Handle(description.data(), description.size())) state.SkipWithError("description refused");
    for (auto _ : state) {
        auto problem = decoder.Handle(frame.data(), frame.size());
        benchmark::DoNotOptimize(problem);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ReceiveFrame);

void BM_TakeNewest(benchmark::State& state)
{
    client::FrameExchange exchange;
    client::FrameData current;
    for (auto _ : state) {
        exchange.Publish();
        benchmark::DoNotOptimize(exchange.TakeNext(std::chrono::microseconds(0), current));
    }
}
BENCHMARK(BM_TakeNewest);

void BM_ReadAllValues(benchmark::State& state)
{
    server::Engine engine({.bindAddress = "127.0.0.1", .port = 0, .stepped = true});
    engine.SetSubjects(bench::PerformerScene(kSubjects, kSegments, kMarkers));
    std::vector<server::Vec3> unlabeled(kUnlabeled, server::Vec3{7, 8, 9});
    engine.SetUnlabeled(unlabeled);
    engine.Start();
    namespace CPP = TrelmLumbrelSDK::CPP;
    CPP::Client client;
    client.EnableSegmentData();
    client.EnableMarkerData();
    client.EnableUnlabeledMarkerData();
    if (!bench::ConnectToEngine(client, engine, std::chrono::milliseconds(100)))
        return state.SkipWithError("cannot connect to the engine");
    engine.Step();
    while (client.GetFrame().Result != CPP::Result::Success) {
    }
    std::vector<std::string> subjects, segments, markers;
    for (const auto& shape : bench::PerformerScene(kSubjects, kSegments, kMarkers)) {
        subjects.push_back(shape.name);
        if (segments.empty())
            for (const auto& segment : shape.segments) segments.push_back(segment.name);
        if (markers.empty()) markers = shape.markers;
    }
    double sum = 0;
    for (auto _ : state) {
        for (const auto& subject : subjects) {
            for (const auto& segment : segments) {
                sum += client.GetSegmentLocalTranslation(subject.c_str(), segment.c_str()).Translation[0];
                sum += client.GetSegmentLocalRotationQuaternion(subject.c_str(), segment.c_str()).Rotation[3];
            }
            for (const auto& marker : markers)
                sum += client.GetMarkerGlobalTranslation(subject.c_str(), marker.c_str()).Translation[1];
        }
        for (std::uint32_t i = 0; i < kUnlabeled; ++i)
            sum += client.GetUnlabeledMarkerGlobalTranslation(i).Translation[2];
    }
    benchmark::DoNotOptimize(sum);
    state.counters["values"] = kSubjects * (2 * kSegments + kMarkers) + kUnlabeled;
}
BENCHMARK(BM_ReadAllValues)->Unit(benchmark::kMicrosecond);

constexpr int kNamedSubjects = 40, kNamedSegments = 125, kNamedMarkers = 125;

// The pause before each pass of the paced variants (/2).
constexpr std::chrono::microseconds kSamplingGap{1500};

// One record as the reader asks for it: subject and entry name, and where the entry's value
// lies in the frame's flat value arrays.
struct NamedQuery {
    std::string subject;
    std::string name;
    std::uint32_t subjectIndex;
    std::uint32_t entry;
    std::uint32_t flat;
};

// Segments and markers of the scene, each kind in catalogue key order.
struct NamedQueries {
    std::vector<NamedQuery> segments;
    std::vector<NamedQuery> markers;
};

NamedQueries ReaderOrder(const std::vector<server::SubjectShape>& scene)
{
    NamedQueries queries;
    std::uint32_t firstSegment = 0, firstMarker = 0;
    for (std::uint32_t s = 0; s < scene.size(); ++s) {
        const auto& shape = scene[s];
        for (std::uint32_t i = 0; i < shape.segments.size(); ++i)
            queries.segments.push_back({shape.name, shape.segments[i].name, s, i, firstSegment + i});
        for (std::uint32_t i = 0; i < shape.markers.size(); ++i)
            queries.markers.push_back({shape.name, shape.markers[i], s, i, firstMarker + i});
        firstSegment += static_cast<std::uint32_t>(shape.segments.size());
        firstMarker += static_cast<std::uint32_t>(shape.markers.size());
    }
    const auto byKey = [](const NamedQuery& a, const NamedQuery& b) {
        return a.subject + ":" + a.subject + "_" + a.name < b.subject + ":" + b.subject + "_" + b.name;
    };
    std::sort(queries.segments.begin(), queries.segments.end(), byKey);
    std::sort(queries.markers.begin(), queries.markers.end(), byKey);
    return queries;
}

void SetNamedCounters(benchmark::State& state, const NamedQueries& queries)
{
    const auto lookups = 2 * queries.segments.size() + queries.markers.size();
    state.counters["records"] = static_cast<double>(queries.segments.size() + queries.markers.size());
    state.counters["lookups"] = benchmark::Counter(static_cast<double>(lookups),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

namespace CPP = TrelmLumbrelSDK::CPP;

// The 10,000-record scene streamed by a stepped engine to a client with segments and markers
// enabled. Take makes one frame and makes it current: the work every pass of /1 follows.
struct StreamedFrames {
    server::Engine engine{{.bindAddress = "127.0.0.1", .port = 0, .stepped = true}};
    CPP::Client client;

    bool Connect(const std::vector<server::SubjectShape>& scene)
    {
        engine.SetSubjects(scene);
        engine.Start();
        client.EnableSegmentData();
        client.EnableMarkerData();
        if (!bench::ConnectToEngine(client, engine, std::chrono::milliseconds(100))) return false;
        Take();
        return true;
    }

    void Take()
    {
        engine.Step();
        while (client.GetFrame().Result != CPP::Result::Success) {
        }
    }
};

void BM_NamedGetters(benchmark::State& state)
{
    const auto scene = bench::PerformerScene(kNamedSubjects, kNamedSegments, kNamedMarkers);
    const NamedQueries queries = ReaderOrder(scene);
    StreamedFrames frames;
    if (!frames.Connect(scene)) return state.SkipWithError("cannot connect to the engine");
    CPP::Client& client = frames.client;
    if (client.GetSegmentLocalTranslation(queries.segments[0].subject.c_str(), queries.segments[0].name.c_str())
            .Result != CPP::Result::Success)
        return state.SkipWithError("the frame carries no segment values");
    double sum = 0;
    const bool newFrames = state.range(0) != 0;
    const bool paced = state.range(0) == 2;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        if (newFrames) {
            state.PauseTiming();
            frames.Take();
            if (paced) std::this_thread::sleep_for(kSamplingGap);
            state.ResumeTiming();
        }
        const std::uint64_t before = bench::AllocationsOnThisThread();
        for (const NamedQuery& query : queries.segments) {
            const CPP::String subject(query.subject.c_str()), name(query.name.c_str());
            sum += client.GetSegmentLocalTranslation(subject, name).Translation[0];
            sum += client.GetSegmentLocalRotationQuaternion(subject, name).Rotation[3];
        }
        for (const NamedQuery& query : queries.markers)
            sum += client.GetMarkerGlobalTranslation(query.subject.c_str(), query.name.c_str()).Translation[1];
        allocations += bench::AllocationsOnThisThread() - before;
    }
    benchmark::DoNotOptimize(sum);
    SetNamedCounters(state, queries);
    // The getter calls' own, the first pass over a new scene (its places) included.
    state.counters["allocations_per_pass"] = static_cast<double>(allocations) /
                                             static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_NamedGetters)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// The values of a frame as the client keeps them, for the anchors.
struct FlatValues {
    std::vector<wire::SegmentValue> segments;
    std::vector<wire::MarkerValue> markers;
    FlatValues()
        : segments(kNamedSubjects * kNamedSegments,
                   wire::SegmentValue(wire::Vec3(1, 2, 3), wire::Quat(0, 0, 0, 1), false)),
          markers(kNamedSubjects * kNamedMarkers, wire::MarkerValue(wire::Vec3(4, 5, 6), false))
    {
    }
};

// The copy a getter makes of one value (Output_* records hold doubles and a flag).
struct Copied {
    double values[4];
    bool occluded;
};

inline Copied CopyTranslation(const wire::SegmentValue& value)
{
    return {{value.translation().x(), value.translation().y(), value.translation().z(), 0}, value.occluded()};
}
inline Copied CopyRotation(const wire::SegmentValue& value)
{
    return {{value.rotation().x(), value.rotation().y(), value.rotation().z(), value.rotation().w()}, value.occluded()};
}
inline Copied CopyPosition(const wire::MarkerValue& value)
{
    return {{value.position().x(), value.position().y(), value.position().z(), 0}, value.occluded()};
}

void BM_NamedGetters_FlatAnchor(benchmark::State& state)
{
    const auto scene = bench::PerformerScene(kNamedSubjects, kNamedSegments, kNamedMarkers);
    const NamedQueries queries = ReaderOrder(scene);
    StreamedFrames frames;
    if (!frames.Connect(scene)) return state.SkipWithError("cannot connect to the engine");
    FlatValues values;
    std::vector<std::uint32_t> segmentAt, markerAt;
    for (const NamedQuery& query : queries.segments) segmentAt.push_back(query.flat);
    for (const NamedQuery& query : queries.markers) markerAt.push_back(query.flat);
    FlatValues fresh;
    const bool newFrames = state.range(0) != 0;
    const bool paced = state.range(0) == 2;
    double sum = 0;
    for (auto _ : state) {
        if (newFrames) {
            // The same work between passes as the getters meet, and the values written on
            // another thread, as the receive thread leaves a frame.
            state.PauseTiming();
            frames.Take();
            std::thread([&] { values = fresh; }).join();
            if (paced) std::this_thread::sleep_for(kSamplingGap);
            state.ResumeTiming();
        }
        for (const std::uint32_t at : segmentAt) {
            sum += CopyTranslation(values.segments[at]).values[0];
            sum += CopyRotation(values.segments[at]).values[3];
        }
        for (const std::uint32_t at : markerAt) sum += CopyPosition(values.markers[at]).values[1];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    SetNamedCounters(state, queries);
}
BENCHMARK(BM_NamedGetters_FlatAnchor)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_NamedGetters_HashAnchor(benchmark::State& state)
{
    const auto scene = bench::PerformerScene(kNamedSubjects, kNamedSegments, kNamedMarkers);
    const NamedQueries queries = ReaderOrder(scene);
    const FlatValues values;
    // One table of subjects, and per subject one of segments and one of markers, as the
    // client's scene index keeps them.
    struct Subject {
        std::uint32_t firstSegment = 0, firstMarker = 0;
        std::unordered_map<std::string_view, std::uint32_t> segments, markers;
    };
    std::vector<Subject> subjects(scene.size());
    std::unordered_map<std::string_view, std::uint32_t> subjectIndex;
    std::uint32_t firstSegment = 0, firstMarker = 0;
    for (std::uint32_t s = 0; s < scene.size(); ++s) {
        subjectIndex.emplace(scene[s].name, s);
        subjects[s].firstSegment = firstSegment;
        subjects[s].firstMarker = firstMarker;
        for (std::uint32_t i = 0; i < scene[s].segments.size(); ++i)
            subjects[s].segments.emplace(scene[s].segments[i].name, i);
        for (std::uint32_t i = 0; i < scene[s].markers.size(); ++i) subjects[s].markers.emplace(scene[s].markers[i], i);
        firstSegment += static_cast<std::uint32_t>(scene[s].segments.size());
        firstMarker += static_cast<std::uint32_t>(scene[s].markers.size());
    }
    const auto segmentValue = [&](const char* subjectName, const char* name) -> const wire::SegmentValue& {
        const Subject& subject = subjects[subjectIndex.find(subjectName)->second];
        return values.segments[subject.firstSegment + subject.segments.find(name)->second];
    };
    const auto markerValue = [&](const char* subjectName, const char* name) -> const wire::MarkerValue& {
        const Subject& subject = subjects[subjectIndex.find(subjectName)->second];
        return values.markers[subject.firstMarker + subject.markers.find(name)->second];
    };
    double sum = 0;
    for (auto _ : state) {
        for (const NamedQuery& query : queries.segments) {
            sum += CopyTranslation(segmentValue(query.subject.c_str(), query.name.c_str())).values[0];
            sum += CopyRotation(segmentValue(query.subject.c_str(), query.name.c_str())).values[3];
        }
        for (const NamedQuery& query : queries.markers)
            sum += CopyPosition(markerValue(query.subject.c_str(), query.name.c_str())).values[1];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    SetNamedCounters(state, queries);
}
BENCHMARK(BM_NamedGetters_HashAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
