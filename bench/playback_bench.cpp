// One tick's poses of a played file, as the engine asks for them, beside the anchor of the
// walking performers' poses (the default stage) in the same run:
//   BM_PosePerformers   2 performers of 22 segments and 41 markers (the anchor)
//   BM_PoseFile/N       file N of the test data: its joints sampled and chained, markers placed
// Counters: allocations per pose (once the output has its size) and segments posed.
//   build/default/bin/playback_bench --benchmark_repetitions=5
#include "allocation_counter.h"
#include "lumbrel_server/file_stage.h"
#include "lumbrel_server/performers_stage.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

using namespace lumbrel::server;

namespace {

const char* const kFiles[] = {"cmu/131_01.bvh", "assimp/huesitos.fbx",
                              "assimp/anims_with_full_rotations_between_keys.dae", "gltf/RiggedFigure.glb"};

void Measure(benchmark::State& state, const Stage& stage)
{
    std::vector<SubjectPose> poses;
    stage.Pose(0, poses);  // sizes the output once
    std::size_t segments = 0;
    for (const auto& pose : poses) segments += pose.segments.size();
    double seconds = 0;
    const std::uint64_t before = bench::AllocationsOnThisThread();
    for (auto _ : state) {
        seconds += 1.0 / 120;
        stage.Pose(seconds, poses);
        benchmark::DoNotOptimize(poses.data());
    }
    state.counters["allocs_per_pose"] = static_cast<double>(bench::AllocationsOnThisThread() - before) /
                                        static_cast<double>(state.iterations());
    state.counters["segments"] = static_cast<double>(segments);
}

void BM_PosePerformers(benchmark::State& state)
{
    const auto stage = MakePerformersStage({.performers = 2, .unlabeled = 0, .seed = 1});
    Measure(state, *stage);
}
BENCHMARK(BM_PosePerformers);

void BM_PoseFile(benchmark::State& state)
{
    const std::string path = std::string(TRELM_TEST_DATA_DIR) + "/" + kFiles[state.range(0)];
    if (!std::filesystem::exists(path)) {
        state.SkipWithError((path + " is absent").c_str());
        return;
    }
    const auto stage = MakeFileStage({.files = {{path, ""}}});
    state.SetLabel(std::filesystem::path(path).filename().string());
    Measure(state, *stage);
}
BENCHMARK(BM_PoseFile)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
