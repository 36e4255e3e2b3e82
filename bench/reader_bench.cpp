// SampleFrame on 12 subjects of 50 segments and 50 markers each plus 500 unlabeled
// markers, streamed by an in-process server on loopback. Reports the time of one sample
// and the heap allocations it makes on the sampling thread (the client's own receive
// thread is not counted: it decodes frames whether or not anyone samples).
#include "allocation_counter.h"
#include "performer_scene.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lumbrel_server/engine.h"
#include "orhost/host_clock.h"
#include "os/os_services.h"
#include "reader/data_reader.h"

namespace {

void BM_SampleFrame(benchmark::State& state)
{
    orhost::HostClock::UseVirtual(ORSDK2019::FBTime(0));
    lumbrel::server::Engine engine({.bindAddress = "127.0.0.1", .port = 0, .frameRate = 20, .stepped = true});
    engine.SetSubjects(bench::PerformerScene(12, 50, 50));
    engine.SetUnlabeled(std::vector<lumbrel::server::Vec3>(500, {1, 2, 3}));
    engine.Start();

    TrelmDataReader reader;
    reader.SetHostAddress("127.0.0.1");
    reader.SetHostPort(std::to_string(engine.Port()));
    reader.mUnlabeledMarkerCount = 500;
    if (!reader.Connect(5)) {
        state.SkipWithError("cannot connect to the in-process server");
        return;
    }
    os::SleepMs(100);  // the server takes the wanted data kinds
    engine.Step();
    if (!reader.RefreshSceneDescription(false)) {
        state.SkipWithError("no scene description");
        return;
    }

    std::uint64_t allocations = 0;
    std::int64_t sampleTicks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.Step();
        os::SleepMs(1);  // the frame reaches the client, so GetFrame does not wait
        const std::uint64_t before = bench::AllocationsOnThisThread();
        state.ResumeTiming();
        const bool sampled = reader.SampleFrame(ORSDK2019::FBTime(++sampleTicks));
        state.PauseTiming();
        allocations += bench::AllocationsOnThisThread() - before;
        if (!sampled) state.SkipWithError("a sample failed");
        state.ResumeTiming();
    }
    state.counters["allocations_per_sample"] = benchmark::Counter(double(allocations) / double(state.iterations()));
    state.counters["records"] =
        double(reader.mSegments.size() + reader.mMarkers.size() + reader.mUnlabeledMarkers.size());
    orhost::HostClock::UseReal();
}
BENCHMARK(BM_SampleFrame)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
