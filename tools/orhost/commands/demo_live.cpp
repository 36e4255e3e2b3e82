/*
 * Samples the device's acknowledgement count, the current take's key counts and the published
 * reference time while the host threads work, and prints them as one status line. Watch drives the
 * loop on the calling thread: it updates the rate in mLast, lets Read fill in the other figures
 * around it, then has Show print the result. Because mLast survives between calls, a new phase
 * starts with the rate of the one before.
 */
#include "demo_live.h"

#include "orhost/host_side.h"
#include "orhost/host_system.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace orhost::cli {

using namespace ORSDK2019;

namespace {
// No shorter than the rate window, so a full sleep normally closes one window per pass.
constexpr auto kRefresh = std::chrono::milliseconds(250);
constexpr double kRateWindowSeconds = 0.25;
}  // namespace

std::string PublishedTimecode(FBTimeCode::Rate rate)
{
    for (const ReferenceTimeEntry& entry : ReferenceTimes()) {
        // An entry that exists but has no time yet is passed over, so the caller gets the dashes.
        if (entry.name != "TrelmOpticalTimecode" || !entry.hasTime) continue;
        FBTimeCode code(rate);
        code.SetTime(entry.referenceTime);
        return code.AsString();
    }
    return "--:--:--:--";
}

LiveStatusLine::LiveStatusLine(Host& host, FBDevice* device, FBTimeCode::Rate rate, std::ostream& out)
    : mHost(host), mDevice(device), mRate(rate), mOut(out), mTerminal(&out == &std::cout && isatty(STDOUT_FILENO))
{
}

LiveFigures LiveStatusLine::Read() const
{
    // Starts from the last figures to carry the rate over, since a single reading cannot give one.
    LiveFigures figures = mLast;
    figures.samples = orhost::HostSide::GetAckCount(*mDevice);
    figures.keys = 0;
    for (const FBTakeCurve& recorded : orhost::HostSide::GetCurves(*mHost.CurrentTake()))
        if (recorded.curve) figures.keys += static_cast<std::uint64_t>(recorded.curve->GetKeyCount());
    figures.timecode = PublishedTimecode(mRate);
    return figures;
}

void LiveStatusLine::Watch(const std::string& phase, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto windowStart = start;
    std::uint64_t windowSamples = orhost::HostSide::GetAckCount(*mDevice);
    auto nextLine = start + std::chrono::seconds(1);
    while (true) {
        const auto now = Clock::now();
        const double windowSeconds = std::chrono::duration<double>(now - windowStart).count();
        if (windowSeconds >= kRateWindowSeconds) {
            const std::uint64_t samples = orhost::HostSide::GetAckCount(*mDevice);
            // Divides by the time that really passed, not the nominal window, because sleeps
            // overrun: 60 samples in 0.25 s give 240 per second. A final pass that comes too early
            // keeps the previous rate.
            mLast.samplesPerSecond = static_cast<double>(samples - windowSamples) / windowSeconds;
            windowSamples = samples;
            windowStart = now;
        }
        const bool done = now >= until;
        const LiveFigures figures = Read();
        mLast = figures;
        // A log gets a line a second; a terminal gets the line rewritten at every refresh.
        if (mTerminal || done || now >= nextLine) {
            Show(phase, std::chrono::duration<double>(now - start).count(), seconds, done);
            nextLine = now + std::chrono::seconds(1);
        }
        if (done) return;
        // Cut to the time left, so the watch ends close to the requested length.
        std::this_thread::sleep_for(std::min<Clock::duration>(kRefresh, until - now));
    }
}

void LiveStatusLine::Show(const std::string& phase, double elapsed, double seconds, bool final)
{
    char line[160];
    // Bounded by the buffer: a longer text is cut, not overrun.
    std::snprintf(line, sizeof line, "  %-9s %5.1f/%.1f s  %6.1f samples/s  %7llu samples  %9llu keys  timecode %s",
                  phase.c_str(), std::min(elapsed, seconds), seconds, mLast.samplesPerSecond,
                  static_cast<unsigned long long>(mLast.samples), static_cast<unsigned long long>(mLast.keys),
                  mLast.timecode.c_str());
    // The escape clears what a longer earlier line left behind; the newline comes with the last
    // line so later output starts below it.
    if (mTerminal) mOut << "\r" << line << "\033[K" << (final ? "\n" : "");
    else mOut << line << "\n";
    mOut.flush();
}

}  // namespace orhost::cli
