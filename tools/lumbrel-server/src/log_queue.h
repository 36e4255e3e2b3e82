// Carries the engine's log lines to the operator's log callback on a thread of its own, so
// a slow or blocked log output (a full pipe, a stopped terminal) never holds up the network
// thread. The queue is bounded: when it is full a line is dropped and counted, and the
// next line that gets through is preceded by one saying how many were lost.
//
// Push may be called from any thread and never blocks on the output. The callback runs on
// the queue's thread only, one line at a time. The destructor lets the thread write what is
// queued for up to a second; a thread still stuck in the callback then is left to the end
// of the process (it owns what it uses), so a blocked output never stops a shutdown.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumbrel::server {

class LogQueue {
public:
    // An empty `write` makes a queue that discards every line and starts no thread.
    LogQueue(std::function<void(const std::string&)> write, std::size_t capacity);
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    void Push(std::string line);
    // Lines dropped so far because the queue was full.
    std::size_t Dropped() const;

private:
    // Shared by the queue and its thread, which may outlive the queue (see above).
    struct State {
        std::function<void(const std::string&)> write;
        std::size_t capacity = 0;
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable finished;
        std::deque<std::string> lines;      // guarded by mutex
        std::size_t dropped = 0;            // guarded by mutex, total
        std::size_t droppedUnreported = 0;  // guarded by mutex
        bool stopping = false;              // guarded by mutex
        bool done = false;                  // guarded by mutex: the thread has returned
    };
    static void Run(std::shared_ptr<State> state);

    std::shared_ptr<State> mState;
    std::thread mThread;
};

// `text` from a peer (a client's name) made safe to put in a log line: printable ASCII is
// kept, a backslash and a double quote are escaped, every other byte is written \xNN, so a
// name can neither break a line nor send the terminal control sequences.
std::string EscapeForLog(const std::string& text);

}  // namespace lumbrel::server
