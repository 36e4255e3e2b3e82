// Threads that copy frames into client sockets, so that with many clients the kernel's copy
// of every frame into every socket (most of a busy server's time) is spread over cores
// instead of queueing on the network thread.
//
// Jobs wait in one queue that every thread takes from, so a thread held off the processor
// (a busy machine) delays only the one write it holds, never the clients of a lane of its own.
// The caller keeps at most one job per socket in the pool, which keeps each socket's bytes in
// order.
//
// A job writes what the socket takes at once (non-blocking, no SIGPIPE) and reports how many
// bytes that was, or the error; the caller waits for writability itself for the rest. The
// descriptor and the buffers must stay valid until `done` has run. `done` runs on the pool's
// thread: it should only hand the result back (post it to the network thread).
#pragma once

#include <asio/buffer.hpp>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumbrel::server {

class SendPool {
public:
    struct Job {
        int fd = -1;
        std::array<asio::const_buffer, 2> buffers;
        std::function<void(std::size_t written, int error)> done;  // error: an errno value or 0
    };

    explicit SendPool(std::size_t threads);
    ~SendPool();  // finishes the jobs queued, then joins
    SendPool(const SendPool&) = delete;
    SendPool& operator=(const SendPool&) = delete;

    std::size_t Threads() const { return mThreads.size(); }
    // Runs `job` on the first thread free. At most one job per descriptor at a time.
    void Submit(Job job);

private:
    void Run();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<Job> mJobs;   // guarded by mMutex
    bool mStopping = false;  // guarded by mMutex
    std::vector<std::thread> mThreads;
};

}  // namespace lumbrel::server
