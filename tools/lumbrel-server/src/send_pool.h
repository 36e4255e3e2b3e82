// Threads that copy frames into client sockets, so that with many clients the kernel's copy
// of every frame into every socket (most of a busy server's time) is spread over cores
// instead of queueing on the network thread.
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
#include <memory>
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

    std::size_t Threads() const { return mWorkers.size(); }
    // Jobs with the same `lane` run in order on one thread.
    void Submit(std::size_t lane, Job job);

private:
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;  // guarded by mutex
        bool stopping = false; // guarded by mutex
        std::thread thread;
    };
    static void Run(Worker& worker);

    std::vector<std::unique_ptr<Worker>> mWorkers;
};

}  // namespace lumbrel::server
