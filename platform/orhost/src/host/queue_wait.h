// How long the calling thread has stood ready to run but waiting for a processor, from the
// kernel's per-thread scheduler figures (/proc/thread-self/schedstat). A call's duration less
// this wait is how long the call itself held the thread (running, or blocked on a lock, a
// socket or a sleep), whatever else loads the machine.
//
// Threads: each thread reads its own figure; the file stays open per thread. Where the
// kernel gives no figure, the wait reads 0 and durations stay wall-clock time.
#pragma once

#include <chrono>

namespace orhost {

std::chrono::nanoseconds ThreadQueueWait();

}  // namespace orhost
