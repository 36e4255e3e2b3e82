// The client on a large scene: 12 subjects of 50 segments and 50 markers, 500 unlabeled.
//   BM_ReceiveFrame   decode + check + publish of one frame, as the receive thread does it
//   BM_TakeNewest     GetFrame's hand-over of a published frame
//   BM_ReadAllValues  one reader pass: every segment (translation and rotation), marker and
//                     unlabeled value of the current frame by name, through the public API
#include "performer_scene.h"
#include "TrelmLumbrelSDK/Client.h"
#include "frame_exchange.h"
#include "lumbrel/messages.h"
#include "lumbrel_server/engine.h"
#include "stream_decoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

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
    const std::vector<wire::SegmentValue> segments(kSubjects * kSegments,
                                                   wire::SegmentValue(wire::Vec3(1, 2, 3), wire::Quat(0, 0, 0, 1), false));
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
    if (client.Connect(("127.0.0.1:" + std::to_string(engine.Port())).c_str()).Result != CPP::Result::Success)
        return state.SkipWithError("cannot connect to the engine");
    engine.WaitForClients(1, std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // StreamOptions reach the engine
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
            for (const auto& marker : markers) sum += client.GetMarkerGlobalTranslation(subject.c_str(), marker.c_str()).Translation[1];
        }
        for (std::uint32_t i = 0; i < kUnlabeled; ++i) sum += client.GetUnlabeledMarkerGlobalTranslation(i).Translation[2];
    }
    benchmark::DoNotOptimize(sum);
    state.counters["values"] = kSubjects * (2 * kSegments + kMarkers) + kUnlabeled;
}
BENCHMARK(BM_ReadAllValues)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
