// The OS layer: bounded mutex waits across threads, recursion, and the monotonic clock.
#include "os/os_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// Runs f on another thread and returns its result (a mutex's owner is a thread).
template <class F>
auto OnOtherThread(F f)
{
    // The async launch policy forces a new thread; a deferred call would run on the caller's,
    // which may already own the mutex. get() waits for the result.
    return std::async(std::launch::async, f).get();
}

TEST(TimedMutexTest, WaitOnAHeldMutexEndsAfterAboutTheBound)
{
    os::TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock(0));
    const auto [taken, waitedMs] = OnOtherThread([&] {
        const std::int64_t start = os::MonotonicMs();
        const bool ok = mutex.Lock(100);
        // Only the owning thread can release the mutex, so it is given back here, before the
        // helper thread ends.
        if (ok) mutex.Unlock();
        return std::pair{ok, os::MonotonicMs() - start};
    });
    EXPECT_FALSE(taken);
    // Allows one millisecond of slack below the 100 ms bound, while the upper limit is wide enough
    // for a busy machine.
    EXPECT_GE(waitedMs, 99);
    EXPECT_LT(waitedMs, 2000) << "a bounded wait must not hang";
    mutex.Unlock();
    EXPECT_TRUE(OnOtherThread([&] {
        const bool ok = mutex.Lock(100);
        if (ok) mutex.Unlock();
        return ok;
    }));
}

TEST(TimedMutexTest, WaiterGetsTheMutexWhenReleasedWithinTheBound)
{
    os::TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock(0));
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        // Raised just before Lock, so it shows that the thread is running, not that it waits yet;
        // the 20 ms sleep below gives it time to get there.
        waiting = true;
        const bool ok = mutex.Lock(5000);
        if (ok) mutex.Unlock();
        return ok;
    });
    while (!waiting) std::this_thread::yield();
    os::SleepMs(20);
    mutex.Unlock();
    EXPECT_TRUE(waiter.get());
}

TEST(TimedMutexTest, OwnerMayLockAgainAndMustUnlockAsOften)
{
    os::TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock(0));
    ASSERT_TRUE(mutex.Lock(0));
    mutex.Unlock();
    // Still held once: another thread cannot take it.
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(10); }));
    // The second Unlock matches the second Lock and frees the mutex for other threads.
    mutex.Unlock();
    EXPECT_TRUE(OnOtherThread([&] {
        const bool ok = mutex.Lock(10);
        if (ok) mutex.Unlock();
        return ok;
    }));
}

TEST(TimedMutexTest, ScopedLockReleasesOnlyWhatItTook)
{
    os::TimedMutex mutex;
    {
        os::TimedLock lock(mutex, 10);
        EXPECT_TRUE(lock.Owns());
        // The inner lock fails and is destroyed on the other thread; its destructor must not
        // release the mutex that the outer lock holds.
        EXPECT_FALSE(OnOtherThread([&] {
            os::TimedLock other(mutex, 10);
            return other.Owns();
        }));
    }
    EXPECT_TRUE(OnOtherThread([&] {
        os::TimedLock other(mutex, 10);
        return other.Owns();
    }));
}

TEST(MonotonicClockTest, NeverGoesBackAndCoversASleep)
{
    std::int64_t previous = os::MonotonicMs();
    for (int i = 0; i < 10'000; ++i) {
        const std::int64_t now = os::MonotonicMs();
        // An assertion rather than an expectation, so a clock that steps back ends the test at the
        // first bad reading.
        ASSERT_GE(now, previous);
        previous = now;
    }
    const std::int64_t before = os::MonotonicMs();
    os::SleepMs(30);
    EXPECT_GE(os::MonotonicMs() - before, 30);
}

}  // namespace
