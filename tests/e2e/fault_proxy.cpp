// fault-proxy: a TCP relay between stream clients and a Lumbrel server that puts the
// faults of a real network into the server's stream, for the fault tests.
//
//   fault-proxy --listen-port 0 --server-port 801 [--delay-ms D] [--hold-every N --hold-ms H]
//
// Each accepted client gets its own connection to the server. Client to server, bytes pass
// as they come. Server to client, the relay reads whole messages (4-byte little-endian
// length, then the body) and forwards each in order, no earlier than D ms after it arrived;
// every Nth message (and so everything behind it) is held H ms more, as a congested link
// holds a packet. At run time:
//   SIGUSR1  garbles the body of the next server message on every connection (the length
//            stays, so the client reads a whole message that is not a valid one);
//   SIGUSR2  cuts every connection at once (both sides closed, as a pulled cable); new
//            clients are still accepted.
// Prints "fault-proxy listening on 127.0.0.1:PORT" when it accepts clients; runs until
// SIGINT or SIGTERM. Loopback only.
#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gRunning{true};
std::atomic<std::uint64_t> gGarbleRequests{0};
std::atomic<std::uint64_t> gCutRequests{0};

void OnStop(int) { gRunning = false; }
void OnGarble(int) { ++gGarbleRequests; }
void OnCut(int) { ++gCutRequests; }

struct Faults {
    int delayMs = 0;
    int holdEvery = 0;
    int holdMs = 0;
};

// Largest message body relayed; the server's own limit is far below.
constexpr std::uint32_t kLongestMessage = 64u << 20;

bool ReadFully(int fd, void* into, std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteFully(int fd, const std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One client and its connection to the server, with three threads: client to server,
// server to the queue, queue to client.
class Relay {
public:
    Relay(int client, int server, const Faults& faults) : mClient(client), mServer(server), mFaults(faults)
    {
        mGarblesSeen = gGarbleRequests.load();
        mThreads.emplace_back([this] { Upstream(); });
        mThreads.emplace_back([this] { ReadServer(); });
        mThreads.emplace_back([this] { WriteClient(); });
    }
    ~Relay()
    {
        Cut();
        for (std::thread& thread : mThreads) thread.join();
        close(mClient);
        close(mServer);
    }
    // Ends both directions; the threads finish on their own.
    void Cut()
    {
        shutdown(mClient, SHUT_RDWR);
        shutdown(mServer, SHUT_RDWR);
        {
            std::lock_guard lock(mMutex);
            mEnded = true;
        }
        mQueued.notify_all();
    }
    bool Ended()
    {
        std::lock_guard lock(mMutex);
        return mEnded;
    }

private:
    struct Message {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;  // length prefix and body
    };

    void Upstream()
    {
        std::uint8_t chunk[4096];
        for (;;) {
            const ssize_t got = read(mClient, chunk, sizeof chunk);
            if (got <= 0 || !WriteFully(mServer, chunk, static_cast<std::size_t>(got))) break;
        }
        Cut();
    }

    void ReadServer()
    {
        std::uint64_t index = 0;
        Clock::time_point lastDue = Clock::now();
        for (;;) {
            std::uint8_t prefix[4];
            if (!ReadFully(mServer, prefix, 4)) break;
            const std::uint32_t length = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) |
                                         (std::uint32_t(prefix[3]) << 24);
            if (length > kLongestMessage) break;
            Message message;
            message.bytes.assign(prefix, prefix + 4);
            message.bytes.resize(4 + length);
            if (!ReadFully(mServer, message.bytes.data() + 4, length)) break;
            if (const std::uint64_t garbles = gGarbleRequests.load(); garbles != mGarblesSeen) {
                mGarblesSeen = garbles;
                for (std::size_t i = 4; i < message.bytes.size(); ++i) message.bytes[i] ^= 0xA5;
                std::printf("fault-proxy: garbled a message of %u bytes\n", length);
                std::fflush(stdout);
            }
            ++index;
            auto due = Clock::now() + std::chrono::milliseconds(mFaults.delayMs);
            if (mFaults.holdEvery > 0 && index % static_cast<std::uint64_t>(mFaults.holdEvery) == 0)
                due += std::chrono::milliseconds(mFaults.holdMs);
            lastDue = message.due = std::max(due, lastDue);  // in order: nothing overtakes a held message
            {
                std::lock_guard lock(mMutex);
                mQueue.push_back(std::move(message));
            }
            mQueued.notify_all();
        }
        Cut();
    }

    void WriteClient()
    {
        for (;;) {
            Message message;
            {
                std::unique_lock lock(mMutex);
                mQueued.wait(lock, [&] { return mEnded || !mQueue.empty(); });
                if (mEnded) break;
                const Clock::time_point due = mQueue.front().due;
                if (mQueued.wait_until(lock, due, [&] { return mEnded; })) break;
                message = std::move(mQueue.front());
                mQueue.pop_front();
            }
            if (!WriteFully(mClient, message.bytes.data(), message.bytes.size())) break;
        }
        Cut();
    }

    const int mClient;
    const int mServer;
    const Faults mFaults;
    std::uint64_t mGarblesSeen = 0;
    std::mutex mMutex;  // guards mQueue and mEnded
    std::condition_variable mQueued;
    std::deque<Message> mQueue;
    bool mEnded = false;
    std::vector<std::thread> mThreads;
};

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"fault-proxy: relays a Lumbrel stream on loopback and puts network faults into it"};
    int listenPort = 0;
    int serverPort = 0;
    Faults faults;
    app.add_option("--listen-port", listenPort, "Loopback port to accept clients on (0: any free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--server-port", serverPort, "Loopback port of the server")->required()->check(CLI::Range(1, 65535));
    app.add_option("--delay-ms", faults.delayMs, "Latency added to every server message")->check(CLI::Range(0, 60000));
    app.add_option("--hold-every", faults.holdEvery, "Hold every Nth server message (0: none)")
        ->check(CLI::Range(0, 1000000));
    app.add_option("--hold-ms", faults.holdMs, "How long a held message (and what follows it) waits")
        ->check(CLI::Range(0, 60000));
    CLI11_PARSE(app, argc, argv);

    signal(SIGINT, OnStop);
    signal(SIGTERM, OnStop);
    signal(SIGUSR1, OnGarble);
    signal(SIGUSR2, OnCut);
    signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(listenPort));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        std::perror("fault-proxy: cannot listen");
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("fault-proxy listening on 127.0.0.1:%d for the server on port %d\n", ntohs(address.sin_port),
                serverPort);
    std::fflush(stdout);

    std::list<std::unique_ptr<Relay>> relays;
    std::uint64_t cutsSeen = 0;
    while (gRunning) {
        if (const std::uint64_t cuts = gCutRequests.load(); cuts != cutsSeen) {
            cutsSeen = cuts;
            for (auto& relay : relays) relay->Cut();
            std::printf("fault-proxy: cut %zu connection(s)\n", relays.size());
            std::fflush(stdout);
        }
        relays.remove_if([](const std::unique_ptr<Relay>& relay) { return relay->Ended(); });
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int server = ConnectLoopback(serverPort);
        if (server < 0) {
            close(client);  // the server is away: the client sees a refused session
            continue;
        }
        relays.push_back(std::make_unique<Relay>(client, server, faults));
    }
    relays.clear();
    close(listener);
    return 0;
}
