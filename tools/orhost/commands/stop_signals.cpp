/*
 * Keeps the stop request in one process-wide atomic that the handler sets, the constructor clears
 * and Requested reads without resetting.
 */
#include "stop_signals.h"

#include <atomic>

#include <unistd.h>

namespace orhost::cli {

namespace {
std::atomic<int> gRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

void OnStopSignal(int signal)
{
    // Stores the signal and fetches the earlier one in a single step; a second SIGINT (2) exits
    // with 130, through _exit because exit is not async-signal-safe.
    if (gRequested.exchange(signal) != 0) _exit(128 + signal);
}
}  // namespace

StopSignals::StopSignals()
{
    // Cleared before the handlers go in: a value left from an earlier instance would make the
    // first signal exit at once.
    gRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &mPreviousInterrupt);
    sigaction(SIGTERM, &action, &mPreviousTerminate);
    sigaction(SIGHUP, &action, &mPreviousHangUp);
}

StopSignals::~StopSignals()
{
    sigaction(SIGINT, &mPreviousInterrupt, nullptr);
    sigaction(SIGTERM, &mPreviousTerminate, nullptr);
    sigaction(SIGHUP, &mPreviousHangUp, nullptr);
}

int StopSignals::Requested() const { return gRequested.load(); }

const char* StopSignals::Name(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    // Also the answer for 0, no request.
    default: return "a signal";
    }
}

}  // namespace orhost::cli
