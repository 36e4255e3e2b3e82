// The server's send path beside loopback TCP carrying the same messages, in the same run.
//   BM_ServerThroughput  the engine streaming a 7,000-record scene to the stream client at the
//                        asked rate (the argument, frames per second: past what it can send,
//                        its output must stay at its maximum); anchor: one thread writing that
//                        frame back to back into a loopback socket that another thread drains
//   BM_SendToGetFrame    from the moment the engine begins writing a frame (stamped inside
//                        the process through the engine's write probe) to GetFrame returning
//                        it, at 500 frames per second; anchor: the same message written at
//                        the same pace over loopback, stamped as the write begins and as its
//                        last byte is read
// Counters: GB/s of both and their ratio; median and p99 latencies in microseconds and the
// ratios. Run with --benchmark_repetitions=5 for medians.
#include "TrelmLumbrelSDK/Client.h"
#include "loopback_client.h"
#include "lumbrel/messages.h"
#include "lumbrel_server/engine.h"
#include "performer_scene.h"

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace lumbrel;
using Clock = std::chrono::steady_clock;
namespace CPP = TrelmLumbrelSDK::CPP;

namespace {

// 10 subjects of 350 segments and 250 markers, 1,000 unlabeled markers: 7,000 records.
constexpr int kSubjects = 10, kSegments = 350, kMarkers = 250, kUnlabeled = 1000;

// The frame the engine sends for this scene with every kind asked for.
wire::Bytes SceneFrame()
{
    const std::vector<wire::SegmentValue> segments(
        kSubjects * kSegments, wire::SegmentValue(wire::Vec3(1, 2, 3), wire::Quat(0, 0, 0, 1), false));
    const std::vector<wire::MarkerValue> markers(kSubjects * kMarkers, wire::MarkerValue(wire::Vec3(4, 5, 6), false));
    const std::vector<wire::Vec3> unlabeled(kUnlabeled, wire::Vec3(7, 8, 9));
    wire::FrameContent content{1, 1, wire::Timecode(1, 2, 3, 4, 0, 1), true, true, true, segments, markers, unlabeled};
    return wire::MakeFrame(content);
}

void StartScene(server::Engine& engine)
{
    engine.SetSubjects(bench::PerformerScene(kSubjects, kSegments, kMarkers));
    engine.SetUnlabeled(std::vector<server::Vec3>(kUnlabeled, server::Vec3{7, 8, 9}));
    engine.Start();
}

bool Connect(CPP::Client& client, server::Engine& engine)
{
    client.EnableSegmentData();
    client.EnableMarkerData();
    client.EnableUnlabeledMarkerData();
    return bench::ConnectToEngine(client, engine, std::chrono::milliseconds(200));
}

// A connected loopback pair: `out` writes, `in` reads.
struct LoopbackPair {
    asio::io_context io;
    asio::ip::tcp::socket out{io}, in{io};
    LoopbackPair()
    {
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        out.connect(acceptor.local_endpoint());
        in = acceptor.accept();
        out.set_option(asio::ip::tcp::no_delay(true));
    }
};

double RawBytesPerSecond(const wire::Bytes& frame, std::chrono::milliseconds duration)
{
    LoopbackPair pair;
    std::atomic<bool> running{true};
    std::thread drain([&] {
        std::vector<std::uint8_t> buffer(1 << 20);
        asio::error_code ec;
        while (!ec) pair.in.read_some(asio::buffer(buffer), ec);
    });
    std::uint64_t bytes = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < duration) {
        asio::write(pair.out, asio::buffer(frame));
        bytes += frame.size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pair.out.shutdown(asio::socket_base::shutdown_send);
    drain.join();
    return static_cast<double>(bytes) / seconds;
}

void BM_ServerThroughput(benchmark::State& state)
{
    const wire::Bytes frame = SceneFrame();
    const auto duration = std::chrono::milliseconds(2000);
    for (auto _ : state) {
        const double raw = RawBytesPerSecond(frame, duration);

        server::Engine engine(
            {.bindAddress = "127.0.0.1", .port = 0, .frameRate = static_cast<double>(state.range(0))});
        StartScene(engine);
        CPP::Client client;
        if (!Connect(client, engine)) return state.SkipWithError("cannot connect to the engine");
        std::atomic<bool> taking{true};
        std::thread taker([&] {
            while (taking.load()) client.GetFrame();
        });
        const auto sentBefore = engine.Clients().at(0).framesSent;
        const auto start = Clock::now();
        std::this_thread::sleep_for(duration);
        const auto sent = engine.Clients().at(0).framesSent - sentBefore;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        taking.store(false);
        taker.join();
        client.Disconnect();
        const double served = static_cast<double>(sent * frame.size()) / seconds;

        state.counters["frame_kB"] = static_cast<double>(frame.size()) / 1000;
        state.counters["server_frames_per_s"] = static_cast<double>(sent) / seconds;
        state.counters["server_GBps"] = served / 1e9;
        state.counters["raw_GBps"] = raw / 1e9;
        state.counters["server_over_raw"] = served / raw;
    }
}
BENCHMARK(BM_ServerThroughput)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

std::vector<double> RawOneWayMicroseconds(const wire::Bytes& frame, int count, std::chrono::microseconds period)
{
    LoopbackPair pair;
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
    std::vector<double> latencies;
    std::thread receiver([&] {
        std::vector<std::uint8_t> message(frame.size());
        for (int i = 0; i < count; ++i) {
            asio::read(pair.in, asio::buffer(message));
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent[i]).count());
        }
    });
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next += period);
        sent[i] = Clock::now();
        asio::write(pair.out, asio::buffer(frame));
    }
    receiver.join();
    return latencies;
}

void BM_SendToGetFrame(benchmark::State& state)
{
    const wire::Bytes frame = SceneFrame();
    constexpr double kRate = 500;
    constexpr int kFrames = 1500;
    for (auto _ : state) {
        const auto raw = RawOneWayMicroseconds(frame, kFrames,
                                               std::chrono::microseconds(static_cast<int>(1e6 / kRate)));

        constexpr std::size_t kRing = 1 << 14;
        static std::array<std::atomic<std::int64_t>, kRing> stamps;
        server::Engine engine(
            {.bindAddress = "127.0.0.1", .port = 0, .frameRate = kRate, .frameWriteProbe = [](std::uint64_t number) {
                 stamps[number % kRing].store(Clock::now().time_since_epoch().count());
             }});
        StartScene(engine);
        CPP::Client client;
        if (!Connect(client, engine)) return state.SkipWithError("cannot connect to the engine");
        std::vector<double> served;
        while (served.size() < static_cast<std::size_t>(kFrames)) {
            if (client.GetFrame().Result != CPP::Result::Success) continue;
            const auto now = Clock::now().time_since_epoch().count();
            const auto number = client.GetFrameNumber().FrameNumber;
            const auto stamp = stamps[number % kRing].load();
            served.push_back(static_cast<double>(now - stamp) / 1000.0);  // steady_clock counts nanoseconds
        }
        client.Disconnect();

        const double rawMedian = Percentile(raw, 0.5), rawP99 = Percentile(raw, 0.99);
        const double median = Percentile(served, 0.5), p99 = Percentile(served, 0.99);
        state.counters["frame_kB"] = static_cast<double>(frame.size()) / 1000;
        state.counters["server_median_us"] = median;
        state.counters["server_p99_us"] = p99;
        state.counters["raw_median_us"] = rawMedian;
        state.counters["raw_p99_us"] = rawP99;
        state.counters["median_over_raw"] = median / rawMedian;
        state.counters["p99_over_raw"] = p99 / rawP99;
    }
}
BENCHMARK(BM_SendToGetFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
