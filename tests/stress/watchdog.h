// Fails a test that stops making progress instead of letting it hang: a thread of its own
// samples a set of progress counters, and when one of them has not moved for the stall
// limit it prints which one, with the report the test gives, and aborts the program.
//
//   Watchdog watchdog(std::chrono::seconds(10),
//                     {{"evaluation thread", [&] { return host.EvaluationCount(); }},
//                      {"main thread", [&] { return rounds.load(); }}},
//                     [&] { return "in round " + std::to_string(rounds); });
//   ...                          // the test; the watchdog stops when it goes out of scope
//
// Threads: the counters and the report are called on the watchdog's thread and must be
// safe to call from there while the test runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class Watchdog {
public:
    struct Counter {
        std::string what;
        std::function<std::uint64_t()> read;
    };

    Watchdog(std::chrono::milliseconds stallLimit, std::vector<Counter> counters, std::function<std::string()> report)
        : mStallLimit(stallLimit), mCounters(std::move(counters)), mReport(std::move(report)),
          mThread([this] { Watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch()
    {
        using Clock = std::chrono::steady_clock;
        std::vector<std::uint64_t> last;
        std::vector<Clock::time_point> movedAt(mCounters.size(), Clock::now());
        for (const Counter& counter : mCounters) last.push_back(counter.read());
        std::unique_lock lock(mMutex);
        while (!mWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return mStopping; })) {
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < mCounters.size(); ++i) {
                const std::uint64_t value = mCounters[i].read();
                if (value != last[i]) {
                    last[i] = value;
                    movedAt[i] = now;
                } else if (now - movedAt[i] > mStallLimit) {
                    std::fprintf(stderr, "watchdog: the %s made no progress for %lld ms (deadlock?); %s\n",
                                 mCounters[i].what.c_str(), static_cast<long long>(mStallLimit.count()),
                                 mReport().c_str());
                    std::fflush(stderr);
                    std::abort();
                }
            }
        }
    }

    const std::chrono::milliseconds mStallLimit;
    const std::vector<Counter> mCounters;
    const std::function<std::string()> mReport;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStopping = false;
    std::thread mThread;  // last: starts once the members it reads are made
};
