// Saving and opening long takes: 4 performers (85 nodes each: 22 segments' translation and
// rotation, 41 markers) keyed 80 times a second, for 1, 10 and 60 minutes. The keys are
// made as the save asks for them, curve by curve (as the host gives a live take's), so the
// save's own memory is what it holds beyond the take; the open's is what it holds beyond
// the document it gives back.
//
// Counters (per run, one iteration each):
//   file_bytes_per_key      the file's size over the keys (a key: one component's time and
//                           value, 16 bytes of payload)
//   payload_MB              keys x 16 bytes
//   one_curve_MB            one node's keys x 3 components x 16 bytes: the goal for the
//                           extra memory of a save or an open
//   save_extra_MB           most heap in use during the save beyond what was in use before
//   open_extra_MB           most heap in use during the open beyond the document it gave
//   open_document_MB        the opened document's keys and everything else it holds
//   save_MBps, open_MBps    file bytes a second (the save includes flushing to disk)
//   anchor_write_MBps       the same number of bytes written with write() and fsync
//   anchor_parse_MBps       a SAX parse of the same file that does nothing with it
//                           (RapidJSON, 1 MiB reads)
// The file is read back right after it was written, so it comes from the page cache.
//
//   scene_file_bench                                     all three lengths (60 min: ~4.2 GB
//                                                        of file, ~4 GB of memory)
//   scene_file_bench --benchmark_filter='minutes:1/|minutes:10/'   the short ones
#include "allocation_counter.h"

#include "orhost/scene_file.h"

#include <benchmark/benchmark.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace orhost;

constexpr int kPerformers = 4;
constexpr int kSegments = 22;
constexpr int kMarkers = 41;
constexpr std::int64_t kTicksPerSample = 705'600'000 / 80;

SceneModel Model(const std::string& name, const char* className, std::size_t parent)
{
    SceneModel model;
    model.name = name;
    model.className = className;
    model.parent = parent;
    return model;
}

// Models, the device and one take whose curves leave their keys to the save's source.
SceneDocument TakeOfPerformers()
{
    SceneDocument doc;
    doc.currentTake = "Take 001";
    SceneTake take;
    take.name = "Take 001";
    take.layers = {{"BaseAnimation", {}}};
    SceneDevice device;
    device.className = "TrelmDeviceOptical";
    device.name = "Trelm Stream Device";
    device.fields = {{"NetworkAddress", {std::string("localhost")}}};
    doc.models.push_back(Model("Performers", "FBModelNull", kNoParent));
    for (int p = 0; p < kPerformers; ++p) {
        const std::string subject = "P" + std::to_string(p);
        doc.models.push_back(Model(subject + ":RootNode", "FBModelNull", 0));
        const std::size_t root = doc.models.size() - 1;
        for (int s = 0; s < kSegments; ++s) {
            const std::string name = subject + ":Segment" + std::to_string(s);
            doc.models.push_back(Model(name, "FBModelSkeleton", s == 0 ? root : doc.models.size() - 1));
            take.layers[0].curves.push_back({device.name, name + " Lcl Translation", {}});
            take.layers[0].curves.push_back({device.name, name + " Lcl Rotation", {}});
        }
        for (int m = 0; m < kMarkers; ++m) {
            const std::string name = subject + ":Marker" + std::to_string(m);
            doc.models.push_back(Model(name, "FBModelMarker", root));
            take.layers[0].curves.push_back({device.name, name + " Lcl Translation", {}});
        }
    }
    doc.devices = {device};
    doc.takes = {take};
    return doc;
}

SceneKey KeyAt(std::size_t curve, std::size_t index)
{
    const double x = static_cast<double>(index) * 0.0125;
    return {static_cast<std::int64_t>(index) * kTicksPerSample,
            {x * 1.7 + static_cast<double>(curve), 100.0 - x * 0.3, 955.25 + x / 7.0},
            2,
            0};
}

double Seconds(std::chrono::steady_clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// write() of as many bytes in 1 MiB pieces, then fsync: the disk's side of a save.
double WriteAnchorMBps(const std::filesystem::path& path, std::uintmax_t bytes)
{
    const std::string piece(1 << 20, 'A');
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string());
    for (std::uintmax_t left = bytes; left > 0;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uintmax_t>(left, piece.size()));
        if (::write(fd, piece.data(), size) != static_cast<ssize_t>(size)) throw std::runtime_error("write failed");
        left -= size;
    }
    ::fsync(fd);
    ::close(fd);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    std::filesystem::remove(path);
    return static_cast<double>(bytes) / 1e6 / seconds;
}

double ParseAnchorMBps(const std::filesystem::path& path)
{
    struct Nothing : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Nothing> {
    } handler;
    std::vector<char> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    rapidjson::FileReadStream in(file, buffer.data(), buffer.size());
    rapidjson::Reader reader;
    const bool parsed =
        !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(in, handler).IsError();
    std::fclose(file);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (!parsed) throw std::runtime_error("the anchor could not parse the file");
    return static_cast<double>(std::filesystem::file_size(path)) / 1e6 / seconds;
}

void BM_SaveAndOpenTake(benchmark::State& state)
{
    const std::size_t keysPerCurve = static_cast<std::size_t>(state.range(0)) * 60 * 80;
    const SceneDocument doc = TakeOfPerformers();
    const std::size_t curves = doc.takes[0].layers[0].curves.size();
    const double componentKeys = static_cast<double>(curves * keysPerCurve * 3);
    const SceneKeysOf keysOf = [&](std::size_t, std::size_t, std::size_t curve, std::vector<SceneKey>& keys) {
        keys.reserve(keysPerCurve);
        for (std::size_t i = 0; i < keysPerCurve; ++i) keys.push_back(KeyAt(curve, i));
    };
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::filesystem::path path = folder / ("scene_file_bench_" + std::to_string(::getpid()) + ".json");
    double saveSeconds = 0, openSeconds = 0, saveExtra = 0, openExtra = 0, openDocument = 0, fileBytes = 0;
    double writeAnchor = 0, parseAnchor = 0;
    for (auto _ : state) {
        bench::ResetPeakLiveBytes();
        std::uint64_t before = bench::LiveBytes();
        auto start = std::chrono::steady_clock::now();
        if (const orhost::Result saved = SaveSceneFile(path, doc, keysOf); !saved) {
            state.SkipWithError(saved.message.c_str());
            return;
        }
        saveSeconds = Seconds(std::chrono::steady_clock::now() - start);
        saveExtra = static_cast<double>(bench::PeakLiveBytes() - before);
        fileBytes = static_cast<double>(std::filesystem::file_size(path));

        before = bench::LiveBytes();
        bench::ResetPeakLiveBytes();
        start = std::chrono::steady_clock::now();
        Expected<SceneDocument> loaded = LoadSceneFile(path);
        openSeconds = Seconds(std::chrono::steady_clock::now() - start);
        if (!loaded) {
            state.SkipWithError(loaded.message.c_str());
            return;
        }
        const std::uint64_t after = bench::LiveBytes();
        openExtra = static_cast<double>(bench::PeakLiveBytes() - after);
        openDocument = static_cast<double>(after - before);
        const std::vector<SceneCurve>& read = loaded->takes[0].layers[0].curves;
        if (read.size() != curves || read[7].keys.size() != keysPerCurve ||
            read[7].keys.back() != KeyAt(7, keysPerCurve - 1)) {
            state.SkipWithError("the opened take is not the saved one");
            return;
        }
        *loaded = SceneDocument{};  // frees the document before the anchors run
        writeAnchor = WriteAnchorMBps(folder / ("scene_file_bench_anchor_" + std::to_string(::getpid())),
                                      static_cast<std::uintmax_t>(fileBytes));
        parseAnchor = ParseAnchorMBps(path);
    }
    std::filesystem::remove(path);
    const double mb = 1e6;
    state.counters["file_bytes_per_key"] = fileBytes / componentKeys;
    state.counters["payload_MB"] = componentKeys * 16 / mb;
    state.counters["one_curve_MB"] = static_cast<double>(keysPerCurve) * 3 * 16 / mb;
    state.counters["save_extra_MB"] = saveExtra / mb;
    state.counters["open_extra_MB"] = openExtra / mb;
    state.counters["open_document_MB"] = openDocument / mb;
    state.counters["save_MBps"] = fileBytes / mb / saveSeconds;
    state.counters["open_MBps"] = fileBytes / mb / openSeconds;
    state.counters["anchor_write_MBps"] = writeAnchor;
    state.counters["anchor_parse_MBps"] = parseAnchor;
}

}  // namespace

BENCHMARK(BM_SaveAndOpenTake)->ArgName("minutes")->Arg(1)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
