// The host clock: virtual time moves only when advanced; real time follows the monotonic
// clock; readers on other threads see whole values.
#include "orhost/host_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace ORSDK2019;
using orhost::HostClock;
using orhost::ms;

namespace {

// The clock's mode is static and outlives a test. TearDown runs even when an assertion ends the
// test early, so a virtual clock never carries over into the next one.
class HostClockTest : public testing::Test {
protected:
    void TearDown() override { HostClock::UseReal(); }
};

TEST_F(HostClockTest, VirtualClockMovesOnlyWhenAdvanced)
{
    HostClock::UseVirtual(ms(1000));
    EXPECT_TRUE(HostClock::IsVirtual());
    EXPECT_EQ(HostClock::Now(), ms(1000));
    // Real time passes here to show that the virtual clock does not follow it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(HostClock::Now(), ms(1000));
    HostClock::Advance(ms(11));
    EXPECT_EQ(HostClock::Now(), ms(1011));
    // Unlike Advance, Set may move the clock back, here from 1011 ms to 50 ms.
    HostClock::Set(ms(50));
    EXPECT_EQ(HostClock::Now(), ms(50));
    // Adding Infinity to 50 ms must stop at Infinity instead of overflowing.
    HostClock::Advance(FBTime::Infinity);
    EXPECT_EQ(HostClock::Now(), FBTime::Infinity);
}

TEST_F(HostClockTest, RealClockIgnoresVirtualControlsAndMovesOn)
{
    HostClock::UseVirtual(ms(5'000'000));
    HostClock::UseReal();
    EXPECT_FALSE(HostClock::IsVirtual());
    const FBTime before = HostClock::Now();
    HostClock::Advance(ms(1'000'000));
    HostClock::Set(ms(9'000'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const FBTime after = HostClock::Now();
    EXPECT_GE((after - before).GetMilliSeconds(), 20);
    // Neither Advance nor Set may have moved it: far less than 1000 s have passed.
    EXPECT_LT((after - before).GetMilliSeconds(), 1'000'000);
    EXPECT_GE(before.Get(), 0);
}

TEST_F(HostClockTest, ConcurrentAdvancesAreNotLost)
{
    HostClock::UseVirtual(FBTime(0));
    constexpr int kThreads = 4;
    constexpr int kSteps = 10'000;
    std::atomic<bool> readerSawBackwards{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The first reading is taken before the loop so that each later one has a predecessor to
        // compare with.
        FBTime last = HostClock::Now();
        while (!done.load()) {
            const FBTime now = HostClock::Now();
            if (now < last) readerSawBackwards = true;
            last = now;
        }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < kThreads; ++i)
        writers.emplace_back([] {
            for (int step = 0; step < kSteps; ++step) HostClock::Advance(FBTime(3));
        });
    for (auto& writer : writers) writer.join();
    // Set only after the writers have joined, so the reader can keep checking for as long as they
    // advance the clock.
    done = true;
    reader.join();
    // 4 threads * 10,000 steps * 3 ticks = 120,000; an update lost between two threads would leave
    // less.
    EXPECT_EQ(HostClock::Now().Get(), 3LL * kThreads * kSteps);
    EXPECT_FALSE(readerSawBackwards.load());
}

}  // namespace
