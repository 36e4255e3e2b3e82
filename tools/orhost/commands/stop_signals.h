// SIGINT, SIGTERM and SIGHUP (the terminal closed) as a request to stop: the first of them
// sets a flag the command polls (so it can end its work as it would at its natural end), a
// second one ends the process at once with 128 + the signal's number. While a StopSignals
// lives it owns the three signals; the previous handlers come back when it is destroyed. One
// at a time per process.
#pragma once

#include <csignal>

namespace orhost::cli {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that asked to stop, or 0.
    int Requested() const;
    // "SIGINT" / "SIGTERM" / "SIGHUP" for a signal number.
    static const char* Name(int signal);

private:
    struct sigaction mPreviousInterrupt {};
    struct sigaction mPreviousTerminate {};
    struct sigaction mPreviousHangUp {};
};

}  // namespace orhost::cli
