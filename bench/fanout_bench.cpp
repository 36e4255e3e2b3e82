// fanout_bench PORT CLIENTS SECONDS: connects CLIENTS raw stream clients to a running server,
// asks each for every data kind, reads for SECONDS and prints, per client and in total, the
// frames received, the frames missed (gaps in the frame numbers) and the bytes per second.
// fanout_bench --loopback RECORDS CLIENTS SECONDS: the anchor for these clients: each is fed,
// over its own loopback socket, a frame of RECORDS unlabeled markers written back to back by
// a thread of its own, so what they take per second is what the clients themselves can read
// beside one another (the server's run is fair only while its rate is far below this).
// Run by bench/fanout.sh, which starts the server; by hand, not in the suite.
#include "lumbrel/checks.h"
#include "lumbrel/framing.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

#include <asio.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace lumbrel;
using Clock = std::chrono::steady_clock;

namespace {

struct Tally {
    std::uint64_t frames = 0;
    std::uint64_t missed = 0;
    std::uint64_t bytes = 0;
    std::string error;
};

// Reads frames from `socket` for `seconds` from the second frame on.
void RunClient(asio::ip::tcp::socket& socket, double seconds, Tally& tally)
{
    try {
        asio::write(socket, asio::buffer(wire::MakeHello(wire::kProtocolVersion, "fanout_bench")));
        asio::write(socket, asio::buffer(wire::MakeStreamOptions(static_cast<wire::DataKind>(
                                wire::DataKind::Segments | wire::DataKind::Markers | wire::DataKind::Unlabeled))));
        wire::MessageAssembler assembler;
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint64_t last = 0;
        std::string problem;
        Clock::time_point end{};
        for (;;) {
            const std::size_t n = socket.read_some(asio::buffer(buffer));
            assembler.Append(buffer.data(), n);
            while (auto message = assembler.Next()) {
                const wire::Envelope* envelope = wire::VerifyEnvelope(message->data, message->size, problem);
                if (!envelope) throw std::runtime_error("bad message: " + problem);
                const wire::Frame* frame = envelope->message_as_Frame();
                if (!frame) continue;
                // Counting starts with the second frame, once the stream has settled.
                if (end == Clock::time_point{}) {
                    end = Clock::now() +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
                } else {
                    ++tally.frames;
                    tally.bytes += message->size + wire::kLengthPrefixBytes;
                    if (frame->frame_number() > last + 1) tally.missed += frame->frame_number() - last - 1;
                }
                last = frame->frame_number();
                if (Clock::now() >= end) return;
            }
            if (assembler.Error()) throw std::runtime_error(*assembler.Error());
        }
    } catch (const std::exception& e) {
        tally.error = e.what();
    }
}

std::vector<Tally> RunServerClients(std::uint16_t port, int clients, double seconds)
{
    std::vector<Tally> tallies(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([port, seconds, &tally = tallies[i]] {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            asio::error_code ec;
            socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
            if (ec) {
                tally.error = "cannot connect: " + ec.message();
                return;
            }
            RunClient(socket, seconds, tally);
        });
    }
    for (auto& thread : threads) thread.join();
    return tallies;
}

// Frame numbers go up by one per message, as a server's would.
std::vector<Tally> RunLoopbackClients(int records, int clients, double seconds)
{
    const std::vector<wire::Vec3> unlabeled(static_cast<std::size_t>(records), wire::Vec3(7, 8, 9));
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> readers, writers;
    for (int i = 0; i < clients; ++i) {
        readers.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        readers.back()->connect(acceptor.local_endpoint());
        writers.push_back(std::make_unique<asio::ip::tcp::socket>(acceptor.accept()));
        writers.back()->set_option(asio::ip::tcp::no_delay(true));
    }
    std::vector<Tally> tallies(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&writer = *writers[i], &unlabeled] {
            flatbuffers::FlatBufferBuilder builder(64 * 1024);
            std::array<std::uint8_t, wire::kLengthPrefixBytes> prefix{};
            asio::error_code ec;
            for (std::uint64_t number = 1; !ec; ++number) {
                wire::FinishFrame(builder, {number, 1, wire::Timecode(), false, false, true, {}, {}, unlabeled});
                const auto size = static_cast<std::uint32_t>(builder.GetSize());
                prefix = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                          static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
                const std::array<asio::const_buffer, 2> buffers{
                    asio::buffer(prefix), asio::const_buffer(builder.GetBufferPointer(), builder.GetSize())};
                asio::write(writer, buffers, ec);  // ends when the reader has closed
            }
        });
        threads.emplace_back([&reader = *readers[i], seconds, &tally = tallies[i]] {
            RunClient(reader, seconds, tally);
            asio::error_code ec;
            reader.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            reader.close(ec);
        });
    }
    for (auto& thread : threads) thread.join();
    return tallies;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool loopback = argc == 5 && std::string(argv[1]) == "--loopback";
    if (argc != 4 && !loopback) {
        std::fprintf(stderr,
                     "usage: fanout_bench PORT CLIENTS SECONDS\n"
                     "       fanout_bench --loopback RECORDS CLIENTS SECONDS\n");
        return 2;
    }
    const int clients = std::atoi(argv[argc - 2]);
    const double seconds = std::atof(argv[argc - 1]);
    const auto started = Clock::now();
    const std::vector<Tally> tallies = loopback ? RunLoopbackClients(std::atoi(argv[2]), clients, seconds)
                                                : RunServerClients(static_cast<std::uint16_t>(std::atoi(argv[1])),
                                                                   clients, seconds);

    Tally total;
    int complete = 0;
    std::uint64_t slowest = tallies.empty() ? 0 : tallies.front().frames;
    for (int i = 0; i < clients; ++i) {
        const Tally& t = tallies[i];
        std::printf("client %2d: %8llu frames (%7.1f/s), %6llu missed, %7.1f MB/s%s%s\n", i,
                    static_cast<unsigned long long>(t.frames), static_cast<double>(t.frames) / seconds,
                    static_cast<unsigned long long>(t.missed), static_cast<double>(t.bytes) / seconds / 1e6,
                    t.error.empty() ? "" : ", ", t.error.c_str());
        total.frames += t.frames;
        total.missed += t.missed;
        total.bytes += t.bytes;
        slowest = std::min(slowest, t.frames);
        complete += t.missed == 0 && t.error.empty() && t.frames > 0;
    }
    std::printf(
        "total: %d of %d clients got every frame; %llu frames, %llu missed (%.2f %% received); %.2f GB/s; "
        "slowest client %.1f frames/s\n",
        complete, clients, static_cast<unsigned long long>(total.frames), static_cast<unsigned long long>(total.missed),
        100.0 * static_cast<double>(total.frames) / static_cast<double>(total.frames + total.missed),
        static_cast<double>(total.bytes) / seconds / 1e9, static_cast<double>(slowest) / seconds);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("these clients' processor: %.0f %% of one core over the run\n",
                100 * processor / std::chrono::duration<double>(Clock::now() - started).count());
    return complete == clients ? 0 : 1;
}
