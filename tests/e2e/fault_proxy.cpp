// fault-proxy: a TCP relay between stream clients and a Lumbrel server that puts the
// faults of a real network into the server's stream, for the fault tests.
//
//   fault-proxy --listen-port 0 --server-port 801 [--delay-ms D] [--hold-every N --hold-ms H]
//               [--bytes-per-second B] [--garble body|length] [--cut close|reset|mid-message]
//
// Each accepted client gets its own connection to the server. Client to server, bytes pass
// as they come. Server to client, the relay reads whole messages (4-byte little-endian
// length, then the body) and forwards each in order, no earlier than D ms after it arrived;
// every Nth message (and so everything behind it) is held H ms more, as a congested link
// holds a packet. With B, the link to the client carries at most B bytes a second, a message
// trickling out in pieces (B = 100 sends a byte every 10 ms); the relay's socket to the
// server has a small receive buffer and the relay stops reading from the server while it
// holds more than that, so the server meets a slow link as it would on a real one. At run time:
//   SIGUSR1  garbles the next server message on every connection: its body (the length
//            stays, so the client reads a whole message that is not a valid one), or with
//            --garble length its length prefix, which then declares 2 GB;
//   SIGUSR2  cuts every connection at once: both sides closed, as a pulled cable; with
//            --cut reset the client's side is reset (RST) instead; with --cut mid-message
//            the client is sent the first half of the next server message and then closed.
//            New clients are still accepted;
//   SIGHUP   freezes every link, new ones too, without closing anything (a half-open link:
//            nothing passes either way, what is sent waits in the sockets); the next SIGHUP
//            lets it all pass again, the held bytes first.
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gRunning{true};
std::atomic<std::uint64_t> gGarbleRequests{0};
std::atomic<std::uint64_t> gCutRequests{0};
std::atomic<bool> gFrozen{false};

void OnStop(int) { gRunning = false; }
void OnGarble(int) { ++gGarbleRequests; }
void OnCut(int) { ++gCutRequests; }
void OnFreeze(int) { gFrozen = !gFrozen.load(); }

enum class Garble { Body, Length };
enum class Cut { Close, Reset, MidMessage };

struct Faults {
    int delayMs = 0;
    int holdEvery = 0;
    int holdMs = 0;
    int bytesPerSecond = 0;  // 0: no cap
    Garble garble = Garble::Body;
    Cut cut = Cut::Close;
};

// What a capped link holds before the relay stops reading from the server: about what a
// loopback socket's buffers hold.
constexpr std::size_t kCappedLinkBufferBytes = 64 * 1024;
constexpr auto kFreezePoll = std::chrono::milliseconds(5);
constexpr auto kTrickleStep = std::chrono::milliseconds(10);

// Returns once the links are not frozen (or the relay ended).
template <class Ended>
void WaitWhileFrozen(Ended ended)
{
    while (gFrozen.load() && !ended()) std::this_thread::sleep_for(kFreezePoll);
}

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

// receiveBuffer: the socket's receive buffer in bytes (0: the system's, which grows to
// megabytes on loopback).
int ConnectLoopback(int port, int receiveBuffer)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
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
        {
            std::lock_guard lock(mMutex);
            if (mEnded) return;
            mEnded = true;
        }
        if (mReset) {
            // No FIN: a zero linger makes the close (in the destructor) send a reset, and
            // shutting down only the reading side wakes the reader without sending anything.
            const linger abort{1, 0};
            setsockopt(mClient, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            shutdown(mClient, SHUT_RD);
        } else {
            shutdown(mClient, SHUT_RDWR);
        }
        shutdown(mServer, SHUT_RDWR);
        mQueued.notify_all();
    }
    // A cut as --cut says: at once (close or reset), or after half of the next message.
    void CutAsAsked()
    {
        if (mFaults.cut == Cut::MidMessage) {
            {
                std::lock_guard lock(mMutex);
                mCutMidMessage = true;
            }
            mQueued.notify_all();
            return;
        }
        mReset = mFaults.cut == Cut::Reset;
        Cut();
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
            WaitWhileFrozen([this] { return Ended(); });
            const ssize_t got = read(mClient, chunk, sizeof chunk);
            if (got <= 0) break;
            WaitWhileFrozen([this] { return Ended(); });
            if (!WriteFully(mServer, chunk, static_cast<std::size_t>(got))) break;
        }
        Cut();
    }

    void ReadServer()
    {
        std::uint64_t index = 0;
        Clock::time_point lastDue = Clock::now();
        for (;;) {
            WaitWhileFrozen([this] { return Ended(); });
            if (mFaults.bytesPerSecond > 0) {
                std::unique_lock lock(mMutex);
                mQueued.wait(lock, [&] { return mEnded || mQueuedBytes <= kCappedLinkBufferBytes; });
                if (mEnded) break;
            }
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
                if (mFaults.garble == Garble::Length) {
                    const std::uint8_t huge[4] = {0xff, 0xff, 0xff, 0x7f};
                    std::copy(huge, huge + 4, message.bytes.begin());
                    std::printf("fault-proxy: declared 2 GB for a message of %u bytes\n", length);
                } else {
                    for (std::size_t i = 4; i < message.bytes.size(); ++i) message.bytes[i] ^= 0xA5;
                    std::printf("fault-proxy: garbled a message of %u bytes\n", length);
                }
                std::fflush(stdout);
            }
            ++index;
            auto due = Clock::now() + std::chrono::milliseconds(mFaults.delayMs);
            if (mFaults.holdEvery > 0 && index % static_cast<std::uint64_t>(mFaults.holdEvery) == 0)
                due += std::chrono::milliseconds(mFaults.holdMs);
            lastDue = message.due = std::max(due, lastDue);  // in order: nothing overtakes a held message
            {
                std::lock_guard lock(mMutex);
                mQueuedBytes += message.bytes.size();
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
            bool cutHalfway = false;
            {
                std::unique_lock lock(mMutex);
                mQueued.wait(lock, [&] { return mEnded || !mQueue.empty(); });
                if (mEnded) break;
                const Clock::time_point due = mQueue.front().due;
                if (mQueued.wait_until(lock, due, [&] { return mEnded; })) break;
                message = std::move(mQueue.front());
                mQueue.pop_front();
                mQueuedBytes -= message.bytes.size();
                cutHalfway = mCutMidMessage;
            }
            mQueued.notify_all();
            WaitWhileFrozen([this] { return Ended(); });
            const std::size_t size = cutHalfway ? message.bytes.size() / 2 : message.bytes.size();
            if (!Forward(message.bytes.data(), size)) break;
            if (cutHalfway) {
                std::printf("fault-proxy: cut after %zu of %zu bytes of a message\n", size, message.bytes.size());
                std::fflush(stdout);
                break;
            }
        }
        Cut();
    }

    // Writes to the client, at most --bytes-per-second when capped.
    bool Forward(const std::uint8_t* bytes, std::size_t size)
    {
        if (mFaults.bytesPerSecond == 0) return WriteFully(mClient, bytes, size);
        const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(mFaults.bytesPerSecond) / 100);
        while (size > 0) {
            const std::size_t piece = std::min(step, size);
            if (!WriteFully(mClient, bytes, piece)) return false;
            bytes += piece;
            size -= piece;
            mNextSend = std::max(mNextSend, Clock::now() - kTrickleStep) +
                        std::chrono::microseconds(piece * 1000000 / static_cast<std::size_t>(mFaults.bytesPerSecond));
            std::this_thread::sleep_until(mNextSend);
            if (Ended()) return false;
        }
        return true;
    }

    const int mClient;
    const int mServer;
    const Faults mFaults;
    std::uint64_t mGarblesSeen = 0;
    std::mutex mMutex;  // guards mQueue, mQueuedBytes, mEnded and mCutMidMessage
    std::condition_variable mQueued;
    std::deque<Message> mQueue;
    std::size_t mQueuedBytes = 0;
    bool mEnded = false;
    bool mCutMidMessage = false;
    std::atomic<bool> mReset{false};  // set before Cut: the client's side is reset, not closed
    Clock::time_point mNextSend{};    // the capped link's clock, on the thread writing to the client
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
    app.add_option("--bytes-per-second", faults.bytesPerSecond, "Cap of the link to the client (0: none)")
        ->check(CLI::Range(0, 1 << 30));
    app.add_option("--garble", faults.garble, "What SIGUSR1 garbles: a message's body, or its length")
        ->transform(
            CLI::CheckedTransformer(std::map<std::string, Garble>{{"body", Garble::Body}, {"length", Garble::Length}}));
    app.add_option("--cut", faults.cut, "How SIGUSR2 cuts: close, reset (RST), or close in the middle of a message")
        ->transform(CLI::CheckedTransformer(std::map<std::string, Cut>{
            {"close", Cut::Close}, {"reset", Cut::Reset}, {"mid-message", Cut::MidMessage}}));
    CLI11_PARSE(app, argc, argv);

    signal(SIGINT, OnStop);
    signal(SIGTERM, OnStop);
    signal(SIGUSR1, OnGarble);
    signal(SIGUSR2, OnCut);
    signal(SIGHUP, OnFreeze);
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
            for (auto& relay : relays) relay->CutAsAsked();
            std::printf("fault-proxy: cut %zu connection(s)\n", relays.size());
            std::fflush(stdout);
        }
        relays.remove_if([](const std::unique_ptr<Relay>& relay) { return relay->Ended(); });
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A capped link holds what a link's buffers hold, not the megabytes loopback's would:
        // past them, the server meets the slow link.
        const int server = ConnectLoopback(serverPort,
                                           faults.bytesPerSecond > 0 ? static_cast<int>(kCappedLinkBufferBytes) : 0);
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
