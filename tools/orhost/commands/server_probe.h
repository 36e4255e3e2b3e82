// Whether a server answers, checked on a thread of its own with a stream client of its own:
// a short connect and hello, again and again while asked. `orhost record --reconnect` resets
// the device only once the server answers, so that the reset's connect (bounded by the
// device's long connect time-out) never holds the host's main thread while the server is
// stopped or down.
//
//   ServerProbe probe("127.0.0.1:801");
//   probe.Begin();                 // the stream is lost: start asking
//   if (probe.Answers()) ...reset the device...
//   probe.End();                   // back: stop asking
//
// Threads: its own probing thread; every member function may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orhost::cli {

class ServerProbe {
public:
    explicit ServerProbe(std::string server);
    ~ServerProbe();  // stops and joins its thread (waits at most one probe's time-out)
    ServerProbe(const ServerProbe&) = delete;
    ServerProbe& operator=(const ServerProbe&) = delete;

    // Starts asking the server; answers from before this call no longer count.
    void Begin();
    // Stops asking.
    void End();
    // Whether a probe begun since Begin got the server's welcome lately (within a few
    // probes' time).
    bool Answers() const;

private:
    using Clock = std::chrono::steady_clock;
    void Run();

    const std::string mServer;
    mutable std::mutex mMutex;  // guards everything below
    std::condition_variable mWake;
    bool mRunning = true;
    bool mAsking = false;
    Clock::time_point mBegun;
    std::optional<Clock::time_point> mAnswered;  // when the last probe that got a welcome began
    std::thread mThread;                         // last: starts once the members above exist
};

}  // namespace orhost::cli
