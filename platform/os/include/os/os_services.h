// The operating-system services the plug-in relies on: a recursive mutex whose waits are
// bounded, a millisecond sleep and a monotonic millisecond clock.
//
//   os::TimedMutex mutex;
//   if (os::TimedLock lock(mutex, 500); lock.Owns()) {
//       ... // guarded work
//   } // released here
//
// The clock is monotonic wall time (steady_clock), never processor time: std::clock counts
// processor time on Linux and must not drive a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace os {

// A recursive mutex with bounded waits, as the platform's mutex handles are: the owning
// thread may lock it again and must unlock it as often.
class TimedMutex {
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    // Waits at most timeoutMs; true when the calling thread now owns the mutex.
    bool Lock(std::uint32_t timeoutMs);
    // Releases one ownership of the calling thread. Calling it without owning is a bug; it
    // is ignored, so the real owner keeps the mutex.
    void Unlock();

private:
    // Built on a plain mutex and a condition variable rather than std::recursive_timed_mutex:
    // the latter waits in pthread_mutex_clocklock, which ThreadSanitizer does not see, so a
    // TSan build would report every unlock as wrong and miss real orderings.
    std::mutex mState;
    std::condition_variable mReleased;
    std::thread::id mOwner;
    std::uint32_t mDepth = 0;
};

// Scoped ownership of a TimedMutex taken with a bounded wait; releases it if it was taken.
class TimedLock {
public:
    TimedLock(TimedMutex& mutex, std::uint32_t timeoutMs) : mMutex(mutex), mOwns(mutex.Lock(timeoutMs)) {}
    ~TimedLock()
    {
        if (mOwns) mMutex.Unlock();
    }
    TimedLock(const TimedLock&) = delete;
    TimedLock& operator=(const TimedLock&) = delete;
    bool Owns() const { return mOwns; }

private:
    TimedMutex& mMutex;
    bool mOwns;
};

// Suspends the calling thread for at least ms milliseconds.
void SleepMs(std::uint32_t ms);

// Milliseconds since an arbitrary fixed point (steady, never goes back).
std::int64_t MonotonicMs();

}  // namespace os
