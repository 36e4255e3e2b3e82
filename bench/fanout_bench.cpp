// fanout_bench PORT CLIENTS SECONDS: connects CLIENTS raw stream clients to a running server,
// asks each for every data kind, reads for SECONDS and prints, per client and in total, the
// frames received, the frames missed (gaps in the frame numbers) and the bytes per second.
// Run by bench/fanout.sh, which starts the server; by hand, not in the suite.
#include "lumbrel/checks.h"
#include "lumbrel/framing.h"
#include "lumbrel/limits.h"
#include "lumbrel/messages.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

void RunClient(std::uint16_t port, double seconds, Tally& tally)
{
    try {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(socket, asio::buffer(wire::MakeHello(wire::kProtocolVersion, "fanout_bench")));
        asio::write(socket, asio::buffer(wire::MakeStreamOptions(
                                static_cast<wire::DataKind>(wire::DataKind::Segments | wire::DataKind::Markers |
                                                            wire::DataKind::Unlabeled))));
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
                    end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: fanout_bench PORT CLIENTS SECONDS\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int clients = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    std::vector<Tally> tallies(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(RunClient, port, seconds, std::ref(tallies[i]));
    for (auto& thread : threads) thread.join();

    Tally total;
    int complete = 0;
    for (int i = 0; i < clients; ++i) {
        const Tally& t = tallies[i];
        std::printf("client %2d: %8llu frames, %6llu missed, %7.1f MB/s%s%s\n", i,
                    static_cast<unsigned long long>(t.frames), static_cast<unsigned long long>(t.missed),
                    static_cast<double>(t.bytes) / seconds / 1e6, t.error.empty() ? "" : ", ", t.error.c_str());
        total.frames += t.frames;
        total.missed += t.missed;
        total.bytes += t.bytes;
        complete += t.missed == 0 && t.error.empty() && t.frames > 0;
    }
    std::printf("total: %d of %d clients got every frame; %llu frames, %llu missed (%.2f %% received); %.2f GB/s\n",
                complete, clients, static_cast<unsigned long long>(total.frames),
                static_cast<unsigned long long>(total.missed),
                100.0 * static_cast<double>(total.frames) / static_cast<double>(total.frames + total.missed),
                static_cast<double>(total.bytes) / seconds / 1e9);
    return complete == clients ? 0 : 1;
}
