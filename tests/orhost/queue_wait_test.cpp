// The run-queue wait the host takes off a callback's duration: it grows by the time the
// thread stood ready while other threads had its processor, and only by that.
#include "queue_wait.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using orhost::ThreadQueueWait;

double Ms(nanoseconds time) { return duration<double, std::milli>(time).count(); }

nanoseconds ThreadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

bool PinToOneProcessor(int processor)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
}

TEST(ThreadQueueWaitTest, CountsTheTimeOtherThreadsHadTheProcessorAndNotTheThreadsOwn)
{
    if (access("/proc/thread-self/schedstat", R_OK) != 0)
        GTEST_SKIP() << "this kernel gives no per-thread scheduler figures";

    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &allowed)) ++processor;
    ASSERT_TRUE(PinToOneProcessor(processor));

    // Two threads spin on the same processor as this one, so this one runs about a third
    // of the time and stands ready the rest.
    std::atomic<bool> done{false};
    std::vector<std::thread> rivals;
    for (int i = 0; i < 2; ++i)
        rivals.emplace_back([&] {
            PinToOneProcessor(processor);
            while (!done.load(std::memory_order_relaxed)) {
            }
        });
    const auto wallStart = steady_clock::now();
    const nanoseconds cpuStart = ThreadCpuTime();
    const nanoseconds waitStart = ThreadQueueWait();
    while (ThreadCpuTime() - cpuStart < milliseconds(100)) {
    }
    const nanoseconds waited = ThreadQueueWait() - waitStart;
    const nanoseconds ran = ThreadCpuTime() - cpuStart;
    const nanoseconds wall = steady_clock::now() - wallStart;
    done = true;
    for (std::thread& rival : rivals) rival.join();

    // This thread never slept: all the wall time it did not run, it stood ready.
    EXPECT_GT(waited, ran) << "sharing a processor with two busy threads";
    EXPECT_NEAR(Ms(waited), Ms(wall - ran), 20.0);
}

TEST(ThreadQueueWaitTest, ASleepIsNoWaitForAProcessor)
{
    const nanoseconds before = ThreadQueueWait();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_LT(ThreadQueueWait() - before, milliseconds(150)) << "a blocked call must keep its whole duration";
}

}  // namespace
